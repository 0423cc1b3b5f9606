/*
 * Answers two questions about this machine's network from a freshly read interface list: whether a
 * peer shares a subnet with a hardware interface, and whether there is an IPv6 address fit for
 * direct use. Both walk the list, skip interfaces that are down or loopback, and convert the raw
 * addresses before judging them. The list is owned by a smart pointer for the length of the walk.
 */
#include "core/wan/LocalInterfaces.hpp"

#include "core/wan/IpAddressClass.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace quorvi::wan {

namespace asio = boost::asio;

namespace {

// Frees the whole list at once, so no entry, name or address pointer taken from it may outlive the
// owner.
struct IfaddrsDeleter {
    void operator()(ifaddrs* list) const noexcept { freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

IfaddrsList read_interfaces() {
    ifaddrs* list = nullptr;
    // A null list makes the callers' loops run zero times, so a failed read makes both public
    // functions return false.
    if (getifaddrs(&list) != 0) return nullptr;
    return IfaddrsList(list);
}

// Linux links every interface backed by hardware to its device; virtual ones (bridges, veth,
// tunnels, VPNs) have none.
bool is_physical_interface(const char* name) {
    // The name becomes one path component. A slash would lead elsewhere, and a name starting with
    // one would replace the base path altogether.
    if (name == nullptr || std::strchr(name, '/') != nullptr) return false;
    std::error_code ec;
    // With the error code passed in, a failed lookup does not throw and counts as not physical.
    return std::filesystem::exists(std::filesystem::path("/sys/class/net") / name / "device", ec);
}

// The IPv6 scope id is kept here, but the subnet test compares only address bytes, so it does not
// affect a match.
std::optional<asio::ip::address> to_address(const sockaddr* sa) {
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
        return asio::ip::address_v6(bytes, in6->sin6_scope_id);
    }
    return std::nullopt;
}

template <typename Bytes>
bool same_subnet(const Bytes& a, const Bytes& b, const Bytes& mask) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i] & mask[i]) != (b[i] & mask[i])) return false;
    }
    return true;
}

bool in_subnet(const asio::ip::address& ip, const asio::ip::address& local, const asio::ip::address& mask) {
    if (ip.is_v4() && local.is_v4() && mask.is_v4()) {
        return same_subnet(ip.to_v4().to_bytes(), local.to_v4().to_bytes(), mask.to_v4().to_bytes());
    }
    if (ip.is_v6() && local.is_v6() && mask.is_v6()) {
        return same_subnet(ip.to_v6().to_bytes(), local.to_v6().to_bytes(), mask.to_v6().to_bytes());
    }
    return false;
}

}  // namespace

bool is_verified_physical_lan_peer(const asio::ip::address& ip) {
    asio::ip::address peer = ip;
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
        peer = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
    }
    const auto list = read_interfaces();
    for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto local = to_address(it->ifa_addr);
        const auto mask = to_address(it->ifa_netmask);
        // The subnet is tested before the hardware check, which has to query the file system.
        if (!local || !mask || !in_subnet(peer, *local, *mask)) continue;
        // A virtual interface does not end the search, because a later entry may cover the same
        // subnet with hardware behind it.
        if (is_physical_interface(it->ifa_name)) return true;
    }
    return false;
}

// Interfaces need not be physical here, so a tunnel's address can count.
bool has_usable_ipv6() {
    const auto list = read_interfaces();
    for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto local = to_address(it->ifa_addr);
        if (!local || !local->is_v6()) continue;
        const auto v6 = local->to_v6();
        if (v6.is_loopback() || v6.is_link_local() || v6.is_v4_mapped()) continue;
        // Also rejects unique local and documentation addresses: fd12::1 does not count, 2600::1
        // does.
        if (!is_unusable_direct_ip(*local)) return true;
    }
    return false;
}

}  // namespace quorvi::wan
