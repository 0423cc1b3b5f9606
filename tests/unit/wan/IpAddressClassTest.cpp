#include "core/wan/IpAddressClass.hpp"
#include "tests/support/ParamName.hpp"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::wan {
namespace {

struct ClassCase {
    std::string ip;
    bool lan_or_private;
    bool unusable;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.ip; }

class IpAddressClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(IpAddressClassTest, ClassifiesAddress) {
    const auto& c = GetParam();
    const auto ip = boost::asio::ip::make_address(c.ip);
    EXPECT_EQ(is_lan_or_private_ip(ip), c.lan_or_private) << c.ip;
    EXPECT_EQ(is_unusable_direct_ip(ip), c.unusable) << c.ip;
}

const std::vector<ClassCase> kCases = {
    // Private and loopback IPv4: LAN, usable.
    {"10.0.0.0", true, false},
    {"10.255.255.255", true, false},
    {"127.0.0.1", true, false},
    {"127.255.0.9", true, false},
    {"172.16.0.1", true, false},
    {"172.31.255.255", true, false},
    {"172.15.255.255", false, false},
    {"172.32.0.1", false, false},
    {"192.168.1.1", true, false},
    {"192.169.0.1", false, false},
    // Link-local IPv4: LAN but never a direct address.
    {"169.254.0.1", true, true},
    {"169.253.255.255", false, false},
    // Benchmarking range: LAN (tunnel adapters use it) and unusable.
    {"198.18.0.0", true, true},
    {"198.19.0.1", true, true},
    {"198.19.255.1", true, true},
    {"198.20.0.1", false, false},
    {"198.17.255.255", false, false},
    // Shared address space (carrier NAT): neither LAN nor unusable.
    {"100.64.0.1", false, false},
    {"100.64.1.1", false, false},
    {"100.127.255.254", false, false},
    // Public.
    {"8.8.8.8", false, false},
    {"1.2.3.4", false, false},
    // This network, multicast, reserved, broadcast.
    {"0.0.0.0", false, true},
    {"0.1.2.3", false, true},
    {"1.0.0.0", false, false},
    {"223.255.255.255", false, false},
    {"224.0.0.0", false, true},
    {"224.0.0.251", false, true},
    {"240.0.0.1", false, true},
    {"255.255.255.255", false, true},
    // Documentation ranges.
    {"192.0.2.1", false, true},
    {"192.0.3.1", false, false},
    {"198.51.100.7", false, true},
    {"203.0.113.7", false, true},
    {"203.0.114.7", false, false},
    // IPv6.
    {"::1", true, false},
    {"::", false, true},
    {"fe80::1", true, true},
    {"febf:ffff::1", true, true},
    {"fec0::1", false, false},
    {"fc00::1", true, true},
    {"fd00::1", true, true},
    {"fd12::1", true, true},
    {"fe00::1", false, false},
    {"ff02::fb", false, true},
    {"ff00::", false, true},
    {"2001:db8::1", false, true},
    {"2001:db9::1", false, false},
    {"100::1", false, true},
    {"100:0:0:1::1", false, false},
    {"2606:4700::1111", false, false},
    {"2a00:1450:4001:80b::200e", false, false},
    // IPv4-mapped addresses follow their IPv4 part.
    {"::ffff:192.168.1.1", true, false},
    {"::ffff:127.0.0.1", true, false},
    {"::ffff:100.64.0.1", false, false},
    {"::ffff:192.0.2.1", false, true},
    {"::ffff:224.0.0.1", false, true},
    {"::ffff:8.8.8.8", false, false},
    {"::ffff:0.0.0.0", false, true},
};

// A case is named after its family and address, an IPv6 run of zero groups written as one zero:
// "v4_10_0_0_1", "v6_0_1" for ::1, "v6_0_ffff_192_168_1_1" for ::ffff:192.168.1.1.
std::string case_name(const ::testing::TestParamInfo<ClassCase>& info) {
    std::string text = info.param.ip;
    if (const auto zeros = text.find("::"); zeros != std::string::npos) text.replace(zeros, 2, ":0:");
    return quorvi::test::param_name((boost::asio::ip::make_address(info.param.ip).is_v4() ? "v4 " : "v6 ") + text);
}

INSTANTIATE_TEST_SUITE_P(Table, IpAddressClassTest, ::testing::ValuesIn(kCases), case_name);

}  // namespace
}  // namespace quorvi::wan
