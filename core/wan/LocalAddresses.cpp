/*
 * Collects private IPv4 addresses in order of preference: first the sources the routing table
 * picks, then those found on the interfaces. Names that is_listed_last_iface_name recognizes are
 * held back in a second list and appended at the end. The position in the result is its meaning,
 * so an address keeps the first place it gets.
 */
#include "core/wan/LocalAddresses.hpp"

#include "core/wan/InterfaceAddresses.hpp"
#include "core/wan/InterfaceName.hpp"
#include "core/wan/IpAddressClass.hpp"

#include <algorithm>
#include <array>

namespace quorvi::wan {
namespace {

namespace ip = boost::asio::ip;

bool eligible(const ip::address_v4& a) {
    return is_private_ipv4(a.to_uint()) && !is_unusable_direct_ip(ip::address(a));
}

void add_once(std::vector<ip::address_v4>& list, const ip::address_v4& a) {
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
}

}  // namespace

std::vector<ip::address_v4> local_private_ipv4s() {
    struct Target {
        ip::address_v4 address;
        unsigned short port;
    };
    // The last target is a public resolver (Cloudflare's); connecting a UDP socket sends nothing.
    static const std::array<Target, 4> kTargets = {{
        {ip::make_address_v4("192.168.1.1"), 80},
        {ip::make_address_v4("10.0.0.1"), 80},
        {ip::make_address_v4("172.16.0.1"), 80},
        {ip::make_address_v4("1.1.1.1"), 53},
    }};
    std::vector<ip::address_v4> out;
    for (const auto& t : kTargets) {
        const auto source = route_source_address(ip::address(t.address), t.port);
        // A target without a route adds nothing, and neither does a source that is not private,
        // such as a public address used towards the resolver.
        if (source && source->is_v4() && eligible(source->to_v4())) add_once(out, source->to_v4());
    }
    const auto interfaces = list_interface_addresses();
    if (!interfaces) return out;
    std::vector<ip::address_v4> last;
    for (const auto& entry : *interfaces) {
        if (!entry.address.is_v4()) continue;
        const ip::address_v4 a = entry.address.to_v4();
        if ((a.to_uint() >> 24) == 127 || !eligible(a)) continue;
        // Tested before the name, so an address the routing table chose keeps its early place even
        // on a tunnel.
        if (std::find(out.begin(), out.end(), a) != out.end()) continue;
        if (is_listed_last_iface_name(entry.name)) {
            add_once(last, a);
        } else {
            out.push_back(a);
        }
    }
    // The duplicate check is needed again: an address seen on docker0 and later on eth0 is in both
    // lists.
    for (const auto& a : last) add_once(out, a);
    return out;
}

}  // namespace quorvi::wan
