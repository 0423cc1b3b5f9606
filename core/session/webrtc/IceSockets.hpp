#pragma once

// The bridge's UDP sockets, one per local address the host announces as an ICE host candidate.

#include "core/session/webrtc/BoundCandidateSocket.hpp"
#include "core/webrtc/RtcEngine.hpp"

#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

namespace quorvi::session {

// The addresses to bind besides 127.0.0.1: private IPv4 first (the first is the one the srflx
// probe uses), then global IPv6.
struct HostIceAddresses {
    std::vector<boost::asio::ip::address_v4> private_v4;
    std::vector<boost::asio::ip::address_v6> global_v6;
};

// This machine's global IPv6 addresses, without duplicates, in the order found: first the source
// addresses the routing table picks towards two public resolvers (UDP sockets are connected, no
// datagram leaves), then those of the interfaces (not loopback, not link-local, none that
// cannot be dialled directly).
std::vector<boost::asio::ip::address_v6> local_global_ipv6s();

// wan::local_private_ipv4s and local_global_ipv6s.
HostIceAddresses host_ice_addresses();

// Binds a UDP socket on port 0 for every private IPv4, every global IPv6 and 127.0.0.1, in that
// order, and adds its host candidate to the engine. An address whose bind, address read or
// candidate fails is skipped.
std::vector<BoundCandidateSocket> bind_host_ice_sockets(webrtc::RtcEngine& engine, const boost::asio::any_io_executor& executor,
                                                       const HostIceAddresses& addresses);

}  // namespace quorvi::session
