/*
 * Describes the link a session is using, as telemetry or as fuller transport details. The backend
 * functions branch on the kind of connection: peer-to-peer ones are described from their paths,
 * others from the QUIC connection's statistics. The PeerSession methods ask the WebRTC bridge
 * first and turn to the backend only when it has no telemetry to give.
 */
#include "core/session/LinkDescription.hpp"

#include "core/p2p/P2pBind.hpp"
#include "core/p2p/PathDescription.hpp"
#include "core/session/PeerSession.hpp"
#include "core/wan/IpAddressClass.hpp"
#include "core/wan/PhysicalLanPeer.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace quorvi::session {

namespace asio = boost::asio;

namespace {

constexpr std::uint32_t kMaxRttMs = 9999;

// Turns ::ffff:a.b.c.d into a.b.c.d and leaves other addresses alone. Without this step an IPv4
// peer seen through a dual-stack socket would be written in brackets and labelled IPv6.
asio::ip::address unmapped(const asio::ip::address& ip) {
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    return ip;
}

transport::LinkMode link_mode_of(const asio::ip::address& ip) {
    return wan::is_lan_or_private_ip(ip) ? transport::LinkMode::Lan : transport::LinkMode::WanDirect;
}

transport::LinkTelemetry telemetry_of(const quic::ConnectionStats& stats) {
    const auto ip = unmapped(stats.remote_address.address());
    transport::LinkTelemetry t;
    t.remote = remote_address_text(stats.remote_address);
    t.rtt_ms = telemetry_rtt_ms(stats.smoothed_rtt);
    t.mode = link_mode_of(ip);
    // The physical-LAN check runs only when the address already counts as LAN, so direct WAN links
    // skip it.
    t.physical_lan = t.mode == transport::LinkMode::Lan && wan::is_verified_physical_lan_peer(ip);
    return t;
}

}  // namespace

// For example, 12,999 microseconds gives 12 and 15 seconds gives 9999. The clamp works on 64 bits
// before the narrowing cast, so a negative or huge value cannot wrap around.
std::uint32_t telemetry_rtt_ms(std::chrono::microseconds rtt) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(rtt).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, kMaxRttMs));
}

std::string remote_address_text(const asio::ip::udp::endpoint& remote) {
    const auto ip = unmapped(remote.address());
    if (ip.is_v4()) return fmt::format("{}:{}", ip.to_string(), remote.port());
    // The brackets keep the colon before the port apart from the colons of the address.
    return fmt::format("[{}]:{}", ip.to_string(), remote.port());
}

namespace {

// The peer-to-peer connection of a PeerToPeer backend, as the endpoint's inspection takes it.
p2p::P2pConnection p2p_connection_of(const transport::SessionBackend& backend) {
    return p2p::P2pConnection{backend.connection(), backend.remote_endpoint_id().value_or(identity::Ed25519PublicKey{}),
                              backend.p2p_layer()};
}

}  // namespace

transport::LinkMode backend_link_mode(const transport::SessionBackend& backend) {
    if (backend.kind() == transport::BackendKind::PeerToPeer) {
        const auto connection = p2p_connection_of(backend);
        // Only the mode is kept from the description, so a predicate that answers false at once
        // stands in for the costlier LAN check.
        const auto no_lan_check = [](const asio::ip::address&) { return false; };
        return p2p::describe_link(connection.paths(), connection.remote_id, no_lan_check).mode;
    }
    return link_mode_of(unmapped(backend.remote_address().address()));
}

transport::LinkTelemetry backend_link_telemetry(const transport::SessionBackend& backend) {
    if (backend.kind() == transport::BackendKind::PeerToPeer) return wan::inspect_p2p_connection(p2p_connection_of(backend));
    return telemetry_of(backend.connection().stats());
}

transport::TransportDetails backend_transport_details(const transport::SessionBackend& backend) {
    if (backend.kind() == transport::BackendKind::PeerToPeer) {
        const auto connection = p2p_connection_of(backend);
        return p2p::describe_transport(connection.paths(), connection.remote_id);
    }
    // One copy of the statistics feeds the telemetry, the address family and the counters, so they
    // all describe the same moment.
    const auto stats = backend.connection().stats();
    transport::TransportDetails d;
    d.telemetry = telemetry_of(stats);
    d.ipv6 = unmapped(stats.remote_address.address()).is_v6();
    const char* path = d.telemetry.mode == transport::LinkMode::Lan ? "LAN" : "Direct";
    // A private IPv4 peer, for example, gives "QUIC LAN (IPv4 UDP)".
    d.transport_label = fmt::format("QUIC {} ({} UDP)", path, d.ipv6 ? "IPv6" : "IPv4");
    d.candidate_paths = 1;
    d.packets_sent = stats.packets_sent;
    // A missing loss counter is reported as 0, so 0 here can also mean that the figure is unknown.
    d.packets_lost = stats.packets_lost.value_or(0);
    return d;
}

transport::TransportDetails bridge_transport_details(transport::LinkTelemetry telemetry) {
    constexpr std::string_view kScheme = "webrtc://";
    // The view below points into telemetry.remote, so the address family must be worked out before
    // telemetry is moved into the result.
    std::string_view address = telemetry.remote;
    if (address.starts_with(kScheme)) address.remove_prefix(kScheme.size());
    transport::TransportDetails d;
    // An IPv4 address with a port holds one colon, while an IPv6 address without brackets holds at
    // least two.
    d.ipv6 = address.starts_with('[') || std::count(address.begin(), address.end(), ':') > 1;
    d.telemetry = std::move(telemetry);
    d.transport_label = "WebRTC P2P (UDP)";
    d.candidate_paths = 1;
    return d;
}

// Empty both when there is no bridge and when the bridge has no telemetry yet; callers treat the
// two alike.
std::optional<transport::LinkTelemetry> PeerSession::bridge_telemetry() const {
    return bridge_->with_handle([](WebRtcBridgeHandle* handle) -> std::optional<transport::LinkTelemetry> {
        return handle != nullptr ? handle->link_telemetry() : std::nullopt;
    });
}

transport::LinkTelemetry PeerSession::link_telemetry() const {
    auto from_bridge = bridge_telemetry();
    return from_bridge ? *std::move(from_bridge) : backend_link_telemetry(backend_);
}

// Asks the bridge once and uses that same result, so a bridge that stops in between cannot leave
// this without a value.
transport::TransportDetails PeerSession::detailed_transport_metrics() const {
    auto from_bridge = bridge_telemetry();
    return from_bridge ? bridge_transport_details(*std::move(from_bridge)) : backend_transport_details(backend_);
}

}  // namespace quorvi::session
