#include "core/wan/IpAddressClass.hpp"
#include "core/wan/InterfaceName.hpp"
#include "core/wan/LocalNetEnv.hpp"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvi::wan {
namespace {

TEST(AddrPriorityTest, RanksAddressesForDirectUse) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"2606:4700::1111", 0}, {"2a00:1450::1", 0}, {"3fff::1", 0},
        {"8.8.8.8", 1}, {"1.0.0.1", 1}, {"223.255.255.254", 1},
        {"10.1.2.3", 2}, {"172.16.0.1", 2}, {"192.168.1.1", 2},
        {"100.64.0.1", 3}, {"100.127.255.255", 3}, {"::ffff:8.8.8.8", 3}, {"64:ff9b::808:808", 3},
        {"2002:c000:204::1", 3}, {"2001:0:4136:e378::1", 3}, {"4000::1", 3},
        {"127.0.0.1", 4}, {"169.254.3.4", 4}, {"0.0.0.0", 4}, {"224.0.0.251", 4}, {"192.0.2.1", 4},
        {"198.18.0.1", 4}, {"::", 4}, {"::1", 4}, {"fe80::1", 4}, {"fd00::1", 4}, {"ff02::fb", 4},
        {"2001:db8::1", 4}, {"::ffff:192.0.2.1", 4}, {"100::5", 4},
    };
    for (const auto& [ip, rank] : cases) {
        EXPECT_EQ(addr_priority(boost::asio::ip::make_address(ip)), rank) << ip;
    }
}

TEST(InterfaceNameTest, VirtualOrVpnNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"  UTUN0 ", true}, {"utun3", true}, {"wg0", true}, {"tun0", true}, {"tap1", true},
        {"ts0", true}, {"ts1", false}, {"veth1234", true}, {"docker0", true}, {"virbr0", true},
        {"vboxnet0", true}, {"ppp0", true}, {"zt12345", true}, {"MyWireGuard", true},
        {"tailscale0", true}, {"clash-tun", true}, {"sing-box", true}, {"\tSurge\n", true},
        {"en0", false}, {"eth0", false}, {"bridge100", false}, {"bridge0", false}, {"awdl0", false},
        {"llw0", false}, {"", false}, {"   ", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(is_virtual_or_vpn_iface_name(name), expected) << '"' << name << '"';
    }
}

TEST(InterfaceNameTest, ThreeListsServeThreePurposes) {
    // bridge and veth names put addresses last, but only veth is virtual and neither is VPN-like.
    EXPECT_TRUE(is_listed_last_iface_name("bridge100"));
    EXPECT_FALSE(is_virtual_or_vpn_iface_name("bridge100"));
    EXPECT_TRUE(is_listed_last_iface_name("VETH0"));
    EXPECT_FALSE(is_vpn_like_iface_name("veth0"));
    // The listed-last test does not trim.
    EXPECT_FALSE(is_listed_last_iface_name(" utun3"));
    EXPECT_TRUE(is_vpn_like_iface_name(" utun3"));
    // ts0 and zerotier are virtual but not VPN-like for diagnosis.
    EXPECT_FALSE(is_vpn_like_iface_name("ts0"));
    EXPECT_FALSE(is_vpn_like_iface_name("zt0"));
    EXPECT_TRUE(is_vpn_like_iface_name("Mihomo"));
}

TEST(ProxyDetailTest, PasswordIsMasked) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://user:secret@10.0.0.1:3128", "http://user:****@10.0.0.1:3128"},
        {"socks5://u:p@ss@proxy:1080/path", "socks5://u:****@proxy:1080/path"},
        {"user:pw@proxy:8080", "user:****@proxy:8080"},
        {"http://user@proxy:8080", "http://user@proxy:8080"},
        {"http://user:@proxy:8080", "http://user:@proxy:8080"},
        {"http://proxy:8080/a@b:c", "http://proxy:8080/a@b:c"},
        {"127.0.0.1:7890", "127.0.0.1:7890"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_proxy_password(in), out) << in;
}

}  // namespace
}  // namespace quorvi::wan
