#pragma once

// A quick server-reflexive probe from the bridge's private IPv4 socket: Binding Requests to the
// first three STUN servers of wan::stun_servers (QUORVI_STUN_SERVERS overrides the built-in
// list; an empty list probes nothing), and the first public mapping that comes back.

#include "core/wan/StunProbe.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::session {

inline constexpr std::size_t kSrflxServers = 3;
inline constexpr auto kSrflxResolveLimit = std::chrono::milliseconds(180);
inline constexpr auto kSrflxWindow = std::chrono::milliseconds(240);

// Each server's first IPv4 address with its port, looked up concurrently within 180 ms; nothing
// for a server whose lookup failed, ran out of time or found no IPv4 address.
boost::asio::awaitable<std::vector<std::optional<boost::asio::ip::udp::endpoint>>> resolve_v4(
    std::vector<wan::StunServer> servers);

// Sends one Binding Request per resolved server, then listens until 240 ms after the last send;
// the first mapping that is neither private nor unusable is the result. To be run on the
// socket's strand, before anyone else reads from it.
boost::asio::awaitable<std::optional<boost::asio::ip::udp::endpoint>> probe_srflx_on_socket(
    boost::asio::ip::udp::socket& socket);

}  // namespace quorvi::session
