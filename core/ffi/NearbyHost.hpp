#pragma once

// The host a connect target names on the local network, as multicast DNS found it, when it may be
// dialled: it agrees with the target's ticket (same endpoint id and device id where both are
// known) and the certificate it must show is known (the ticket's, else the trusted record of the
// device id it advertises). Without such a certificate nobody is dialled: the access password
// only goes to a host that proved to be the one we know. Smart connect's shortcut and the link
// diagnosis's first attempt use it.

#include "core/discovery/DiscoveredPeer.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::ffi {

struct DiscoverySlot;

struct NearbyHost {
    discovery::DiscoveredPeer peer;
    boost::asio::ip::udp::endpoint address;  // its first IPv4 address (else its first) and port
    std::string fingerprint;                 // never empty
};

// Looks for `target`, then for the ticket's endpoint id, device id and device code; a poisoned or
// empty slot finds nothing.
std::optional<NearbyHost> find_pinned_nearby_host(DiscoverySlot& slot, std::string_view target,
                                                  const std::optional<wan::QuorviTicket>& ticket,
                                                  const identity::DeviceIdentity& snapshot);

// The same choice over a peer already found (none when it disagrees with the ticket, names no
// known certificate or has no address).
std::optional<NearbyHost> pinned_nearby_host(const discovery::DiscoveredPeer& peer,
                                             const std::optional<wan::QuorviTicket>& ticket,
                                             const identity::DeviceIdentity& snapshot);

}  // namespace quorvi::ffi
