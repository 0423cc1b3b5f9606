#pragma once

#include "core/error/QuorviError.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/protocol/SharedBytes.hpp"

#include <cstdint>
#include <span>

namespace quorvi::protocol {

// The fields of one 23-byte video header, with the length of the payload that follows it.
struct VideoFrameHeader {
    std::uint8_t codec = 0;
    std::uint8_t flags = 0;
    std::uint32_t window_id = 0;
    std::uint64_t timestamp_us = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t payload_len = 0;

    bool operator==(const VideoFrameHeader&) const = default;
};

// One encoded video frame (an Annex-B access unit) of one shared window.
//
// Wire form, big-endian and packed: codec u8, flags u8, a reserved zero byte, window_id u32,
// timestamp_us u64, width u16, height u16, payload length u32, then the payload.
struct VideoFrame {
    std::uint8_t codec = 0;  // 1 H.264, 2 HEVC
    std::uint8_t flags = 0;  // bit 0: keyframe; other bits carried unchanged
    std::uint32_t window_id = 0;
    std::uint64_t timestamp_us = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    SharedBytes payload;

    bool is_keyframe() const noexcept { return (flags & kVideoFlagKeyframe) != 0; }

    // Header and payload in one buffer. Checks nothing: senders admit only codecs 1 and 2 and
    // keep payloads within the receivers' limit of 16 MiB.
    SharedBytes encode_frame() const;

    // Reads the header at the start of `bytes` (bytes beyond the first 23 are not looked at).
    // Errors: "video header truncated", "unknown video codec: {}", "video frame too large: {}".
    static Result<VideoFrameHeader> decode_header(std::span<const std::uint8_t> bytes);

    bool operator==(const VideoFrame&) const = default;
};

}  // namespace quorvi::protocol
