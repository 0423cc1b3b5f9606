/*
 * Converts recorded sound of differing layouts into two float channels of equal length. The entry
 * point rejects what it cannot read, then picks the planar or the interleaved path, and both fetch
 * single samples through one helper that hides the sample type.
 */
#include "app/sidechannels/audio/StereoChunk.hpp"

#include <algorithm>
#include <cstring>

namespace quorvi::app {

namespace {

std::size_t sampleBytes(SampleType type) { return type == SampleType::float32 ? 4 : 2; }

float sampleAt(std::span<const std::uint8_t> bytes, SampleType type, std::size_t index) {
    if (type == SampleType::float32) {
        float value = 0;
        // Copied bytewise because the buffer need not be aligned for a float.
        std::memcpy(&value, bytes.data() + index * 4, 4);
        return value;
    }
    std::int16_t value = 0;
    std::memcpy(&value, bytes.data() + index * 2, 2);
    // Maps -32768 to -1.0 and 32767 to just below 1.0.
    return static_cast<float>(value) / 32768.0F;
}

std::optional<StereoChunk> planar(std::span<const RecordedBuffer> buffers, const SampleLayout& layout) {
    const std::size_t size = sampleBytes(layout.type);
    const std::size_t n = buffers[0].bytes.size() / size;
    if (n == 0) return std::nullopt;
    StereoChunk chunk{.left = std::vector<float>(n), .right = {}, .sampleRate = layout.sampleRate};
    for (std::size_t i = 0; i < n; ++i) chunk.left[i] = sampleAt(buffers[0].bytes, layout.type, i);
    // A right channel shorter than the left is not used; the left is doubled instead, which keeps
    // both lengths equal.
    if (buffers.size() > 1 && buffers[1].bytes.size() / size >= n) {
        chunk.right.resize(n);
        for (std::size_t i = 0; i < n; ++i) chunk.right[i] = sampleAt(buffers[1].bytes, layout.type, i);
    } else {
        chunk.right = chunk.left;
    }
    return chunk;
}

std::optional<StereoChunk> interleaved(const RecordedBuffer& buffer, const SampleLayout& layout) {
    // The lower bound of 1 keeps the division below valid when neither source gives a count.
    const std::size_t channels =
        static_cast<std::size_t>(std::max(1, buffer.channels != 0 ? buffer.channels : layout.channelsPerFrame));
    const std::size_t samples = buffer.bytes.size() / sampleBytes(layout.type);
    // Rounds down, dropping a partial last frame: 22 bytes of 16-bit stereo are 11 samples, so 5
    // frames.
    const std::size_t frames = samples / channels;
    if (frames == 0) return std::nullopt;
    StereoChunk chunk{.left = std::vector<float>(frames), .right = std::vector<float>(frames),
                      .sampleRate = layout.sampleRate};
    for (std::size_t i = 0; i < frames; ++i) {
        chunk.left[i] = sampleAt(buffer.bytes, layout.type, i * channels);
        // With more than two channels only the first two are kept.
        chunk.right[i] = channels == 1 ? chunk.left[i] : sampleAt(buffer.bytes, layout.type, i * channels + 1);
    }
    return chunk;
}

}  // namespace

std::optional<StereoChunk> extractStereoFloatChunk(std::span<const RecordedBuffer> buffers, const SampleLayout& layout) {
    if (buffers.empty() || layout.type == SampleType::other) return std::nullopt;
    // Two or more buffers are read as one channel each, even if the layout does not say so.
    if (layout.nonInterleaved || buffers.size() >= 2) return planar(buffers, layout);
    return interleaved(buffers[0], layout);
}

}  // namespace quorvi::app
