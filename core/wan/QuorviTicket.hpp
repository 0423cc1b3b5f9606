#pragma once

// The connection ticket: what a client needs to reach a host across networks without the
// coordination service (its endpoint id, relays, direct addresses, LAN port and identity), and its
// text form, the connection string: "quorvi://" and the URL-safe Base64 (no padding) of the
// ticket's compact JSON.

#include "core/error/QuorviError.hpp"
#include "core/identity/Ed25519Key.hpp"
#include "core/wan/EndpointAddr.hpp"
#include "core/wan/RelayUrl.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::identity {
struct DeviceIdentity;
}

namespace quorvi::p2p {
class P2pEndpoint;
}

namespace quorvi::wan {

inline constexpr std::string_view kTicketPrefix = "quorvi://";

// The ticket's guess of the host's NAT from its own candidates, for link diagnosis.
struct TicketCandidates {
    std::string_view nat_guess;  // "cone", "symmetric" or "udp_blocked"
    bool has_global_ipv6 = false;
    bool has_public_ipv4 = false;
    bool operator==(const TicketCandidates&) const = default;
};

// Fields in the order of the JSON keys.
struct QuorviTicket {
    std::uint32_t v = 1;
    std::string endpoint_id;  // 64 lower-case hexadecimal digits
    std::string device_id;
    std::string device_name;
    std::string device_code;
    std::vector<std::string> relay_urls;
    std::vector<boost::asio::ip::udp::endpoint> direct_addrs;
    std::uint16_t lan_quic_port = 0;
    std::string cert_fingerprint;  // not written when empty

    bool operator==(const QuorviTicket&) const = default;

    // The host's ticket from its endpoint's own address, the identity (a copy) and the LAN port:
    // the endpoint's relays, else those of the identity's `relay_url` setting; its usable direct
    // addresses without loopback, ordered by address rank (stable) without repeats.
    static QuorviTicket from_own_address(const EndpointAddr& own, const identity::DeviceIdentity& identity,
                                         std::uint16_t lan_quic_port);
    // The same from the endpoint's current own address (read on its strand). Part of the
    // peer-to-peer library (quorvi_p2p), which owns the endpoint.
    static boost::asio::awaitable<QuorviTicket> from_endpoint(const p2p::P2pEndpoint& endpoint,
                                                              identity::DeviceIdentity identity,
                                                              std::uint16_t lan_quic_port);

    // The connection string; a Wan error "ticket serialize failed: {}" when a text is not UTF-8.
    Result<std::string> encode() const;

    // Reads a connection string, or the bare Base64 without the prefix; white space around either
    // part is allowed. Wan errors "invalid ticket base64: {}" and "invalid ticket payload: {}".
    static Result<QuorviTicket> decode(std::string_view text);

    // The address a client dials: the endpoint id read as a public key (a Wan error "invalid
    // endpoint_id in ticket: {}" otherwise), the ticket's relay URLs that parse, or, when none
    // does, the fallback relays (the caller's own); the usable direct addresses. Repeats collapse,
    // first occurrences keep their order.
    Result<EndpointAddr> to_endpoint_addr(const std::vector<RelayUrl>& fallback_relays) const;

    TicketCandidates analyze_candidates() const;
};

}  // namespace quorvi::wan
