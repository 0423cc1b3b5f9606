/*
 * Turns AAC access units into interleaved float samples through libavcodec. The factory computes
 * the AudioSpecificConfig from the rate and channel count, places it in the codec context and
 * opens the codec only after that. The object it returns owns the context, frame and packet until
 * it is destroyed. Each decode call reuses that one frame and packet and the codec's running
 * state, so units go in one at a time and in stream order.
 */
#include "app/client/audio/AacDecoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <cstring>

namespace quorvi::app {

std::vector<std::uint8_t> AacDecoder::audioSpecificConfig(std::uint32_t sampleRate, int channels) {
    // The position in this table is the frequency index written into the config, so the order must
    // stay: 48000 is index 3.
    static constexpr std::array<std::uint32_t, 13> rates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                         22050, 16000, 12000, 11025, 8000,  7350};
    const auto found = std::ranges::find(rates, sampleRate);
    const auto channelConfig = static_cast<std::uint32_t>(channels & 0x0F);
    constexpr std::uint32_t objectType = 2;  // AAC-LC
    if (found != rates.end()) {
        const auto index = static_cast<std::uint32_t>(found - rates.begin());
        // Sixteen bits: 5 of object type, 4 of index, 4 of channels, 3 zero. For 48 kHz stereo,
        // 0x1000 | 0x180 | 0x10 = 0x1190.
        const std::uint32_t bits = (objectType << 11) | (index << 7) | (channelConfig << 3);
        return {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits & 0xFF)};
    }
    // 5 bits object type, index 15, 24 bits of rate, 4 bits channels, 3 bits zero: 40 bits.
    const std::uint64_t bits = (std::uint64_t{objectType} << 35) | (std::uint64_t{15} << 31) |
                               (std::uint64_t{sampleRate & 0xFFFFFF} << 7) | (std::uint64_t{channelConfig} << 3);
    std::vector<std::uint8_t> out(5);
    // Highest byte first: the shifts run 32, 24, 16, 8, 0.
    for (int i = 0; i < 5; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (32 - 8 * i));
    return out;
}

std::unique_ptr<AacDecoder> AacDecoder::create(std::uint32_t sampleRate, int channels) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    const auto config = audioSpecificConfig(sampleRate, channels);
    if (context != nullptr && frame != nullptr && packet != nullptr) {
        // libavcodec may read past the end of extradata, hence the zeroed padding. It must come
        // from the av_malloc family, because the context frees it.
        context->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    }
    // One check covers every allocation, as the free functions below accept a pointer that is
    // still null.
    if (context == nullptr || frame == nullptr || packet == nullptr || context->extradata == nullptr) {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        return nullptr;
    }
    std::memcpy(context->extradata, config.data(), config.size());
    context->extradata_size = static_cast<int>(config.size());
    context->sample_rate = static_cast<int>(sampleRate);
    av_channel_layout_default(&context->ch_layout, channels);
    // The config must be in place by now, since raw units carry no header to learn it from. On
    // failure avcodec_free_context releases the extradata too.
    if (avcodec_open2(context, codec, nullptr) < 0) {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        return nullptr;
    }
    return std::unique_ptr<AacDecoder>(new AacDecoder(context, frame, packet, channels));
}

AacDecoder::AacDecoder(AVCodecContext* context, AVFrame* frame, AVPacket* packet, int channels)
    : context_(context), frame_(frame), packet_(packet), channels_(channels) {}

AacDecoder::~AacDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

std::vector<float> AacDecoder::decode(std::span<const std::uint8_t> accessUnit, int maxFrames) {
    std::vector<float> out;
    if (accessUnit.empty() || accessUnit.size() > (1U << 20)) return out;
    if (av_new_packet(packet_, static_cast<int>(accessUnit.size())) < 0) return out;
    std::memcpy(packet_->data, accessUnit.data(), accessUnit.size());
    const int sent = avcodec_send_packet(context_, packet_);
    // The codec holds its own reference to the data by now, so ours goes whether or not the send
    // succeeded.
    av_packet_unref(packet_);
    if (sent < 0) return out;
    // Runs until the codec has no more frames, so that the next send is not refused for unread
    // output.
    while (avcodec_receive_frame(context_, frame_) == 0) {
        const int frameChannels = frame_->ch_layout.nb_channels;
        // Frames still allowed: with `maxFrames` 1024 and 2048 stereo floats already out, 1024 -
        // 1024 leaves 0 and the frame is dropped.
        const int frames = std::min(frame_->nb_samples, maxFrames - static_cast<int>(out.size()) / channels_);
        const bool planar = frame_->format == AV_SAMPLE_FMT_FLTP;
        if (frameChannels <= 0 || frames <= 0 || (!planar && frame_->format != AV_SAMPLE_FMT_FLT)) {
            av_frame_unref(frame_);
            continue;
        }
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < channels_; ++c) {
                // A mono frame feeds every output channel from channel 0; channels beyond the
                // configured count are left out.
                const int source = std::min(c, frameChannels - 1);
                const float* samples = planar ? reinterpret_cast<const float*>(frame_->extended_data[source])
                                              : reinterpret_cast<const float*>(frame_->extended_data[0]);
                const float value = planar ? samples[i] : samples[i * frameChannels + source];
                out[start + static_cast<std::size_t>(i * channels_ + c)] = value;
            }
        }
        av_frame_unref(frame_);
    }
    return out;
}

}  // namespace quorvi::app
