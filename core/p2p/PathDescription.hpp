#pragma once

// How a peer-to-peer connection travels, in the terms of a session's link descriptions: the path
// in use (the selected one, or the first known when none is selected) as a link telemetry, and
// the fuller transport details of link diagnosis with the peer-to-peer transport's labels.

#include "core/identity/Ed25519Key.hpp"
#include "core/p2p/PathInfo.hpp"
#include "core/transport/LinkTelemetry.hpp"

#include <functional>
#include <string_view>

namespace boost::asio::ip {
class address;
}

namespace quorvi::p2p {

// Labels of the peer-to-peer transport by the kind of the path in use.
inline constexpr std::string_view kLabelLan = "P2P QUIC (LAN UDP)";
inline constexpr std::string_view kLabelDirectIpv6 = "P2P QUIC (Direct IPv6 UDP)";
inline constexpr std::string_view kLabelPunchedIpv4 = "P2P QUIC (Hole-punched IPv4 UDP)";
inline constexpr std::string_view kLabelRelay = "P2P QUIC (Relay over HTTPS)";
inline constexpr std::string_view kLabelNoPath = "P2P QUIC (Relay)";

// Whether a LAN peer is reached over a physical interface (wan::is_verified_physical_lan_peer
// unless a test gives another).
using PhysicalLanCheck = std::function<bool(const boost::asio::ip::address&)>;

// No path: the remote id's text, RTT 0, mode wan_relay. A direct path: "address:port" (IPv6 in
// brackets), its RTT in whole ms capped at 9999, mode lan (physical-LAN flag from `physical`)
// for a LAN or private address, else wan_direct. The relay: "Relay({url})", mode wan_relay.
transport::LinkTelemetry describe_link(const PathList& paths, const identity::Ed25519PublicKey& remote,
                                     const PhysicalLanCheck& physical = {});

// The telemetry above, the label of the path in use, whether it is a direct IPv6 path, the
// number of known paths (at least 1) and the path's packets sent and lost (0 without a path).
transport::TransportDetails describe_transport(const PathList& paths, const identity::Ed25519PublicKey& remote,
                                             const PhysicalLanCheck& physical = {});

}  // namespace quorvi::p2p
