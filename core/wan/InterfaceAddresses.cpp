/*
 * Gets addresses from the system in two ways: by walking the getifaddrs list, and by connecting a
 * UDP socket and reading which local address the kernel gave it. Both pass through from_sockaddr,
 * which turns a raw socket address into an Asio one. prefix_length works on the netmasks the walk
 * yields. Nothing is cached, so each call sees the current state.
 */
#include "core/wan/InterfaceAddresses.hpp"

#include <array>
#include <bit>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::wan {
namespace {

namespace ip = boost::asio::ip;

// Yields nothing for a null pointer or another family, which is how a missing netmask shows up.
// The structure is copied out instead of being read through a cast pointer, which avoids alignment
// and aliasing trouble. An IPv6 scope id is dropped, so fe80::1 on interface 2 becomes plain
// fe80::1.
std::optional<ip::address> from_sockaddr(const sockaddr* sa, int family) {
    if (sa == nullptr || sa->sa_family != family) return std::nullopt;
    if (family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, sa, sizeof in);
        return ip::address_v4(ntohl(in.sin_addr.s_addr));
    }
    sockaddr_in6 in6{};
    std::memcpy(&in6, sa, sizeof in6);
    ip::address_v6::bytes_type bytes{};
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return ip::address_v6(bytes);
}

// Owns a socket descriptor so that every early return closes it. Copying is disabled because two
// owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<std::vector<InterfaceAddress>> list_interface_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // getifaddrs may list an interface without an address; the family is read through this
        // pointer next.
        if (i->ifa_addr == nullptr) continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        InterfaceAddress entry;
        entry.name = i->ifa_name != nullptr ? i->ifa_name : "";
        entry.index = i->ifa_name != nullptr ? ::if_nametoindex(i->ifa_name) : 0;
        entry.flags = i->ifa_flags;
        // The optional holds a value here, since the address is not null and its own family was
        // passed.
        entry.address = *from_sockaddr(i->ifa_addr, family);
        const auto mask = from_sockaddr(i->ifa_netmask, family);
        entry.netmask = mask ? *mask
                             : (family == AF_INET ? ip::address(ip::address_v4()) : ip::address(ip::address_v6()));
        out.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return out;
}

unsigned prefix_length(const ip::address& netmask) {
    if (netmask.is_v4()) return static_cast<unsigned>(std::countl_one(netmask.to_v4().to_uint()));
    unsigned n = 0;
    for (const std::uint8_t b : netmask.to_v6().to_bytes()) {
        const auto ones = static_cast<unsigned>(std::countl_one(b));
        n += ones;
        // The first byte that is not all ones ends the prefix; later bytes must not add to it.
        // ffff:ffff:ffff:fff0:: gives seven full bytes and four bits, so 60.
        if (ones < 8) break;
    }
    return n;
}

std::optional<ip::address> route_source_address(const ip::address& destination, unsigned short port) {
    const int family = destination.is_v4() ? AF_INET : AF_INET6;
    const Fd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::nullopt;
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto* l = reinterpret_cast<sockaddr_in*>(&local);
        l->sin_family = AF_INET;
        auto* r = reinterpret_cast<sockaddr_in*>(&remote);
        r->sin_family = AF_INET;
        r->sin_port = htons(port);
        r->sin_addr.s_addr = htonl(destination.to_v4().to_uint());
        len = sizeof(sockaddr_in);
    } else {
        auto* l = reinterpret_cast<sockaddr_in6*>(&local);
        l->sin6_family = AF_INET6;
        auto* r = reinterpret_cast<sockaddr_in6*>(&remote);
        r->sin6_family = AF_INET6;
        r->sin6_port = htons(port);
        const auto bytes = destination.to_v6().to_bytes();
        std::memcpy(&r->sin6_addr, bytes.data(), bytes.size());
        len = sizeof(sockaddr_in6);
    }
    // Apart from the family the local address is all zero, which means the wildcard address and a
    // port of the kernel's choice.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), len) != 0) return std::nullopt;
    // Connecting a datagram socket sets its peer and makes the kernel look up the route, which
    // fixes the source address that getsockname then reads. Without a route this fails and the
    // result is empty.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), len) != 0) return std::nullopt;
    sockaddr_storage got{};
    socklen_t got_len = sizeof got;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&got), &got_len) != 0) return std::nullopt;
    return from_sockaddr(reinterpret_cast<const sockaddr*>(&got), family);
}

}  // namespace quorvi::wan
