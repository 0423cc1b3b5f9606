/*
 * Turns a peer's path list into the telemetry and labels shown for its link. Both public functions
 * pick the path in use through the same helper and unmap its address before classifying it, so the
 * mode in the telemetry and the label in the details agree. The detailed form builds on the
 * telemetry form and adds counters, the path count and the label.
 */
#include "core/p2p/PathDescription.hpp"

#include "core/identity/PublicKeyText.hpp"
#include "core/wan/IpAddressClass.hpp"
#include "core/wan/PhysicalLanPeer.hpp"
#include "core/wan/SocketAddressText.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quorvi::p2p {
namespace {

using boost::asio::ip::address;

constexpr std::int64_t kMaxRttMs = 9999;

// The result points into the caller's list and is valid only as long as that list is unchanged; it
// is null only for an empty list.
const PathInfo* path_in_use(const PathList& paths) {
    const auto it = std::find_if(paths.begin(), paths.end(), [](const PathInfo& p) { return p.selected; });
    if (it != paths.end()) return &*it;
    return paths.empty() ? nullptr : &paths.front();
}

address unmapped(const address& ip) {
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
    return ip;
}

}  // namespace

transport::LinkTelemetry describe_link(const PathList& paths, const identity::Ed25519PublicKey& remote,
                                     const PhysicalLanCheck& physical) {
    transport::LinkTelemetry t;
    const PathInfo* p = path_in_use(paths);
    if (p == nullptr) {
        t.remote = identity::public_key_text(remote);
        t.mode = transport::LinkMode::WanRelay;
        return t;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(p->rtt).count();
    // Clamped while still signed and wide, so a negative value cannot wrap in the cast. The
    // conversion above truncates: 1999 us gives 1 ms, and anything below 1000 us reads 0, just
    // like an unknown round trip.
    t.rtt_ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, kMaxRttMs));
    if (p->kind == PathInfo::Kind::Relay) {
        t.remote = fmt::format("Relay({})", p->relay_url);
        t.mode = transport::LinkMode::WanRelay;
        return t;
    }
    const auto ip = unmapped(p->address.address());
    t.remote = wan::socket_address_text({ip, p->address.port()});
    if (wan::is_lan_or_private_ip(ip)) {
        t.mode = transport::LinkMode::Lan;
        // An empty std::function tests false and would throw if called, hence the choice here. The
        // flag is worked out for LAN addresses only and keeps its default otherwise.
        t.physical_lan = physical ? physical(ip) : wan::is_verified_physical_lan_peer(ip);
    } else {
        t.mode = transport::LinkMode::WanDirect;
    }
    return t;
}

transport::TransportDetails describe_transport(const PathList& paths, const identity::Ed25519PublicKey& remote,
                                             const PhysicalLanCheck& physical) {
    transport::TransportDetails d;
    d.telemetry = describe_link(paths, remote, physical);
    // An empty list still counts as one path, matching the relay mode the telemetry reports in
    // that case.
    d.candidate_paths = static_cast<std::uint32_t>(std::max<std::size_t>(paths.size(), 1));
    const PathInfo* p = path_in_use(paths);
    if (p == nullptr) {
        d.transport_label = std::string(kLabelNoPath);
        return d;
    }
    d.packets_sent = p->packets_sent;
    d.packets_lost = p->packets_lost;
    if (p->kind == PathInfo::Kind::Relay) {
        d.transport_label = std::string(kLabelRelay);
        return d;
    }
    const auto ip = unmapped(p->address.address());
    d.ipv6 = ip.is_v6();
    if (wan::is_lan_or_private_ip(ip)) {
        d.transport_label = std::string(kLabelLan);
    } else {
        d.transport_label = std::string(ip.is_v6() ? kLabelDirectIpv6 : kLabelPunchedIpv4);
    }
    return d;
}

}  // namespace quorvi::p2p
