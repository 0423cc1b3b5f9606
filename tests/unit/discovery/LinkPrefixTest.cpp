// Whether a multicast DNS datagram's source is on the receiving interface's link.

#include "core/discovery/LinkPrefix.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvi::discovery {
namespace {

namespace ip = boost::asio::ip;

TEST(LinkPrefixTest, OnlyNeighboursOfTheLinksPrefixesAndLinkLocalSourcesAreOnLink) {
    const std::vector<LinkPrefix> link{{ip::make_address("192.168.1.20"), 24},
                                       {ip::make_address("10.8.0.5"), 23},
                                       {ip::make_address("fd00:1:2:3::20"), 64}};
    const struct {
        const char* source;
        bool on;
    } cases[] = {
        {"192.168.1.1", true},      {"192.168.1.255", true},  {"192.168.2.1", false},
        {"10.8.1.200", true},       {"10.8.2.1", false},      {"203.0.113.9", false},
        {"169.254.7.7", true},      {"fe80::1", true},        {"fd00:1:2:3::99", true},
        {"fd00:1:2:4::1", false},   {"2001:db8::1", false},   {"0.0.0.0", false},
        {"127.0.0.1", false},       {"::1", false},           {"224.0.0.251", false},
        {"::ffff:192.168.1.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(on_link(ip::make_address(c.source), link), c.on) << c.source;
    }
    // A link without addresses has only link-local neighbours.
    EXPECT_FALSE(on_link(ip::make_address("192.168.1.1"), {}));
    EXPECT_TRUE(on_link(ip::make_address("fe80::2"), {}));
}

}  // namespace
}  // namespace quorvi::discovery
