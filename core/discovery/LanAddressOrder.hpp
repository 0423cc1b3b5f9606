#pragma once

// The order in which a discovered peer's addresses are tried: addresses on one of this machine's
// own /24 private networks first, then other private networks, other IPv4, IPv6, link-local and
// benchmarking-range IPv4, IPv6 link-local last.

#include <cstdint>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace quorvi::discovery {

// 0 (best) to 7; `local` holds this machine's private IPv4 addresses.
std::uint8_t lan_addr_rank(const boost::asio::ip::address& ip, const std::vector<boost::asio::ip::address_v4>& local);

// Sorts stably by rank, equal ranks by their text form compared byte by byte.
void prioritize_lan_addresses(std::vector<boost::asio::ip::address>& addresses,
                              const std::vector<boost::asio::ip::address_v4>& local);

}  // namespace quorvi::discovery
