// The local network environment and address helpers, each node of a namespace topology showing
// one situation: interfaces with VPN-like names, proxy listeners on loopback, private addresses
// on bridges and tunnels.

#include "core/wan/LocalAddresses.hpp"
#include "core/wan/LocalNetEnv.hpp"
#include "core/wan/PhysicalLanPeer.hpp"

#include "tests/net/support/NetTopology.hpp"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::wan {
namespace {

namespace ip = boost::asio::ip;

// Each test builds only the nodes it looks at.
constexpr const char* kTunnels = R"({"nodes": {
  "tunfirst": {"links": {"utun3": ["10.66.0.2/24"], "en0": ["198.18.0.1/24"]}},
  "tunlast":  {"links": {"en0": ["198.18.0.2/24"], "utun3": ["10.66.0.3/24"]}},
  "vpnsix":   {"links": {"utun4": ["10.67.0.2/24", "2001:470:1::2/64"], "wg0": ["fdfe:dcba:9876::2/64"]}}
}})";
constexpr const char* kPlain = R"({"nodes": {
  "plain":    {"links": {"lan": ["10.68.0.2/24", "2001:470:2::2/64"]}}
}})";
constexpr const char* kPhysical = R"({"nodes": {
  "phys":     {"links": {"en0": ["192.168.1.5/24", "fd55::5/64"]}},
  "virt":     {"links": {"utun3": ["192.168.1.6/24", "fd55::6/64"]}}
}})";
constexpr const char* kPrivate = R"({"nodes": {
  "multi":    {"links": {"bridge100": ["192.168.1.9/24"], "docker0": ["172.17.0.1/16"],
                         "lan": ["10.20.0.2/24"], "pub": ["100.64.5.2/24"]},
               "routes": ["default via 10.20.0.1"]},
  "public":   {"links": {"pub": ["100.64.5.3/24"]}}
}})";

// Clears the proxy variables for a test and puts them back afterwards.
class ProxyEnvironment {
public:
    ProxyEnvironment() {
        for (const char* name : kNames) {
            if (const char* v = std::getenv(name)) saved_[name] = v;
            ::unsetenv(name);
        }
    }
    ~ProxyEnvironment() {
        for (const char* name : kNames) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr std::array<const char*, 6> kNames = {
        "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"};
    std::map<std::string, std::string> saved_;
};

// A TCP listener on 127.0.0.1:port in the calling thread's namespace.
class LoopbackListener {
public:
    explicit LoopbackListener(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    }
    ~LoopbackListener() { ::close(fd_); }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

class LocalNetworkNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    }
    void build(const char* spec) { topology.emplace(spec); }
    LocalNetEnvSnapshot env_in(const char* node) {
        nettest::NetnsScope in(topology->ns(node));
        return detect_local_network_env();
    }
    bool physical_in(const char* node, const char* peer) {
        nettest::NetnsScope in(topology->ns(node));
        return is_verified_physical_lan_peer(ip::make_address(peer));
    }

    std::optional<nettest::NetTopology> topology;
    ProxyEnvironment proxy_env;
};

TEST_F(LocalNetworkNetTest, BenchmarkRangeAddressNamesTheTunnelWhereverItIsListed) {
    build(kTunnels);
    for (const auto& [node, expected] : {std::pair{"tunfirst", "en0 (198.18.0.1)"},
                                         std::pair{"tunlast", "en0 (198.18.0.2)"}}) {
        const auto env = env_in(node);
        EXPECT_TRUE(env.tun_detected) << node;
        EXPECT_EQ(env.tun_interface, expected) << node;
        EXPECT_FALSE(env.proxy_detected) << node;
        EXPECT_FALSE(env.has_ipv6) << node;
    }
}

TEST_F(LocalNetworkNetTest, GlobalIpv6OnVpnInterfaceDoesNotCount) {
    build(kTunnels);
    const auto env = env_in("vpnsix");
    EXPECT_FALSE(env.has_ipv6);
    EXPECT_TRUE(env.tun_detected);
    // The first VPN-like IPv4 address is kept; the tunnel-range IPv6 address comes later.
    EXPECT_EQ(env.tun_interface, "utun4 (10.67.0.2)");
}

TEST_F(LocalNetworkNetTest, LocalProxyPortAndGlobalIpv6) {
    build(kPlain);
    nettest::NetnsScope in(topology->ns("plain"));
    EXPECT_EQ(detect_local_network_env(), (LocalNetEnvSnapshot{"", "", true, false, false}));
    {
        LoopbackListener clash(7890);
        ASSERT_TRUE(clash.ok());
        const auto env = detect_local_network_env();
        EXPECT_TRUE(env.proxy_detected);
        EXPECT_EQ(env.proxy_detail, "Clash / Mihomo (127.0.0.1:7890)");
        EXPECT_TRUE(env.has_ipv6);
        EXPECT_FALSE(env.tun_detected);
        // A port earlier in the probe order wins.
        LoopbackListener verge(7897);
        ASSERT_TRUE(verge.ok());
        EXPECT_EQ(detect_local_network_env().proxy_detail, "Clash Verge / Mihomo (127.0.0.1:7897)");
    }
}

TEST_F(LocalNetworkNetTest, ProxyVariablesComeBeforePortsInTheirOrder) {
    build(kPlain);
    nettest::NetnsScope in(topology->ns("plain"));
    LoopbackListener clash(7890);
    ASSERT_TRUE(clash.ok());
    ::setenv("HTTPS_PROXY", "  \t ", 1);
    ::setenv("http_proxy", " http://alice:hunter2@10.68.0.1:3128 ", 1);
    auto env = detect_local_network_env();
    EXPECT_TRUE(env.proxy_detected);
    EXPECT_EQ(env.proxy_detail, "http_proxy=http://alice:****@10.68.0.1:3128");
    ::setenv("ALL_PROXY", "\xff\xfe", 1);  // not Unicode: counts as unset
    EXPECT_EQ(detect_local_network_env().proxy_detail, "http_proxy=http://alice:****@10.68.0.1:3128");
    ::setenv("all_proxy", "socks5://10.68.0.1:1080", 1);
    EXPECT_EQ(detect_local_network_env().proxy_detail, "all_proxy=socks5://10.68.0.1:1080");
}

TEST_F(LocalNetworkNetTest, PhysicalLanPeerNeedsAPhysicalInterfaceOnThePeersSubnet) {
    build(kPhysical);
    struct Case {
        const char* node;
        const char* peer;
        bool expected;
    };
    const Case cases[] = {
        {"phys", "192.168.1.20", true},
        {"phys", "::ffff:192.168.1.20", true},
        {"phys", "fd55::9", true},
        {"phys", "127.0.0.1", true},
        {"phys", "::1", true},
        {"phys", "192.168.7.7", false},  // private, but no interface on its subnet
        {"phys", "100.64.0.2", false},
        {"phys", "8.8.8.8", false},
        {"phys", "2001:470::1", false},
        {"phys", "fd7a:115c:a1e0::1", false},
        {"virt", "192.168.1.20", false},
        {"virt", "fd55::9", false},
        {"virt", "127.0.0.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(physical_in(c.node, c.peer), c.expected) << c.node << " " << c.peer;
}

TEST_F(LocalNetworkNetTest, LocalPrivateIpv4sProbesFirstThenInterfacesThenTunnelsAndBridges) {
    build(kPrivate);
    std::vector<ip::address_v4> multi;
    {
        nettest::NetnsScope in(topology->ns("multi"));
        multi = local_private_ipv4s();
    }
    // 192.168.1.9 sits on bridge100 but is found by the first route probe; 10.20.0.2 by the
    // others; docker0's address comes last; 100.64.5.2 is not private.
    const std::vector<ip::address_v4> expected = {ip::make_address_v4("192.168.1.9"),
                                                  ip::make_address_v4("10.20.0.2"),
                                                  ip::make_address_v4("172.17.0.1")};
    EXPECT_EQ(multi, expected);
    nettest::NetnsScope in(topology->ns("public"));
    EXPECT_TRUE(local_private_ipv4s().empty());
}

}  // namespace
}  // namespace quorvi::wan
