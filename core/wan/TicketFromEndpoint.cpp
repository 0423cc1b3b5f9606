// The host's ticket from its endpoint's own address: which relays and direct addresses it offers.

#include "core/identity/DeviceIdentity.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/wan/IpAddressClass.hpp"
#include "core/wan/QuorviTicket.hpp"
#include "core/wan/RelayConfig.hpp"

#include <algorithm>

namespace quorvi::wan {

// Builds the ticket that to_endpoint_addr reads back on the client: relays and the public key
// travel as text, direct addresses as endpoints. Relays from the host's configuration are used
// only when the endpoint reports none, so the two sources are not mixed.
QuorviTicket QuorviTicket::from_own_address(const EndpointAddr& own, const identity::DeviceIdentity& identity,
                                            std::uint16_t lan_quic_port) {
    QuorviTicket ticket;
    for (const auto& relay : own.relay_urls) ticket.relay_urls.push_back(relay.text());
    if (ticket.relay_urls.empty()) {
        for (const auto& relay : parse_custom_relay_urls(identity.wan_config.relay_url)) {
            ticket.relay_urls.push_back(relay.text());
        }
    }
    for (const auto& addr : own.direct_addrs) {
        // A loopback address would lead a client back to its own machine. It is dropped here
        // because to_endpoint_addr tests only is_unusable_direct_ip.
        if (!is_unusable_direct_ip(addr.address()) && !addr.address().is_loopback()) {
            ticket.direct_addrs.push_back(addr);
        }
    }
    // Lower addr_priority values come first, and the stable sort keeps the endpoint's own order
    // among equals.
    std::stable_sort(ticket.direct_addrs.begin(), ticket.direct_addrs.end(), [](const auto& a, const auto& b) {
        return addr_priority(a.address()) < addr_priority(b.address());
    });
    ticket.direct_addrs.erase(std::unique(ticket.direct_addrs.begin(), ticket.direct_addrs.end()),
                              ticket.direct_addrs.end());
    ticket.endpoint_id = identity::public_key_text(own.endpoint_id);
    ticket.device_id = identity.device_id;
    ticket.device_name = identity.device_name;
    ticket.device_code = identity.device_code;
    ticket.cert_fingerprint = identity.cert_fingerprint;
    ticket.lan_quic_port = lan_quic_port;
    ticket.v = 1;
    return ticket;
}

}  // namespace quorvi::wan
