#pragma once

// Reading one control frame (4-byte big-endian length, then the envelope) from a stream.

#include "core/error/QuorviError.hpp"
#include "core/protocol/ControlEnvelope.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/transport/BackendStreams.hpp"

#include <cstddef>

#include <boost/asio/awaitable.hpp>

namespace quorvi::transport {

// The body buffer grows as the body arrives, in pieces starting at this size and doubling, so a
// length prefix alone never makes the reader commit memory for bytes that have not come.
inline constexpr std::size_t kControlFrameFirstPiece = 64 * 1024;

// The size of the body buffer once the next piece is read: `filled` bytes of a `total`-byte body
// are in; the buffer at most doubles and never exceeds the body.
std::size_t next_control_body_size(std::size_t filled, std::size_t total) noexcept;

// The next envelope on `recv`. Errors: those of read_exact, unchanged; Protocol "incoming
// control frame exceeds limit: {}" for a length above `limit`, by default 16 MiB (nothing of the
// body is read); ProtobufDecode from the envelope decoder. After any error the stream position
// is unknown and the caller stops reading. A length of 0 yields an envelope with seq 0 and no
// payload.
boost::asio::awaitable<Result<protocol::ControlEnvelope>> read_control_frame(
    BackendRecvStream& recv, std::uint32_t limit = protocol::kMaxControlFrameLen);

}  // namespace quorvi::transport
