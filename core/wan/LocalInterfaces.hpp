#pragma once

// What this machine's network interfaces say about addresses. Each call reads the interface list
// afresh; any failure to read it gives false.

namespace boost::asio::ip {
class address;
}

namespace quorvi::wan {

// True when the address lies in the subnet of one of this machine's physical network interfaces
// (an interface backed by a device: not loopback, and not a virtual, bridge, tunnel or VPN
// interface).
bool is_verified_physical_lan_peer(const boost::asio::ip::address& ip);

// True when an interface that is up carries an IPv6 address usable as a peer's direct address
// (not loopback, link-local, unique-local or otherwise refused by is_unusable_direct_ip).
bool has_usable_ipv6();

}  // namespace quorvi::wan
