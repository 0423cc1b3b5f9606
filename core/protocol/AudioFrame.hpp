#pragma once

#include "core/error/QuorviError.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/protocol/SharedBytes.hpp"

#include <cstdint>
#include <span>

namespace quorvi::protocol {

// The fields of one 18-byte audio header, with the length of the payload that follows it.
struct AudioFrameHeader {
    std::uint8_t codec = 0;
    std::uint8_t flags = 0;
    std::uint8_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint64_t timestamp_us = 0;
    std::uint16_t payload_len = 0;

    bool operator==(const AudioFrameHeader&) const = default;
};

// One encoded audio frame.
//
// Wire form, big-endian and packed: codec u8, flags u8, channels u8, a reserved zero byte,
// sample_rate u32, timestamp_us u64, payload length u16, then the payload.
struct AudioFrame {
    std::uint8_t codec = 0;  // 1 to 3 (1 16-bit PCM, 3 AAC-LC)
    std::uint8_t flags = 0;  // bit 1: keep when audio is dropped under congestion
    std::uint8_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint64_t timestamp_us = 0;
    SharedBytes payload;  // fewer than 65,536 bytes

    bool keep_under_congestion() const noexcept { return (flags & kAudioFlagKeepUnderCongestion) != 0; }

    // Header and payload in one buffer; "audio frame too large: {}" for a payload of 65,536
    // bytes or more.
    Result<SharedBytes> encode_frame() const;

    // Reads the 18 header bytes at the start of `bytes`, as the audio stream reader does.
    // Errors: "audio header truncated" (fewer than 18 bytes), "unknown audio codec: {}".
    static Result<AudioFrameHeader> decode_header(std::span<const std::uint8_t> bytes);

    bool operator==(const AudioFrame&) const = default;
};

}  // namespace quorvi::protocol
