#pragma once

// The answering side of a link-diagnosis probe: the echo pattern and the answer envelope.

#include "core/protocol/ControlEnvelope.hpp"
#include "core/session/HostDiagSnapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvi::session {

inline constexpr std::size_t kDiagEchoPatternLen = 512 * 1024;

// A process-wide, immutable 512 KiB filler that is hard to compress: 65,536 words of a xorshift
// generator started at 0x9E3779B97F4A7C15, each written little-endian. Built on first use.
std::span<const std::uint8_t, kDiagEchoPatternLen> diag_echo_pattern_512k();

// The answer to `request` (carried by an envelope with sequence number `seq`): the same seq,
// probe id and send time, the snapshot's facts, and the first min(echo_bytes, 512 KiB) bytes of
// the echo pattern.
protocol::ControlEnvelope build_probe_answer(std::uint64_t seq, const protocol::DiagProbeRequest& request,
                                             const HostDiagSnapshot& facts);

}  // namespace quorvi::session
