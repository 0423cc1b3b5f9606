#pragma once

// One address prefix of a local interface, and whether a datagram's source lies on that
// interface's link: multicast DNS is link-local, and a query or response from anywhere else is
// not the neighbours' (it can only have been routed or forged).

#include <span>

#include <boost/asio/ip/address.hpp>

namespace quorvi::discovery {

struct LinkPrefix {
    boost::asio::ip::address address;  // an address of the interface
    unsigned length = 0;               // its prefix length

    bool contains(const boost::asio::ip::address& other) const;
    bool operator==(const LinkPrefix&) const = default;
};

// Whether `source` is a neighbour on a link with `prefixes`: inside one of them, or an IPv4 or
// IPv6 link-local address. Unspecified, multicast and loopback sources never are.
bool on_link(const boost::asio::ip::address& source, std::span<const LinkPrefix> prefixes);

}  // namespace quorvi::discovery
