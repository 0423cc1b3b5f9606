// An AAC-LC encoder of 48 kHz stereo, one frame of 1024 samples per channel at a time, behind an
// interface: libavcodec's in the application; tests name a missing codec to see the failure path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvi::app {

class AacEncoder {
public:
    static constexpr int kFrameSamples = 1024;
    static constexpr int kSampleRate = 48000;

    virtual ~AacEncoder() = default;
    // Encodes one frame (kFrameSamples planar samples per channel, in -1...1). False when the
    // encoder refused it; otherwise `packet` holds the raw access unit it finished with this call,
    // or is empty (the encoder runs one frame behind its input).
    virtual bool encode(const float* left, const float* right, std::vector<std::uint8_t>& packet) = 0;
    // Retargets the running encoder from its next frame on: false when it cannot change in place.
    virtual bool setBitRate(std::int64_t bitsPerSecond) = 0;
};

class AacEncoderFactory {
public:
    virtual ~AacEncoderFactory() = default;
    // A new encoder at `bitsPerSecond`, or none with `error` saying why.
    virtual std::unique_ptr<AacEncoder> create(std::int64_t bitsPerSecond, std::string& error) = 0;
};

}  // namespace quorvi::app
