#pragma once

// What the bridge reads of a media frame's header to apply its drop rules.

#include <cstdint>
#include <optional>
#include <span>

namespace quorvi::session {

inline constexpr std::uint8_t kBridgeVideoKind = 1;
inline constexpr std::uint8_t kBridgeAudioKind = 2;

struct VideoFrameMark {
    std::uint32_t window_id = 0;
    bool keyframe = false;
};

// For a video frame longer than 6 bytes: the big-endian window id at bytes 3 to 6 and the
// keyframe bit (byte 1, bit 0).
inline std::optional<VideoFrameMark> video_frame_mark(std::uint8_t kind, std::span<const std::uint8_t> frame) {
    if (kind != kBridgeVideoKind || frame.size() <= 6) return std::nullopt;
    const std::uint32_t window = std::uint32_t{frame[3]} << 24 | std::uint32_t{frame[4]} << 16 |
                                 std::uint32_t{frame[5]} << 8 | std::uint32_t{frame[6]};
    return VideoFrameMark{window, (frame[1] & 0x01) != 0};
}

// Audio that may go when the channel is backed up: shorter than 2 bytes, or without the keep
// flag (byte 1, bit 0x02).
inline bool audio_droppable(std::span<const std::uint8_t> frame) { return frame.size() < 2 || (frame[1] & 0x02) == 0; }

}  // namespace quorvi::session
