#pragma once

// The synthetic media and file that the session peer process sends and the tests expect: each
// side builds them from the same numbers.

#include "core/protocol/AudioFrame.hpp"
#include "core/protocol/VideoFrame.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvi::e2e {

inline constexpr std::uint32_t kSyntheticWindows = 3;
inline constexpr std::uint64_t kSyntheticRounds = 10;
inline constexpr std::uint64_t kSyntheticAudioPerRound = 4;
inline constexpr std::uint64_t kSyntheticBlobBytes = 3 * 1024 * 1024 + 17;

inline std::uint8_t synthetic_byte(std::uint64_t seed, std::uint64_t i) {
    return static_cast<std::uint8_t>(((seed + 1) * 2654435761u + i * 40503u) >> 7);
}

// One Annex-B access unit of `window` in `round`: a start code, then a pattern; the first round
// is a keyframe.
inline protocol::VideoFrame synthetic_video(std::uint32_t window, std::uint64_t round) {
    const std::size_t size = 20000 + window * 1000 + round * 37;
    std::vector<std::uint8_t> payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = synthetic_byte(window * 1000 + round, i);
    payload[0] = payload[1] = payload[2] = 0;
    payload[3] = 1;
    return protocol::VideoFrame{protocol::kVideoCodecH264, static_cast<std::uint8_t>(round == 0 ? 1 : 0), window,
                                round * 16667, 1280, 720, protocol::SharedBytes::from_vector(std::move(payload))};
}

// The timestamp of audio frame `index` is index × this.
inline constexpr std::uint64_t kSyntheticAudioTimestampStep = 10000;

inline protocol::AudioFrame synthetic_audio(std::uint64_t index) {
    std::vector<std::uint8_t> payload(960);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = synthetic_byte(100000 + index, i);
    // Marked to be kept under congestion: when the audio sender falls behind on a loaded
    // machine, the frames still waiting are all sent (rather than only a backlog's last ones).
    return protocol::AudioFrame{protocol::kAudioCodecPcm16, protocol::kAudioFlagKeepUnderCongestion, 2, 48000,
                                index * kSyntheticAudioTimestampStep,
                                protocol::SharedBytes::from_vector(std::move(payload))};
}

}  // namespace quorvi::e2e
