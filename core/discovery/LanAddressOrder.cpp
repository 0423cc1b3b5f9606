/*
 * Ranks addresses by how likely they are to be reachable from this machine's networks, then sorts
 * by rank and text. The rank depends on the caller's list of local addresses: with an empty list
 * no address gets rank 0.
 */
#include "core/discovery/LanAddressOrder.hpp"

#include "core/wan/IpAddressClass.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace quorvi::discovery {

using wan::in_ipv4_prefix;
using wan::ipv4;

std::uint8_t lan_addr_rank(const boost::asio::ip::address& ip, const std::vector<boost::asio::ip::address_v4>& local) {
    if (ip.is_v6()) {
        const auto b = ip.to_v6().to_bytes();
        // fe80::/10 is link-local: the first byte and the top two bits of the second decide.
        return (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) ? 7 : 5;
    }
    const std::uint32_t a = ip.to_v4().to_uint();
    // Has to come before the general cases, or these ranges would not get their late rank.
    if (in_ipv4_prefix(a, ipv4(198, 18, 0, 0), 15) || in_ipv4_prefix(a, ipv4(169, 254, 0, 0), 16)) return 6;
    if (wan::is_private_ipv4(a)) {
        const bool same_net = std::any_of(local.begin(), local.end(),
                                          [&](const auto& l) { return (l.to_uint() >> 8) == (a >> 8); });
        if (same_net) return 0;
        if (in_ipv4_prefix(a, ipv4(192, 168, 0, 0), 16)) return 1;
        if (in_ipv4_prefix(a, ipv4(10, 0, 0, 0), 8)) return 2;
        return 3;
    }
    return 4;
}

void prioritize_lan_addresses(std::vector<boost::asio::ip::address>& addresses,
                              const std::vector<boost::asio::ip::address_v4>& local) {
    std::vector<std::pair<std::uint8_t, std::string>> keys;
    std::vector<std::size_t> order(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        keys.emplace_back(lan_addr_rank(addresses[i], local), addresses[i].to_string());
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
    std::vector<boost::asio::ip::address> sorted;
    sorted.reserve(addresses.size());
    for (const std::size_t i : order) sorted.push_back(addresses[i]);
    addresses = std::move(sorted);
}

}  // namespace quorvi::discovery
