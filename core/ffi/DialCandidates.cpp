/*
 * Picks direct addresses from a ticket, each bound to the fingerprint its host must show. Without
 * a port or a fingerprint the selection ends empty; otherwise one pass looks for a LAN address and
 * a second collects public ones.
 */
#include "core/ffi/DialCandidates.hpp"

#include "core/wan/IpAddressClass.hpp"

#include <algorithm>

namespace quorvi::ffi {

namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::udp;

bool is_private_v4(const address_v4& ip) {
    const auto b = ip.to_bytes();
    // The mask keeps the high four bits of the second octet: 172.20.x.x gives 16 and matches,
    // 172.32.x.x gives 32 and does not.
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

bool same_slash_24(const address_v4& a, const address_v4& b) {
    const auto x = a.to_bytes();
    const auto y = b.to_bytes();
    return std::equal(x.begin(), x.begin() + 3, y.begin());
}

}  // namespace

std::optional<std::string> expected_ticket_fingerprint(const wan::QuorviTicket& ticket,
                                                       const identity::DeviceIdentity& snapshot) {
    if (!ticket.device_id.empty()) {
        // A trusted record with an empty fingerprint does not end the search; the ticket's own is
        // used then.
        if (auto it = snapshot.trusted_peers.find(ticket.device_id);
            it != snapshot.trusted_peers.end() && !it->second.cert_fingerprint.empty()) {
            return it->second.cert_fingerprint;
        }
    }
    if (!ticket.cert_fingerprint.empty()) return ticket.cert_fingerprint;
    return std::nullopt;
}

DialCandidates select_dial_candidates(const wan::QuorviTicket& ticket, const identity::DeviceIdentity& snapshot,
                                      std::span<const address_v4> local_private) {
    DialCandidates out;
    if (ticket.lan_quic_port == 0) return out;
    const auto fingerprint = expected_ticket_fingerprint(ticket, snapshot);
    if (!fingerprint) return out;

    for (const auto& direct : ticket.direct_addrs) {
        const auto ip = direct.address();
        // The version test must come first, because to_v4() throws on an IPv6 address.
        if (!ip.is_v4() || !is_private_v4(ip.to_v4())) continue;
        const bool ours = std::any_of(local_private.begin(), local_private.end(),
                                      [&](const address_v4& local) { return same_slash_24(local, ip.to_v4()); });
        if (!ours) continue;
        out.lan = DirectCandidate{udp::endpoint(ip, ticket.lan_quic_port), *fingerprint};
        break;
    }

    std::vector<address> taken;
    for (const auto& direct : ticket.direct_addrs) {
        if (out.public_direct.size() == kMaxPublicCandidates) break;
        const auto ip = direct.address();
        if (wan::is_lan_or_private_ip(ip)) continue;
        // Compared by IP alone, since the ticket's LAN port replaces each listed port and two
        // entries for one IP would become the same endpoint.
        if (std::find(taken.begin(), taken.end(), ip) != taken.end()) continue;
        taken.push_back(ip);
        out.public_direct.push_back(DirectCandidate{udp::endpoint(ip, ticket.lan_quic_port), *fingerprint});
    }
    return out;
}

}  // namespace quorvi::ffi
