/*
 * Encodes stereo float sound into AAC packets through libavcodec. The factory opens and checks a
 * codec context, allocates one frame and one packet, and hands all three to the encoder object,
 * which owns them from then on. Each encode call copies one block into that same frame, sends it
 * and collects at most one finished packet. A failed creation returns null with the reason in the
 * error string, while a failed encode only returns false.
 */
#include "app/sidechannels/audio/LibavAacEncoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstring>

namespace quorvi::app {

namespace {

std::string avError(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

class LibavAacEncoder final : public AacEncoder {
public:
    // Expects an opened context and a frame whose two planes hold kFrameSamples floats each, since
    // encode copies into them without checking.
    LibavAacEncoder(AVCodecContext* context, AVFrame* frame, AVPacket* packet)
        : context_(context), frame_(frame), packet_(packet) {}
    ~LibavAacEncoder() override {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    // A copy would free the same three libav objects a second time.
    LibavAacEncoder(const LibavAacEncoder&) = delete;
    LibavAacEncoder& operator=(const LibavAacEncoder&) = delete;

    // True with an empty packet means that the block was taken but nothing is finished yet, so
    // callers must not read empty as failure.
    bool encode(const float* left, const float* right, std::vector<std::uint8_t>& packet) override {
        packet.clear();
        // The encoder may still hold a reference to the last block's samples; the frame then gets
        // a new buffer instead of overwriting them.
        if (av_frame_make_writable(frame_) < 0) return false;
        std::memcpy(frame_->data[0], left, sizeof(float) * kFrameSamples);
        std::memcpy(frame_->data[1], right, sizeof(float) * kFrameSamples);
        // Timestamps count samples, matching the 1/kSampleRate time base: 0, kFrameSamples, 2 *
        // kFrameSamples and so on. The count moves on even when the send fails.
        frame_->pts = nextPts_;
        nextPts_ += kFrameSamples;
        if (avcodec_send_frame(context_, frame_) < 0) return false;
        // The encoder finishes at most one access unit per frame it takes; any further one waits
        // for the next call.
        const int status = avcodec_receive_packet(context_, packet_);
        if (status == AVERROR(EAGAIN)) return true;
        if (status < 0) return false;
        packet.assign(packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
        return true;
    }

    bool setBitRate(std::int64_t bitsPerSecond) override {
        // The native encoder budgets every frame from the context's rate.
        context_->bit_rate = bitsPerSecond;
        return true;
    }

private:
    AVCodecContext* context_;
    AVFrame* frame_;
    AVPacket* packet_;
    std::int64_t nextPts_ = 0;
};

}  // namespace

std::unique_ptr<AacEncoder> LibavAacEncoderFactory::create(std::int64_t bitsPerSecond, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName_.c_str());
    if (codec == nullptr) {
        error = "no encoder named " + codecName_;
        return nullptr;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // Usable at any stage below, because the libav free functions accept pointers that are still
    // null.
    auto fail = [&](const std::string& why) -> std::unique_ptr<AacEncoder> {
        error = why;
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        return nullptr;
    };
    if (context == nullptr || frame == nullptr || packet == nullptr) return fail("out of memory");
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = AacEncoder::kSampleRate;
    av_channel_layout_default(&context->ch_layout, 2);
    context->bit_rate = bitsPerSecond;
    context->profile = FF_PROFILE_AAC_LOW;
    context->time_base = AVRational{1, AacEncoder::kSampleRate};
    // The fast coder: a fraction of the default search's cost at the rates streamed here.
    if (codecName_ == "aac") av_opt_set(context->priv_data, "aac_coder", "fast", 0);
    if (const int status = avcodec_open2(context, codec, nullptr); status < 0) return fail(avError(status));
    // encode always supplies exactly kFrameSamples per channel, so a codec that works in another
    // block size is refused.
    if (context->frame_size != AacEncoder::kFrameSamples) return fail("frame size " + std::to_string(context->frame_size));
    // Format, sample count and channel layout must be set before av_frame_get_buffer, which sizes
    // the planes from them.
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = AacEncoder::kFrameSamples;
    frame->sample_rate = AacEncoder::kSampleRate;
    av_channel_layout_default(&frame->ch_layout, 2);
    if (const int status = av_frame_get_buffer(frame, 0); status < 0) return fail(avError(status));
    return std::make_unique<LibavAacEncoder>(context, frame, packet);
}

}  // namespace quorvi::app
