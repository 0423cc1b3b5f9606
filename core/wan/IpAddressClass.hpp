#pragma once

// Classification of IP addresses: which ones lie on a local or private network, and which ones
// can never serve as a peer's direct address. Pure functions of their argument.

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

}  // namespace quorvi::wan
