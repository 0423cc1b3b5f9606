/*
 * Checks the length prefix of a control frame and hands the body on to decode_control_payload. The
 * length step stands on its own, so a reader can refuse an oversized frame before it fetches the
 * body.
 */
#include "core/protocol/ControlFrame.hpp"

#include "core/protocol/BigEndian.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <fmt/format.h>

namespace quorvi::protocol {

Result<std::uint32_t> read_control_frame_len(
    std::span<const std::uint8_t, kControlFramePrefixLen> prefix, std::uint32_t limit) {
    const std::uint32_t n = load_u32_be(prefix, 0);
    if (n > limit) {
        return fail(QuorviError::protocol(fmt::format("incoming control frame exceeds limit: {}", n)));
    }
    return n;
}

Result<ControlEnvelope> decode_control_frame(std::span<const std::uint8_t> frame) {
    // Taking the fixed-size prefix below requires at least four bytes to be present.
    if (frame.size() < kControlFramePrefixLen) {
        return fail(QuorviError::protocol(
            fmt::format("control frame truncated: {} bytes, the length prefix alone takes 4",
                        frame.size())));
    }
    auto n = read_control_frame_len(frame.first<kControlFramePrefixLen>());
    if (!n) return fail(n.error());
    const auto body = frame.subspan(kControlFramePrefixLen);
    // The match must be exact: with a prefix of 2, a frame of 6 bytes passes, while 5 or 7 bytes
    // fail.
    if (body.size() != *n) {
        return fail(QuorviError::protocol(fmt::format(
            "control frame length mismatch: prefix says {} bytes, {} follow", *n, body.size())));
    }
    return decode_control_payload(body);
}

}  // namespace quorvi::protocol
