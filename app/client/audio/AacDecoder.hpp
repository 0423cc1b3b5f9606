// libavcodec's AAC decoder for raw AAC-LC access units of one rate and channel count, described to
// it by the AudioSpecificConfig those imply.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace quorvi::app {

class AacDecoder {
public:
    // The two-byte (five with an explicit rate) AudioSpecificConfig of AAC-LC at `sampleRate` with
    // `channels`: 0x11 0x90 for 48 kHz stereo.
    static std::vector<std::uint8_t> audioSpecificConfig(std::uint32_t sampleRate, int channels);

    // None when libavcodec has no AAC decoder or refuses the configuration.
    static std::unique_ptr<AacDecoder> create(std::uint32_t sampleRate, int channels);
    ~AacDecoder();
    AacDecoder(const AacDecoder&) = delete;
    AacDecoder& operator=(const AacDecoder&) = delete;

    // Decodes one access unit into interleaved float samples of the configured channel count
    // (at most `maxFrames` frames); empty when it gives no audio.
    std::vector<float> decode(std::span<const std::uint8_t> accessUnit, int maxFrames);

private:
    AacDecoder(AVCodecContext* context, AVFrame* frame, AVPacket* packet, int channels);

    AVCodecContext* context_;
    AVFrame* frame_;
    AVPacket* packet_;
    int channels_;
};

}  // namespace quorvi::app
