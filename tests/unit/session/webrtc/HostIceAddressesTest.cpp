// The host's global IPv6 addresses for ICE, read in network namespaces of the test's own: one end
// of a veth pair holds the addresses (3fff::/20 is documentation space the classifier takes as
// global, so it stands in for a real global prefix) and the route to a gateway with a fixed
// link-layer address, so that a datagram towards the resolvers would go out on it at once; a
// packet socket on that interface sees every datagram that leaves.

#include "core/session/webrtc/IceSockets.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::session {
namespace {

using boost::asio::ip::address_v6;
using boost::asio::ip::make_address_v6;

// Reads the IPv6 datagrams one interface sends and receives.
class Ipv6Sniffer {
public:
    // All protocols: only such a socket is handed the packets the interface sends.
    explicit Ipv6Sniffer(const char* iface) : fd_(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL))) {
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = static_cast<int>(::if_nametoindex(iface));
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }
    }
    ~Ipv6Sniffer() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // The UDP destination ports of the datagrams read until one to `marker_port` came (true) or
    // two seconds passed (false).
    bool read_until(std::uint16_t marker_port, std::vector<std::uint16_t>& ports) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::uint8_t packet[2048];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 50);
            for (;;) {
                sockaddr_ll from{};
                socklen_t length = sizeof from;
                const auto n = ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n < 0) break;
                if (from.sll_protocol != htons(ETH_P_IPV6) || n < 48 || packet[6] != IPPROTO_UDP) continue;
                const auto port = static_cast<std::uint16_t>(packet[42] << 8 | packet[43]);
                if (port == marker_port) return true;
                ports.push_back(port);
            }
        }
        return false;
    }

private:
    int fd_;
};

// Sends one UDP datagram from fd00:9::9 to the gateway's port `port`: a marker for the sniffer.
void send_marker(std::uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, "fd00:9::9", &from.sin6_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    ::inet_pton(AF_INET6, "3fff:1::1", &to.sin6_addr);
    ::sendto(fd, "m", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

struct Observation {
    std::string skipped;  // why the namespace could not be made, else empty
    std::vector<address_v6> found;
    bool markers_seen = false;
    std::vector<std::uint16_t> leaked_ports;  // datagrams seen between the markers
};

// Runs local_global_ipv6s on a thread of its own inside a fresh network namespace (the namespace
// belongs to that thread and goes with it), after `setup` commands for `ip`. Interface q0 holds
// the addresses, the markers' source fd00:9::9 (never offered) and the route to the gateway
// 3fff:1::1.
Observation observe(const std::vector<std::string>& setup) {
    Observation seen;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            seen.skipped = "cannot create a network namespace (needs root)";
            return;
        }
        std::vector<std::string> commands = {"link set lo up", "link add q0 type veth peer name q1", "link set q1 up",
                                             "link set q0 up", "-6 addr add fd00:9::9/128 dev q0 nodad",
                                             "-6 route add 3fff:1::/64 dev q0 metric 2048",
                                             "-6 neigh add 3fff:1::1 lladdr 02:00:00:00:00:01 dev q0 nud permanent"};
        commands.insert(commands.end(), setup.begin(), setup.end());
        for (const auto& command : commands) {
            if (std::system(("ip " + command + " >/dev/null 2>&1").c_str()) != 0) {
                seen.skipped = "ip " + command + " failed";
                return;
            }
        }
        Ipv6Sniffer sniffer("q0");
        if (!sniffer.ok()) {
            seen.skipped = "no packet socket";
            return;
        }
        // A marker before and after: whatever the lookup sent arrives between them.
        std::vector<std::uint16_t> before;
        send_marker(9);
        const bool first = sniffer.read_until(9, before);
        seen.found = local_global_ipv6s();
        send_marker(7);
        seen.markers_seen = first && sniffer.read_until(7, seen.leaked_ports);
    }).join();
    return seen;
}

struct AddressCase {
    std::string name;
    std::vector<std::string> setup;
    std::vector<address_v6> expected;
};

TEST(OfferAcceptanceAddresses, GlobalIpv6sFromTheRouteThenTheInterfacesWithoutSendingAnything) {
    const auto a5 = make_address_v6("3fff:1::5");
    const auto b7 = make_address_v6("3fff:2::7");
    const std::vector<AddressCase> cases = {
        // Either address as the route's source: one of the two orders differs from the interfaces'.
        {"the route's source 3fff:2::7 first, then the other interface address, each once",
         {"-6 addr add 3fff:1::5/64 dev q0 nodad", "-6 addr add 3fff:2::7/64 dev q0 nodad",
          "-6 route add default via 3fff:1::1 dev q0 src 3fff:2::7"},
         {b7, a5}},
        {"the route's source 3fff:1::5 first, then the other interface address, each once",
         {"-6 addr add 3fff:1::5/64 dev q0 nodad", "-6 addr add 3fff:2::7/64 dev q0 nodad",
          "-6 route add default via 3fff:1::1 dev q0 src 3fff:1::5"},
         {a5, b7}},
        {"no route towards the resolvers: the interface addresses",
         {"-6 addr add 3fff:1::5/64 dev q0 nodad"},
         {a5}},
        {"documentation, unique-local and link-local addresses are never offered, also as the route's source",
         {"-6 addr add 2001:db8::5/64 dev q0 nodad", "-6 addr add fd00::5/64 dev q0 nodad",
          "-6 addr add fe80::5/64 dev q0 nodad", "-6 route add default via 3fff:1::1 dev q0 src fd00::5"},
         {}},
        {"no IPv6 address but loopback's and the link-local ones", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seen = observe(c.setup);
        if (!seen.skipped.empty()) GTEST_SKIP() << seen.skipped;
        EXPECT_EQ(seen.found, c.expected);
        ASSERT_TRUE(seen.markers_seen) << "waited for the marker datagrams at the gateway";
        EXPECT_TRUE(seen.leaked_ports.empty()) << "a datagram left, to port " << seen.leaked_ports.front();
    }
}

}  // namespace
}  // namespace quorvi::session
