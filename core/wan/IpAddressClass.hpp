#pragma once

// Classification of IP addresses: which ones lie on a local or private network, which ones can
// never serve as a peer's direct address, and how good a direct address is. Pure functions of
// their argument.

#include <cstdint>

namespace boost::asio::ip {
class address;
}

namespace quorvi::wan {

// True for addresses of a local or private network: IPv4 10/8, 127/8, 169.254/16, 172.16/12,
// 192.168/16 and 198.18/15; IPv6 ::1, fe80::/10 and fc00::/7. An IPv4-mapped IPv6 address is
// judged by its IPv4 part. The shared address space 100.64/10 is not private here.
bool is_lan_or_private_ip(const boost::asio::ip::address& ip);

// True for addresses that are never offered or dialled directly: IPv4 0/8, 169.254/16,
// 224.0.0.0 and up, the documentation ranges and the benchmarking range 198.18/15; IPv6 ::,
// ff00::/8, fe80::/10, 2001:db8::/32, 100::/64 and fc00::/7. An IPv4-mapped IPv6 address is
// judged by its IPv4 part. Loopback, private IPv4, 100.64/10 and global addresses are usable.
bool is_unusable_direct_ip(const boost::asio::ip::address& ip);

// Rank of a direct address for offering and dialling, lower is better: 0 global IPv6 (2000::/3
// without 6to4 and Teredo), 1 public IPv4, 2 private IPv4, 3 shared address space 100.64/10 and
// other IPv6 outside 2000::/3 (IPv4-mapped, NAT64, 6to4, Teredo), 4 unusable, loopback,
// link-local and unspecified.
std::uint8_t addr_priority(const boost::asio::ip::address& ip);

// Whether an IPv4 address (host byte order) lies in 10/8, 172.16/12 or 192.168/16.
bool is_private_ipv4(std::uint32_t ip);

// Whether an IPv4 address lies in network/length (both in host byte order).
constexpr bool in_ipv4_prefix(std::uint32_t ip, std::uint32_t network, unsigned length) {
    const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
    return (ip & mask) == (network & mask);
}

// An IPv4 address a.b.c.d in host byte order.
constexpr std::uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

}  // namespace quorvi::wan
