#pragma once

// This machine's private IPv4 addresses, the best guess first.

#include <vector>

#include <boost/asio/ip/address_v4.hpp>

namespace quorvi::wan {

// The source addresses the routing table picks for 192.168.1.1, 10.0.0.1, 172.16.0.1 and a public
// resolver (no packet is sent), then the private addresses of the other interfaces, then those of
// interfaces named like tunnels, bridges or containers. No duplicates; computed anew every call.
std::vector<boost::asio::ip::address_v4> local_private_ipv4s();

}  // namespace quorvi::wan
