#pragma once

#include "core/protocol/SharedBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvi::protocol {

// The 9-byte header of one data-channel piece (all numbers big-endian): kind u8, message_id u32,
// index u16 (0-based position of the piece), count u16 (pieces of the message). The header is
// followed by bytes index * 15000 up to (index + 1) * 15000 of the message.
struct DcChunkHeader {
    std::uint8_t kind = 0;
    std::uint32_t message_id = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;

    // The header at the start of a piece; nothing for a piece of fewer than 9 bytes.
    static std::optional<DcChunkHeader> parse(std::span<const std::uint8_t> piece) noexcept;

    bool operator==(const DcChunkHeader&) const = default;
};

// Most pieces one message is split into; splitting stops after the piece with index 65534.
inline constexpr std::size_t kDcMaxChunkCount = 65535;

// Splits one message into its pieces, in index order, each a new buffer of header + payload.
// An empty message is one 9-byte piece with count 1. `count` is the number of pieces, or 65535
// when it would be larger; a message is cut after 65535 pieces (983,025,000 bytes).
std::vector<SharedBytes> chunk_dc_message(std::uint8_t kind, std::uint32_t message_id,
                                          std::span<const std::uint8_t> data);

// The largest reassembled message of a kind: 16 MiB for control and video, 256 KiB for audio and
// any other kind value.
std::size_t dc_message_limit(std::uint8_t kind) noexcept;

// The largest `count` a multi-piece message of a kind can need within its size limit.
std::size_t dc_max_chunk_count(std::uint8_t kind) noexcept;

}  // namespace quorvi::protocol
