#pragma once

// The STUN NAT probe: from one UDP socket, ask the STUN servers which public address and port
// they see, and judge the NAT from their answers. It never fails; every problem gives a smaller
// result. It listens at most 580 ms after its requests went out, and 95 ms after the first
// usable answer.

#include "core/wan/PublicStunHosts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::wan {

struct StunProbeOutcome {
    // The public addresses worth announcing; empty when no usable answer came back.
    std::vector<boost::asio::ip::udp::endpoint> external_addrs;
    // The probe socket's local port; 0 when no socket could be bound.
    std::uint16_t bound_v4_port = 0;
    // The first two usable answers, from two servers, reported different mappings.
    bool symmetric_nat = false;

    bool operator==(const StunProbeOutcome&) const = default;
};

// "symmetric", "cone", "udp_blocked" (no usable answer from a bound socket) or "unknown" (no
// socket); no label without an outcome.
std::string_view nat_label(const StunProbeOutcome& outcome);
std::optional<std::string_view> nat_label(const std::optional<StunProbeOutcome>& outcome);

// A STUN server to ask: a host name or IP address, and a UDP port.
struct StunServer {
    std::string host;
    std::uint16_t port = 3478;
    bool operator==(const StunServer&) const = default;
};

// The servers the probe asks, in order: the built-in public list, or the list in the environment
// variable QUORVI_STUN_SERVERS when it is set (comma-separated host:port, an IPv6 address in
// brackets; the port defaults to 3478; empty means no server; malformed entries are skipped).
std::vector<StunServer> stun_servers();

// Parses a QUORVI_STUN_SERVERS text.
std::vector<StunServer> parse_stun_server_list(std::string_view text);

// The outcome for the usable answers that came back: the mapped addresses of the first two
// answering servers in arrival order (at most two), the probe's local port and the port it was
// asked to use (0 = any). With two different mappings the NAT is symmetric, and the list grows by
// the first mapping's address at the local port (only for a requested port) and by the next port
// in the step between the two mappings (same address, a step of at most 2, a port of 1024 to 65534).
StunProbeOutcome stun_outcome_from_answers(const std::vector<boost::asio::ip::udp::endpoint>& mapped,
                                           std::uint16_t bound_port, std::uint16_t requested_port);

// Probes from UDP port `port` (0: any free port; a port that cannot be bound falls back to any).
// The socket is closed before the outcome is returned, so the caller can bind the same port.
boost::asio::awaitable<StunProbeOutcome> probe_stun_nat_mapping(std::uint16_t port);

}  // namespace quorvi::wan
