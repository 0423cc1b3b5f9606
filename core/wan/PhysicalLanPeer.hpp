#pragma once

// Whether a peer is reached over a physical local network.

namespace boost::asio::ip {
class address;
}

namespace quorvi::wan {

// True when the route to the peer leaves through a physical (not virtual, not VPN) interface on
// the peer's own subnet; loopback peers are true. Only private and link-local IPv4 and
// link-local and unique-local IPv6 peers can be true (tailnet ranges excluded). No packet is sent.
bool is_verified_physical_lan_peer(const boost::asio::ip::address& peer);

}  // namespace quorvi::wan
