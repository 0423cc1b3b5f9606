#pragma once

// The client's direct path to a host: turning a host text and port into one socket address, and
// dialling the host's QUIC endpoint with its certificate pinned or trusted on first use. Neither
// has a deadline of its own; callers bound them and cancel them by dropping them.

#include "core/error/QuorviError.hpp"
#include "core/transport/PendingClientTransport.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::transport {

// The host text (trimmed; an IP address literal, the same in square brackets, or a name) with
// `port`. A name goes to the system resolver as "{host}:{port}" and yields its first IPv6
// address, else its first IPv4 address. An address with a zone ("fe80::1%en0") is not a
// literal; a blank text names no host and fails like a name that does not resolve.
// Errors: Wan "DNS resolve failed for {}: {}", Wan "no IP addresses resolved for {}".
boost::asio::awaitable<Result<boost::asio::ip::udp::endpoint>> resolve_host_socket_addr(
    std::string host, std::uint16_t port);

// Puts every IPv6 address before every IPv4 address, keeping the order within each family.
void order_ipv6_first(std::vector<boost::asio::ip::udp::endpoint>& addresses);

// Dials the host at `target` from a fresh endpoint of its own (on [::] for an IPv6 target, else
// on 0.0.0.0), with ALPN "quorvi/1", the fixed LAN server name, the certificate check of
// PinnedOrTofuVerifier holding `expected_fingerprint` as given, and the LAN transport settings
// for a private or local target, the wide-area ones otherwise. Returns the established, not yet
// admitted connection with the host's certificate fingerprint. Errors: Tls "quic client config
// failed: {}" (no TLS session usable for QUIC), Io (bind), QuicConnect
// (the attempt cannot start), QuicConnection (handshake failed, certificate rejected with the
// mismatch text, no answer within the idle timeout). With `count_lost_packets` the connection
// counts the packets it declares lost (a diagnosis reads them; it costs throughput).
boost::asio::awaitable<Result<PendingClientTransport>> dial_host_pinned(
    boost::asio::ip::udp::endpoint target, std::optional<std::string> expected_fingerprint,
    bool count_lost_packets = false);

}  // namespace quorvi::transport
