#pragma once

// The text under which the attempt limiter counts a client.

#include "core/identity/Ed25519Key.hpp"

#include <string>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::handshake {

// A LAN client: its IP address without the port, dotted for IPv4 (also when the host's
// dual-stack socket saw it as an IPv4-mapped IPv6 address, so one client has one key), else the
// IPv6 text.
std::string lan_limiter_key(const boost::asio::ip::udp::endpoint& client);

// A peer-to-peer client: its endpoint id as public-key text (64 lowercase hexadecimal digits).
std::string p2p_limiter_key(const identity::Ed25519PublicKey& client_endpoint_id);

}  // namespace quorvi::handshake
