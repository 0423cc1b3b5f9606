#include "app/capture/LibavEncoderContext.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <string>

namespace quorvi::app {

namespace {

// The VBV buffer: the limit's bytes of one second.
std::int64_t vbvBits(std::int64_t limitBytesPerSecond) { return limitBytesPerSecond * 8; }

// The VBV's rate. x264 changes the average bit rate of a running encoder only when the VBV's rate
// equals it (its "CBR" mode); with a higher VBV rate a new bit rate is ignored and the old one
// holds, capped by the new VBV. So x264 runs with the VBV at the bit rate and a buffer of the
// limit's second, which keeps any second's bytes within the limit and lets the rate change in
// place. x265 (rebuilt for every change) takes the limit as both.
std::int64_t vbvRate(VideoCodec codec, std::int64_t bitRate, std::int64_t limitBytesPerSecond) {
    return codec == VideoCodec::h264 ? bitRate : vbvBits(limitBytesPerSecond);
}

int setOption(AVCodecContext* context, const char* name, const std::string& value) {
    return av_opt_set(context->priv_data, name, value.c_str(), 0);
}

}  // namespace

const char* LibavEncoderContext::x264PresetFor(std::int64_t pixels) {
    if (pixels <= 1280 * 800) return "veryfast";
    if (pixels <= 1680 * 1050) return "superfast";
    return "ultrafast";
}

std::unique_ptr<LibavEncoderContext> LibavEncoderContext::open(const EncoderSettings& settings, int& status) {
    const bool h264 = settings.codec == VideoCodec::h264;
    const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (!codec) {
        status = AVERROR_ENCODER_NOT_FOUND;
        return nullptr;
    }
    std::unique_ptr<LibavEncoderContext> encoder(new LibavEncoderContext(settings));
    AVCodecContext* c = encoder->context_ = avcodec_alloc_context3(codec);
    encoder->frame_ = av_frame_alloc();
    encoder->packet_ = av_packet_alloc();
    if (!c || !encoder->frame_ || !encoder->packet_) {
        status = AVERROR(ENOMEM);
        return nullptr;
    }
    const std::int64_t fps = settings.fps > 0 ? settings.fps : 30;
    const int threads = settings.threads > 0 ? settings.threads : 1;
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 1'000'000};
    c->framerate = AVRational{static_cast<int>(fps), 1};
    c->gop_size = static_cast<int>(fps * 60);
    c->max_b_frames = 0;
    c->bit_rate = settings.bitRate;
    c->rc_max_rate = vbvRate(settings.codec, settings.bitRate, settings.limitBytesPerSecond);
    c->rc_buffer_size = static_cast<int>(vbvBits(settings.limitBytesPerSecond));
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_IEC61966_2_1;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_JPEG;
    c->thread_count = threads;
    c->thread_type = FF_THREAD_SLICE;
    const std::int64_t pixels = static_cast<std::int64_t>(settings.width) * settings.height;
    int result = setOption(c, "preset", h264 ? x264PresetFor(pixels) : "ultrafast");
    if (result >= 0) result = setOption(c, "tune", "zerolatency");
    if (result >= 0) result = setOption(c, "profile", h264 ? "high" : "main");
    if (result >= 0) result = setOption(c, "forced-idr", "1");
    // Both budget each frame at bps / configured fps (x264's variable-rate input would budget by
    // the time stamps, but it holds every picture back until the next one arrives): a new frame
    // rate takes a new encoder. x265: without repeated headers and a single frame thread the
    // wrapper holds pictures back too.
    if (result >= 0 && h264) result = setOption(c, "x264-params", "scenecut=0");
    if (result >= 0 && !h264)
        result = setOption(c, "x265-params", "repeat-headers=1:frame-threads=1:scenecut=0:log-level=error:pools=" +
                                                 std::to_string(threads));
    if (result >= 0) result = avcodec_open2(c, codec, nullptr);
    if (result < 0) {
        status = result;
        return nullptr;
    }
    AVFrame* frame = encoder->frame_;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = settings.width;
    frame->height = settings.height;
    status = 0;
    return encoder;
}

LibavEncoderContext::~LibavEncoderContext() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

bool LibavEncoderContext::reconfigureRate(std::int64_t bitRate, std::int64_t limitBytesPerSecond, std::int64_t fps) {
    if (bitRate == settings_.bitRate && limitBytesPerSecond == settings_.limitBytesPerSecond && fps == settings_.fps)
        return true;
    // The per-frame budget follows the configured frame rate, which no running encoder changes;
    // libx265's wrapper moreover reads its rate once, at opening.
    if (fps != settings_.fps || settings_.codec == VideoCodec::hevc) return false;
    // libx264's wrapper hands a new bit rate and VBV to x264 before the next picture.
    context_->bit_rate = bitRate;
    context_->rc_max_rate = vbvRate(settings_.codec, bitRate, limitBytesPerSecond);
    context_->rc_buffer_size = static_cast<int>(vbvBits(limitBytesPerSecond));
    settings_.bitRate = bitRate;
    settings_.limitBytesPerSecond = limitBytesPerSecond;
    return true;
}

int LibavEncoderContext::encode(const platform::Picture& i420, std::int64_t ptsMicros, bool forceKeyframe,
                                EncodedPacket& out) {
    out.data.clear();
    out.keyFlag = false;
    if (i420.format != platform::PixelFormat::i420 || i420.width != settings_.width ||
        i420.height != settings_.height ||
        i420.data.size() < platform::Picture::bytesFor(platform::PixelFormat::i420, i420.width, i420.height))
        return AVERROR(EINVAL);
    // The picture is lent to the frame: the encoder copies it into its own pictures before
    // avcodec_receive_packet returns, and the frame lets go of it below.
    av_frame_unref(frame_);
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = settings_.width;
    frame_->height = settings_.height;
    frame_->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(i420.data.data()), i420.data.size(),
                                      [](void*, std::uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!frame_->buf[0]) return AVERROR(ENOMEM);
    for (int plane = 0; plane < 3; ++plane) {
        frame_->data[plane] = const_cast<std::uint8_t*>(i420.data.data()) + i420.planeOffset(plane);
        frame_->linesize[plane] = i420.stride(plane);
    }
    frame_->color_range = AVCOL_RANGE_JPEG;
    frame_->colorspace = AVCOL_SPC_BT709;
    frame_->color_primaries = AVCOL_PRI_BT709;
    frame_->color_trc = AVCOL_TRC_IEC61966_2_1;
    lastPts_ = ptsMicros > lastPts_ ? ptsMicros : lastPts_ + 1;
    frame_->pts = lastPts_;
    frame_->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int result = avcodec_send_frame(context_, frame_);
    av_frame_unref(frame_);
    if (result < 0) return result;
    while ((result = avcodec_receive_packet(context_, packet_)) >= 0) {
        out.data.insert(out.data.end(), packet_->data, packet_->data + packet_->size);
        out.keyFlag = out.keyFlag || (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet_);
    }
    return result == AVERROR(EAGAIN) ? 0 : result;
}

LibavRateReadback LibavEncoderContext::rateReadback() const {
    return {context_->bit_rate, context_->rc_max_rate, context_->rc_buffer_size};
}

std::unique_ptr<EncoderContext> LibavEncoderFactory::create(const EncoderSettings& settings, int& status) {
    return LibavEncoderContext::open(settings, status);
}

}  // namespace quorvi::app
