// The rules of the STUN NAT probe that need no network: how answers make an outcome, the NAT
// label of an outcome, and the server list of the environment.

#include "core/wan/StunProbe.hpp"
#include "tests/support/ParamName.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quorvi::wan {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;

udp::endpoint ep(const char* ip, std::uint16_t port) { return {make_address(ip), port}; }

// `mapped` holds the servers' answers in order, `bound` the local port in use and `requested` the
// port the caller asked for, 0 for any. `expected` is compared by position, so the order of the
// addresses is part of the rule.
struct OutcomeCase {
    std::string name;
    std::vector<udp::endpoint> mapped;
    std::uint16_t bound;
    std::uint16_t requested;
    std::vector<udp::endpoint> expected;
    bool symmetric;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class StunOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(StunOutcomeTest, BuildsExternalAddresses) {
    const auto& c = GetParam();
    // The bound port has to come back unchanged in each case, also when no server answered.
    const auto outcome = stun_outcome_from_answers(c.mapped, c.bound, c.requested);
    EXPECT_EQ(outcome.external_addrs, c.expected);
    EXPECT_EQ(outcome.symmetric_nat, c.symmetric);
    EXPECT_EQ(outcome.bound_v4_port, c.bound);
}

// Distinct mappings come first, in answer order; more than one means a symmetric NAT. Then, if a
// port was requested, follows the first address with the bound port. Last comes a predicted port,
// the last one plus the step between the two: 40010 then 40008 gives 40006. A step of three gives
// no prediction, nor do answers with different addresses. Predictions of 1023 and 65535 are
// dropped, 1024 and 65534 kept, and an endpoint already listed is not added again.
INSTANTIATE_TEST_SUITE_P(
    Cases, StunOutcomeTest,
    ::testing::ValuesIn(std::vector<OutcomeCase>{
        {"no_answer", {}, 5000, 5000, {}, false},
        {"one_answer", {ep("100.64.7.9", 40001)}, 5000, 5000, {ep("100.64.7.9", 40001)}, false},
        {"same_mapping_twice", {ep("100.64.7.9", 40001), ep("100.64.7.9", 40001)}, 5000, 5000,
         {ep("100.64.7.9", 40001)}, false},
        {"step_one_requested_port",
         {ep("100.64.7.9", 40001), ep("100.64.7.9", 40002)}, 5000, 5000,
         {ep("100.64.7.9", 40001), ep("100.64.7.9", 40002), ep("100.64.7.9", 5000), ep("100.64.7.9", 40003)}, true},
        {"step_one_any_port",
         {ep("100.64.7.9", 40001), ep("100.64.7.9", 40002)}, 5000, 0,
         {ep("100.64.7.9", 40001), ep("100.64.7.9", 40002), ep("100.64.7.9", 40003)}, true},
        {"bound_port_is_the_fallback_port",
         {ep("100.64.7.9", 40001), ep("100.64.7.9", 40002)}, 6000, 5000,
         {ep("100.64.7.9", 40001), ep("100.64.7.9", 40002), ep("100.64.7.9", 6000), ep("100.64.7.9", 40003)}, true},
        {"step_minus_two",
         {ep("100.64.7.9", 40010), ep("100.64.7.9", 40008)}, 5000, 0,
         {ep("100.64.7.9", 40010), ep("100.64.7.9", 40008), ep("100.64.7.9", 40006)}, true},
        {"step_three_no_prediction",
         {ep("100.64.7.9", 40001), ep("100.64.7.9", 40004)}, 5000, 0,
         {ep("100.64.7.9", 40001), ep("100.64.7.9", 40004)}, true},
        {"different_addresses_no_prediction",
         {ep("100.64.7.9", 40001), ep("100.64.7.10", 40002)}, 5000, 5000,
         {ep("100.64.7.9", 40001), ep("100.64.7.10", 40002), ep("100.64.7.9", 5000)}, true},
        {"bound_port_already_listed",
         {ep("100.64.7.9", 5000), ep("100.64.7.9", 5001)}, 5000, 5000,
         {ep("100.64.7.9", 5000), ep("100.64.7.9", 5001), ep("100.64.7.9", 5002)}, true},
        {"prediction_already_listed",
         {ep("100.64.7.9", 5002), ep("100.64.7.9", 5001)}, 5000, 5000,
         {ep("100.64.7.9", 5002), ep("100.64.7.9", 5001), ep("100.64.7.9", 5000)}, true},
        {"predicted_65535_dropped",
         {ep("100.64.7.9", 65533), ep("100.64.7.9", 65534)}, 5000, 0,
         {ep("100.64.7.9", 65533), ep("100.64.7.9", 65534)}, true},
        {"predicted_65534_kept",
         {ep("100.64.7.9", 65532), ep("100.64.7.9", 65533)}, 5000, 0,
         {ep("100.64.7.9", 65532), ep("100.64.7.9", 65533), ep("100.64.7.9", 65534)}, true},
        {"predicted_1023_dropped",
         {ep("100.64.7.9", 1025), ep("100.64.7.9", 1024)}, 5000, 0,
         {ep("100.64.7.9", 1025), ep("100.64.7.9", 1024)}, true},
        {"predicted_1024_kept",
         {ep("100.64.7.9", 1026), ep("100.64.7.9", 1025)}, 5000, 0,
         {ep("100.64.7.9", 1026), ep("100.64.7.9", 1025), ep("100.64.7.9", 1024)}, true},
        {"ipv6_and_ipv4_mapping",
         {ep("2a00:1450::1", 40001), ep("100.64.7.9", 40002)}, 5000, 0,
         {ep("2a00:1450::1", 40001), ep("100.64.7.9", 40002)}, true},
    }),
    quorvi::test::CaseName{});

TEST(NatLabelTest, FollowsTheOutcome) {
    // The first two outcomes differ in the flag alone, so with an address present the flag decides
    // the label.
    EXPECT_EQ(nat_label(StunProbeOutcome{{ep("100.64.7.9", 1)}, 5000, true}), "symmetric");
    EXPECT_EQ(nat_label(StunProbeOutcome{{ep("100.64.7.9", 1)}, 5000, false}), "cone");
    // A port was bound but no address came back, which is a different result from the
    // default-built outcome on the next line.
    EXPECT_EQ(nat_label(StunProbeOutcome{{}, 5000, false}), "udp_blocked");
    EXPECT_EQ(nat_label(StunProbeOutcome{}), "unknown");
    // No outcome at all gives no label, which callers can tell apart from the label "unknown".
    EXPECT_EQ(nat_label(std::optional<StunProbeOutcome>()), std::nullopt);
    EXPECT_EQ(nat_label(std::optional<StunProbeOutcome>(StunProbeOutcome{})), "unknown");
}

// The second list puts its one good entry last, so the parser has to go on after each bad one:
// ports 0 and 65536, a port that is no number or is missing, an empty host, an unclosed bracket
// and text straight after a bracket.
TEST(StunServerListTest, ParsesEntries) {
    // An entry without a port gets 3478. Brackets set an IPv6 address apart from its port; without
    // them fe80::1 is taken whole, not as a host with port 1. Spaces around entries and the empty
    // entry between two commas are dropped.
    const std::vector<StunServer> expected = {
        {"stun.test", 3478}, {"100.64.1.2", 3479}, {"::1", 3478}, {"2001:4860::1", 19302}, {"fe80::1", 3478}};
    EXPECT_EQ(parse_stun_server_list(" stun.test, 100.64.1.2:3479,[::1],,[2001:4860::1]:19302 ,fe80::1"), expected);
    // Malformed entries are skipped.
    EXPECT_EQ(parse_stun_server_list("a:0,b:65536,c:x,:3478,[::1,[::1]x,d:,e:3478"),
              (std::vector<StunServer>{{"e", 3478}}));
    EXPECT_TRUE(parse_stun_server_list("").empty());
}

TEST(StunServerListTest, EnvironmentReplacesTheBuiltInList) {
    const char* set = std::getenv("QUORVI_STUN_SERVERS");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv calls below.
    const std::optional<std::string> before = set ? std::optional<std::string>(set) : std::nullopt;
    setenv("QUORVI_STUN_SERVERS", "", 1);
    EXPECT_TRUE(stun_servers().empty());
    setenv("QUORVI_STUN_SERVERS", "100.64.9.1:3478", 1);
    EXPECT_EQ(stun_servers(), (std::vector<StunServer>{{"100.64.9.1", 3478}}));
    // The built-in list applies when the variable is not set at all. The count below has to change
    // along with that list.
    unsetenv("QUORVI_STUN_SERVERS");
    EXPECT_EQ(stun_servers().size(), 4u);
    // The environment is shared by the whole process, so later tests would see a changed value. If
    // the variable was unset before, the unsetenv above has already restored that. The EXPECT
    // checks do not end the test, so a failed one still reaches this line.
    if (before) setenv("QUORVI_STUN_SERVERS", before->c_str(), 1);
}

}  // namespace
}  // namespace quorvi::wan
