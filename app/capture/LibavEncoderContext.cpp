#include "app/capture/LibavEncoderContext.hpp"

#include "app/capture/X265EncoderContext.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace quorvi::app {

namespace {

int setOption(AVCodecContext* context, const char* name, const std::string& value) {
    return av_opt_set(context->priv_data, name, value.c_str(), 0);
}

// The quality factor at one bit per pixel and frame (where the steering starts, by the stream's
// bits per pixel, at most at the coarsest start: a sparse budget is mostly spent on pictures much
// simpler than a busy one, and a blurred first keyframe stays on screen), and the range it keeps
// to: 18 is all but lossless to the eye (finer would only spend the limit on still pictures), 51
// is x264's coarsest.
constexpr double x264CrfAtOneBitPerPixel = 20;
constexpr double coarsestStartX264Crf = 30;
constexpr double finestX264Crf = 18;
constexpr double coarsestX264Crf = 51;

}  // namespace

const char* LibavEncoderContext::x264PresetFor(std::int64_t pixels) {
    if (pixels <= 1280 * 800) return "veryfast";
    if (pixels <= 1680 * 1050) return "superfast";
    return "ultrafast";
}

void LibavEncoderContext::writeRate(std::int64_t bitRate, std::int64_t limit, std::int64_t fps) {
    // x264 fills its VBV by rate / opened frame rate each frame; at `fps` frames a second that is
    // the limit when the rate is scaled by opened / fps. The buffer, one second of the limit, is a
    // quantity of bits and needs no scaling. The bit rate is the average the steering holds; the
    // context carries it in the same terms as the VBV's rate.
    context_->bit_rate = bitRate * openedFps_ / fps;
    context_->rc_max_rate = limit * 8 * openedFps_ / fps;
    context_->rc_buffer_size = static_cast<int>(limit * 8);
}

std::unique_ptr<LibavEncoderContext> LibavEncoderContext::open(const EncoderSettings& settings, int& status) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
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
    encoder->openedFps_ = fps;
    encoder->settings_.fps = fps;
    const int threads = settings.threads > 0 ? settings.threads : 1;
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 1'000'000};
    c->framerate = AVRational{static_cast<int>(fps), 1};
    c->gop_size = static_cast<int>(fps * 60);
    c->max_b_frames = 0;
    encoder->writeRate(settings.bitRate, settings.limitBytesPerSecond, fps);
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_IEC61966_2_1;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_JPEG;
    c->thread_count = threads;
    c->thread_type = FF_THREAD_SLICE;
    const std::int64_t pixels = static_cast<std::int64_t>(settings.width) * settings.height;
    int result = setOption(c, "preset", x264PresetFor(pixels));
    if (result >= 0) result = setOption(c, "tune", "zerolatency");
    if (result >= 0) result = setOption(c, "profile", "high");
    if (result >= 0) result = setOption(c, "forced-idr", "1");
    // Constant quality under the VBV: x264 changes a running encoder's VBV and quality, but its
    // average bit rate only where the VBV's rate equals it; the steering holds the average.
    if (result >= 0) result = av_opt_set_double(c->priv_data, "crf", encoder->steering_.crf(), 0);
    // Each frame is budgeted at the configured frame rate (x264's variable-rate input would
    // budget by the time stamps, but it holds every picture back until the next one arrives).
    if (result >= 0) result = setOption(c, "x264-params", "scenecut=0");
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

LibavEncoderContext::LibavEncoderContext(const EncoderSettings& settings) : settings_(settings),
      steering_(std::clamp(startingQuantiser(x264CrfAtOneBitPerPixel, settings.bitRate, settings.fps > 0 ? settings.fps : 30,
                                             static_cast<std::int64_t>(settings.width) * settings.height),
                           finestX264Crf, coarsestStartX264Crf),
                finestX264Crf, coarsestX264Crf) {}

LibavEncoderContext::~LibavEncoderContext() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

bool LibavEncoderContext::reconfigureRate(std::int64_t bitRate, std::int64_t limitBytesPerSecond, std::int64_t fps) {
    if (fps <= 0) return false;
    if (bitRate == settings_.bitRate && limitBytesPerSecond == settings_.limitBytesPerSecond && fps == settings_.fps)
        return true;
    // libx264's wrapper hands the new VBV and quality factor to x264 before the next picture; the
    // quality moves at once to where the last window's bits per frame meet the new rate.
    writeRate(bitRate, limitBytesPerSecond, fps);
    settings_.bitRate = bitRate;
    settings_.limitBytesPerSecond = limitBytesPerSecond;
    settings_.fps = fps;
    steering_.retarget(bitRate, fps);
    av_opt_set_double(context_->priv_data, "crf", steering_.crf(), 0);
    return true;
}

int LibavEncoderContext::encode(const platform::Picture& i420, std::int64_t ptsMicros, bool forceKeyframe,
                                EncodedPacket& out) {
    out.data.clear();
    out.keyFlag = false;
    if (!fitsEncoder(i420, settings_)) return AVERROR(EINVAL);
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
    if (result != AVERROR(EAGAIN)) return result;
    if (out.data.empty()) return 0;
    if (const auto crf = steering_.onUnit(out.data.size(), settings_.bitRate, settings_.fps))
        av_opt_set_double(context_->priv_data, "crf", *crf, 0);
    return 0;
}

LibavRateReadback LibavEncoderContext::rateReadback() const {
    double crf = 0;
    av_opt_get_double(context_->priv_data, "crf", 0, &crf);
    return {context_->bit_rate, context_->rc_max_rate, context_->rc_buffer_size, crf};
}

std::unique_ptr<EncoderContext> LibavEncoderFactory::create(const EncoderSettings& settings, int& status) {
    // Engines open encoders on queues of their own; the encoders' thread pools read the machine's
    // NUMA layout through libnuma, whose first use fills shared state unguarded: one opening at a
    // time in this process.
    static std::mutex opening;
    std::lock_guard lock(opening);
    if (settings.codec == VideoCodec::hevc) return X265EncoderContext::open(settings, status);
    return LibavEncoderContext::open(settings, status);
}

}  // namespace quorvi::app
