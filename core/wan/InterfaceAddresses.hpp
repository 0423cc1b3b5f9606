#pragma once

// This machine's interface addresses (in the network namespace of the calling thread), and the
// source address the routing table picks for a destination.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace quorvi::wan {

struct InterfaceAddress {
    std::string name;
    unsigned index = 0;                 // interface index, 0 when unknown
    unsigned flags = 0;                 // IFF_* flags of the interface
    boost::asio::ip::address address;
    boost::asio::ip::address netmask;   // same family as `address`; all zero when unknown
};

// Every IPv4 and IPv6 address of every interface, in the order the system lists them; nothing
// when the list cannot be read.
std::optional<std::vector<InterfaceAddress>> list_interface_addresses();

// The number of leading one bits of a netmask.
unsigned prefix_length(const boost::asio::ip::address& netmask);

// The local address a UDP socket bound to the wildcard address of the destination's family gets
// when connected to `destination` (no packet is sent); nothing when binding, connecting or
// reading the address fails.
std::optional<boost::asio::ip::address> route_source_address(const boost::asio::ip::address& destination,
                                                             unsigned short port);

}  // namespace quorvi::wan
