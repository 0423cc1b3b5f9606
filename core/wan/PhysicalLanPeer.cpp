/*
 * Decides whether a peer is on a physical local subnet by comparing it with this machine's
 * interface addresses and with the source address of the route towards it. Each address family
 * first refuses peers outside its local ranges, then collects a route view and lets weigh() judge
 * the interface addresses one by one. The answer needs a physical match and no sign that the route
 * leaves through a virtual interface. When no interface address of the family is available, a
 * narrower check on the source address takes over.
 */
#include "core/wan/PhysicalLanPeer.hpp"

#include "core/wan/InterfaceAddresses.hpp"
#include "core/wan/InterfaceName.hpp"
#include "core/wan/IpAddressClass.hpp"

#include <optional>

namespace quorvi::wan {
namespace {

namespace ip = boost::asio::ip;
using V6Bytes = ip::address_v6::bytes_type;

bool v6_prefix48(const V6Bytes& b, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                 std::uint8_t b4, std::uint8_t b5) {
    return b[0] == b0 && b[1] == b1 && b[2] == b2 && b[3] == b3 && b[4] == b4 && b[5] == b5;
}

// fe80::/10: the mask keeps the top two bits of the second byte, so fe80 to febf match.
bool is_link_local_v6(const V6Bytes& b) { return b[0] == 0xfe && (b[1] & 0xc0) == 0x80; }
bool is_unique_local_v6(const V6Bytes& b) { return (b[0] & 0xfe) == 0xfc; }

bool same_subnet_v6(const V6Bytes& a, const V6Bytes& b, const V6Bytes& mask) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (((a[i] ^ b[i]) & mask[i]) != 0) return false;
    }
    return true;
}

// Verdict gathered over the interface addresses. A flag once set is not cleared, so the order of
// the addresses does not matter, and via_virtual overrides any physical match.
struct Flags {
    bool physical_match = false;
    bool via_virtual = false;
};

// The peer's subnet seen from one interface address: sets the flags as the address shows.
void weigh(Flags& f, bool on_subnet, bool is_source, bool source_found, const std::string& iface) {
    if (!on_subnet) return;
    if (is_virtual_or_vpn_iface_name(iface)) {
        // A virtual interface counts against the peer only when the route uses its address; a
        // bridge that merely overlaps the subnet is ignored.
        if (is_source) f.via_virtual = true;
    } else if (is_source || !source_found) {
        // With a known source address, only the interface holding it can prove a physical path.
        // Without one, any physical interface on the subnet is enough.
        f.physical_match = true;
    }
}

// What this machine shows of the way to a peer: the source address the route to it picks (of
// the peer's family) and the interface addresses of that family, loopback left out.
struct RouteView {
    std::optional<ip::address> source;
    std::vector<InterfaceAddress> addresses;
};

RouteView look_towards(const ip::address& peer) {
    RouteView v;
    const auto source = route_source_address(peer, 9);
    // A source of the other family is dropped, because the checks below convert it with to_v4() or
    // to_v6(), which throw on the wrong family.
    if (source && source->is_v4() == peer.is_v4()) v.source = source;
    if (const auto list = list_interface_addresses()) {
        for (const auto& entry : *list) {
            if (entry.address.is_v4() == peer.is_v4() && !entry.address.is_loopback()) v.addresses.push_back(entry);
        }
    }
    return v;
}

bool fallback_v4(const ip::address_v4& peer, const std::optional<ip::address>& source) {
    if (!source || !source->is_v4() || is_unusable_direct_ip(*source)) return false;
    const std::uint32_t s = source->to_v4().to_uint();
    const std::uint32_t p = peer.to_uint();
    return is_private_ipv4(s) && is_private_ipv4(p) && (s >> 8) == (p >> 8);
}

bool verify_v4(const ip::address_v4& peer) {
    const std::uint32_t p = peer.to_uint();
    if (!is_private_ipv4(p) && !in_ipv4_prefix(p, ipv4(169, 254, 0, 0), 16)) return false;
    const RouteView view = look_towards(ip::address(peer));
    const auto& source = view.source;
    const bool source_found = source.has_value();
    Flags f;
    for (const auto& entry : view.addresses) {
        const std::uint32_t mask = entry.netmask.is_v4() ? entry.netmask.to_v4().to_uint() : 0;
        // Masks shorter than /8 are skipped, including the 0 used for a missing IPv4 mask, which
        // would otherwise match every peer.
        if ((mask >> 24) != 0xff) continue;
        const std::uint32_t a = entry.address.to_v4().to_uint();
        weigh(f, ((a ^ p) & mask) == 0, source_found && source->to_v4().to_uint() == a, source_found,
              entry.name);
    }
    // The fallback is for an empty list only; addresses that were present but did not match leave
    // the answer false.
    if (view.addresses.empty()) return fallback_v4(peer, source);
    return f.physical_match && !f.via_virtual;
}

bool verify_v6(const ip::address_v6& peer) {
    const V6Bytes p = peer.to_bytes();
    // Both prefixes begin with 0xfd and would pass the unique-local test below, so they must be
    // refused first.
    if (v6_prefix48(p, 0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0) || v6_prefix48(p, 0xfd, 0xfe, 0xdc, 0xba, 0x98, 0x76)) {
        return false;
    }
    const bool link_local = is_link_local_v6(p);
    if (!link_local && !is_unique_local_v6(p)) return false;
    const RouteView view = look_towards(ip::address(peer));
    const auto& source = view.source;
    const bool source_found = source.has_value();
    Flags f;
    for (const auto& entry : view.addresses) {
        const unsigned prefix = prefix_length(entry.netmask);
        const V6Bytes a = entry.address.to_v6().to_bytes();
        const bool is_source = source_found && source->to_v6().to_bytes() == a;
        if (link_local) {
            if (prefix < 10) continue;
            // All link-local addresses share one range, so matching it does not identify the link;
            // the source address, when known, does that inside weigh().
            weigh(f, is_link_local_v6(a), is_source, source_found, entry.name);
        } else {
            const V6Bytes mask = entry.netmask.is_v6() ? entry.netmask.to_v6().to_bytes() : V6Bytes{};
            // Requiring at least 48 prefix bits keeps a very wide mask from placing a distant peer
            // on the subnet.
            weigh(f, prefix >= 48 && same_subnet_v6(a, p, mask), is_source, source_found, entry.name);
        }
    }
    if (view.addresses.empty()) {
        return link_local && source_found && is_link_local_v6(source->to_v6().to_bytes());
    }
    return f.physical_match && !f.via_virtual;
}

}  // namespace

bool is_verified_physical_lan_peer(const ip::address& peer) {
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
        return is_verified_physical_lan_peer(ip::address(ip::make_address_v4(ip::v4_mapped, peer.to_v6())));
    }
    if (peer.is_loopback()) return true;
    return peer.is_v4() ? verify_v4(peer.to_v4()) : verify_v6(peer.to_v6());
}

}  // namespace quorvi::wan
