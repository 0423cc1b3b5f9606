// The address a client dials from a host's ticket.

#include "core/identity/PublicKeyText.hpp"
#include "core/wan/IpAddressClass.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quorvi::wan {

namespace {

template <typename T>
void add_once(std::vector<T>& list, T value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

Result<EndpointAddr> QuorviTicket::to_endpoint_addr(const std::vector<RelayUrl>& fallback_relays) const {
    const auto key = identity::parse_public_key_text(endpoint_id);
    if (!key) return fail(QuorviError::wan(fmt::format("invalid endpoint_id in ticket: {}", key.error())));
    EndpointAddr addr;
    addr.endpoint_id = *key;
    // A relay that does not parse is dropped; the caller's relays stand in only when the ticket
    // offers none of its own.
    for (const auto& text : relay_urls) {
        if (auto relay = RelayUrl::parse(text)) add_once(addr.relay_urls, std::move(*relay));
    }
    if (addr.relay_urls.empty()) {
        for (const auto& relay : fallback_relays) add_once(addr.relay_urls, relay);
    }
    for (const auto& direct : direct_addrs) {
        if (!is_unusable_direct_ip(direct.address())) add_once(addr.direct_addrs, direct);
    }
    return addr;
}

}  // namespace quorvi::wan
