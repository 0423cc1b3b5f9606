/*
 * Turns a connect target into a local address together with the certificate fingerprint expected
 * there. The search asks the discovery service under the slot's lock and copies the peer out; the
 * choice then works on that copy and the identity snapshot alone.
 */
#include "core/ffi/NearbyHost.hpp"

#include "core/discovery/DiscoveryService.hpp"
#include "core/ffi/SharedIdentity.hpp"

namespace quorvi::ffi {

namespace {

// An unknown id on either side is no contradiction: "" and "a" agree, "a" and "b" do not.
bool agrees(const std::string& ours, const std::string& theirs) {
    return ours.empty() || theirs.empty() || ours == theirs;
}

}  // namespace

std::optional<NearbyHost> pinned_nearby_host(const discovery::DiscoveredPeer& peer,
                                             const std::optional<wan::QuorviTicket>& ticket,
                                             const identity::DeviceIdentity& snapshot) {
    if (ticket && (!agrees(ticket->endpoint_id, peer.endpoint_id) || !agrees(ticket->device_id, peer.device_id))) {
        return std::nullopt;
    }
    std::string fingerprint;
    // The ticket's fingerprint wins even when the trusted record holds another. The record is
    // consulted only when there is no ticket or the ticket has none.
    if (ticket && !ticket->cert_fingerprint.empty()) {
        fingerprint = ticket->cert_fingerprint;
    } else if (auto it = snapshot.trusted_peers.find(peer.device_id); it != snapshot.trusted_peers.end()) {
        fingerprint = it->second.cert_fingerprint;
    }
    if (fingerprint.empty() || peer.addresses.empty()) return std::nullopt;
    // With an IPv6 address first and an IPv4 one second, the IPv4 one is taken; with IPv6 only,
    // the first stays.
    auto ip = peer.addresses.front();
    for (const auto& candidate : peer.addresses) {
        if (candidate.is_v4()) {
            ip = candidate;
            break;
        }
    }
    return NearbyHost{peer, boost::asio::ip::udp::endpoint(ip, peer.port), std::move(fingerprint)};
}

std::optional<NearbyHost> find_pinned_nearby_host(DiscoverySlot& slot, std::string_view target,
                                                  const std::optional<wan::QuorviTicket>& ticket,
                                                  const identity::DeviceIdentity& snapshot) {
    std::optional<discovery::DiscoveredPeer> peer;
    {
        // The service belongs to the slot, so the lock covers every lookup.
        std::lock_guard lock(slot.mutex);
        if (!slot.service) return std::nullopt;
        const auto& service = *slot.service;
        peer = service.find_peer_by_code_or_id(target);
        if (!peer && ticket) {
            for (const auto* key : {&ticket->endpoint_id, &ticket->device_id, &ticket->device_code}) {
                if (key->empty()) continue;
                peer = service.find_peer_by_code_or_id(*key);
                // The first key that finds a peer decides. If that peer then disagrees with the
                // ticket, the remaining keys are not tried.
                if (peer) break;
            }
        }
    }
    if (!peer) return std::nullopt;
    return pinned_nearby_host(*peer, ticket, snapshot);
}

}  // namespace quorvi::ffi
