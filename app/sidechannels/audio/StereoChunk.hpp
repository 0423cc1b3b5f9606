// One captured piece of sound as the encoder takes it: two float channels of equal length at the
// source's rate, and its extraction from a recorded buffer list of any common layout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvi::app {

struct StereoChunk {
    std::vector<float> left;
    std::vector<float> right;
    double sampleRate = 0;
};

enum class SampleType { float32, signed16, other };

// How the recorded samples are laid out.
struct SampleLayout {
    double sampleRate = 48000;
    SampleType type = SampleType::float32;
    bool nonInterleaved = false;
    int channelsPerFrame = 2;
};

// One recorded buffer: its bytes and, for interleaved data, the channels it carries (0: the
// layout's).
struct RecordedBuffer {
    std::span<const std::uint8_t> bytes;
    int channels = 0;
};

// Left and right of the buffers (mono gives two equal channels, 16-bit samples are scaled by
// 1/32768); nothing for no buffers, an unknown sample type, or less than one frame.
std::optional<StereoChunk> extractStereoFloatChunk(std::span<const RecordedBuffer> buffers, const SampleLayout& layout);

}  // namespace quorvi::app
