#pragma once

// The control frame around an envelope: a 4-byte big-endian length N, then N bytes of envelope.

#include "core/error/QuorviError.hpp"
#include "core/protocol/ControlEnvelope.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <cstdint>
#include <span>

namespace quorvi::protocol {

inline constexpr std::size_t kControlFramePrefixLen = 4;

// N from a frame's prefix; a value above `limit` (by default 16 MiB) fails with Protocol
// "incoming control frame exceeds limit: {N}" (the body must then not be read).
Result<std::uint32_t> read_control_frame_len(std::span<const std::uint8_t, kControlFramePrefixLen> prefix,
                                             std::uint32_t limit = kMaxControlFrameLen);

// Decodes one complete frame held in memory: the prefix, then exactly N bytes of envelope.
// A frame shorter or longer than its prefix says fails with Protocol.
Result<ControlEnvelope> decode_control_frame(std::span<const std::uint8_t> frame);

}  // namespace quorvi::protocol
