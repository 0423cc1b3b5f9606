#pragma once

// The client's whole direct path to a host: the pinned (or first-use) LAN dial followed by the
// client handshake. A silent host ends the dial by the QUIC idle timeout and the handshake by
// its answer timeout; callers may bound it further and cancel it by dropping it.

#include "core/handshake/ClientHandshake.hpp"
#include "core/handshake/HandshakeOptions.hpp"
#include "core/identity/DeviceIdentity.hpp"

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::transport {

// Dials `target` with `expected_fingerprint` (absent or empty: trust on first use) and runs the
// client handshake with the identity, PIN and options. When the pin names a trusted peer that
// has a key and the options expect none, that key is expected of the host. A diagnostic-only
// session's connection counts its lost packets. Errors: the dial's, then the handshake's,
// unchanged.
boost::asio::awaitable<Result<ClientHandshakeResult>> connect_to_host_pinned_with_options(
    boost::asio::ip::udp::endpoint target, std::optional<std::string> expected_fingerprint,
    const identity::DeviceIdentity& identity, std::string pin, handshake::HandshakeOptions options);

// The same with the default options (a full session).
boost::asio::awaitable<Result<ClientHandshakeResult>> connect_to_host_pinned(
    boost::asio::ip::udp::endpoint target, std::optional<std::string> expected_fingerprint,
    const identity::DeviceIdentity& identity, std::string pin);

}  // namespace quorvi::transport

namespace quorvi::handshake {

// The key the client knows for the host of a pinned certificate: the endpoint id of the trusted
// peer with that fingerprint (compared ignoring ASCII case), when it has one.
std::optional<std::string> known_host_key(const identity::DeviceIdentity& identity,
                                          const std::optional<std::string>& pinned_fingerprint);

// The record under which the client remembers a host it reached: its device id and name, the
// certificate fingerprint the dial read (so the next dial can pin it) and its proven key.
identity::TrustedPeer connected_host_record(const transport::ClientHandshakeResult& connected);

}  // namespace quorvi::handshake
