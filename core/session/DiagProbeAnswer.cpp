/*
 * Builds the answer to a diagnosis probe from the request, the host's facts and a slice of a
 * shared filler pattern that is generated once.
 */
#include "core/session/DiagProbeAnswer.hpp"

#include <algorithm>
#include <array>

namespace quorvi::session {

std::span<const std::uint8_t, kDiagEchoPatternLen> diag_echo_pattern_512k() {
    // The language runs this initializer exactly once, even when several threads make the first
    // call together.
    static const auto pattern = [] {
        std::array<std::uint8_t, kDiagEchoPatternLen> bytes{};
        std::uint64_t x = 0x9E3779B97F4A7C15ULL;
        for (std::size_t word = 0; word < kDiagEchoPatternLen / 8; ++word) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // Shifting out the low byte first gives the same bytes on machines of either byte
            // order.
            for (std::size_t i = 0; i < 8; ++i) bytes[word * 8 + i] = static_cast<std::uint8_t>(x >> (8 * i));
        }
        return bytes;
    }();
    return pattern;
}

protocol::ControlEnvelope build_probe_answer(std::uint64_t seq, const protocol::DiagProbeRequest& request,
                                             const HostDiagSnapshot& facts) {
    // A request for 1,000 bytes gets 1,000, and one for 1,000,000 gets 524,288. Without the cap,
    // first() would reach past the pattern.
    const auto echo = diag_echo_pattern_512k().first(std::min<std::size_t>(request.echo_bytes, kDiagEchoPatternLen));
    protocol::DiagProbeResponse answer;
    // The id leads the asking side to its waiter, and the send time goes back unchanged.
    answer.probe_id = request.probe_id;
    answer.client_send_us = request.client_send_us;
    answer.host_os = facts.host_os;
    answer.host_name = facts.host_name;
    answer.active_streams = facts.active_streams;
    answer.target_fps = facts.target_fps;
    answer.dynamic_res_enabled = facts.dynamic_res_enabled;
    answer.has_screen_permission = facts.has_screen_permission;
    answer.has_input_permission = facts.has_input_permission;
    answer.downlink_payload.assign(echo.begin(), echo.end());
    answer.host_nat_type = facts.nat_type;
    answer.host_has_ipv6 = facts.has_ipv6;
    return protocol::ControlEnvelope{seq, std::move(answer)};
}

}  // namespace quorvi::session
