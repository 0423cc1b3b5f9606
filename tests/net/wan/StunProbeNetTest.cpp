// The STUN NAT probe against coturn in a "public" namespace, from clients behind a cone router
// (plain masquerade) and a symmetric one (masquerade fully-random).

#include "core/wan/StunProbe.hpp"
#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/CoturnServer.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/NetnsResolvConf.hpp"
#include "tests/net/support/PacketCapture.hpp"
#include "tests/net/support/TestRuntime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

namespace quorvi::wan {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr const char* kTopology = R"({"nodes": {
  "stun":   {"links": {"pub": ["100.64.60.2/24", "100.64.60.3/24", "100.64.60.53/24", "100.64.60.54/24"]}},
  "cone":   {"links": {"lan1": ["10.60.1.1/24"], "pub": ["100.64.60.11/24"]},
             "forward": true, "masquerade": {"out": "pub", "mode": ""}},
  "sym":    {"links": {"lan2": ["10.60.2.1/24"], "pub": ["100.64.60.12/24"]},
             "forward": true, "masquerade": {"out": "pub", "mode": "fully-random"}},
  "coneclient": {"links": {"lan1": ["10.60.1.2/24"]}, "routes": ["default via 10.60.1.1"]},
  "symclient":  {"links": {"lan2": ["10.60.2.2/24"]}, "routes": ["default via 10.60.2.1"]}
}})";

const auto kConePublic = make_address("100.64.60.11");
const auto kSymPublic = make_address("100.64.60.12");

class StunProbeNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        topology.emplace(kTopology);
        coturn.emplace(topology->ns("stun"), std::vector<std::string>{"100.64.60.2", "100.64.60.3"});
        setenv("QUORVI_STUN_SERVERS", coturn->server_list().c_str(), 1);
    }

    StunProbeOutcome probe_from(const std::string& node, std::uint16_t port) {
        nettest::TestRuntime rt(topology->ns(node));
        return rt.run(probe_stun_nat_mapping(port));
    }

    std::optional<nettest::NetTopology> topology;
    std::optional<nettest::CoturnServer> coturn;
};

TEST_F(StunProbeNetTest, ConeRouterGivesConeWithTheRoutersAddress) {
    for (const std::uint16_t port : {std::uint16_t{0}, std::uint16_t{41000}}) {
        const auto outcome = probe_from("coneclient", port);
        EXPECT_EQ(nat_label(outcome), "cone") << port;
        if (port != 0) {
            EXPECT_EQ(outcome.bound_v4_port, port);
        }
        // Both servers saw one mapping; the router keeps a source port that is free.
        EXPECT_EQ(outcome.external_addrs, (std::vector<udp::endpoint>{{kConePublic, outcome.bound_v4_port}}));
        EXPECT_FALSE(outcome.symmetric_nat);
    }
}

TEST_F(StunProbeNetTest, FullyRandomRouterGivesSymmetric) {
    for (const std::uint16_t port : {std::uint16_t{0}, std::uint16_t{41001}}) {
        const auto outcome = probe_from("symclient", port);
        EXPECT_EQ(nat_label(outcome), "symmetric") << port;
        ASSERT_GE(outcome.external_addrs.size(), 2u);
        const auto m0 = outcome.external_addrs[0];
        const auto m1 = outcome.external_addrs[1];
        EXPECT_EQ(m0.address(), kSymPublic);
        EXPECT_EQ(m1.address(), kSymPublic);
        EXPECT_NE(m0.port(), m1.port());
        // The bound-port entry only for a requested port; a predicted one only for a step of 1 or 2.
        EXPECT_EQ(outcome, stun_outcome_from_answers({m0, m1}, outcome.bound_v4_port, port));
        if (port != 0) {
            EXPECT_EQ(outcome.bound_v4_port, port);
            EXPECT_NE(std::ranges::find(outcome.external_addrs, udp::endpoint(kSymPublic, port)),
                      outcome.external_addrs.end());
        }
    }
}

TEST_F(StunProbeNetTest, StoppedServersGiveUdpBlockedAfterTheListenDeadline) {
    coturn->stop();
    const auto start = Clock::now();
    const auto outcome = probe_from("coneclient", 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(580));
    EXPECT_EQ(nat_label(outcome), "udp_blocked");
    EXPECT_NE(outcome.bound_v4_port, 0);
    EXPECT_TRUE(outcome.external_addrs.empty());
}

TEST_F(StunProbeNetTest, BusyRequestedPortMovesTheProbeToAnotherPort) {
    nettest::TestRuntime rt(topology->ns("coneclient"));
    std::optional<udp::socket> holder;
    {
        const nettest::NetnsScope inside(topology->ns("coneclient"));
        holder.emplace(rt.executor(), udp::endpoint(asio::ip::address_v4::any(), 0));
    }
    const auto busy = holder->local_endpoint().port();
    const auto outcome = rt.run(probe_stun_nat_mapping(busy));
    EXPECT_NE(outcome.bound_v4_port, busy);
    EXPECT_NE(outcome.bound_v4_port, 0);
    EXPECT_EQ(outcome.external_addrs, (std::vector<udp::endpoint>{{kConePublic, outcome.bound_v4_port}}));
    holder->close();
}

TEST_F(StunProbeNetTest, PrivateMappedAddressIsIgnored) {
    // Seen from inside the router's LAN, the server reports the client's private address.
    nettest::CoturnServer lan_server(topology->ns("cone"), {"10.60.1.1"});
    setenv("QUORVI_STUN_SERVERS", ("10.60.1.1:3478," + coturn->server_list()).c_str(), 1);
    const auto outcome = probe_from("coneclient", 0);
    EXPECT_EQ(outcome.external_addrs, (std::vector<udp::endpoint>{{kConePublic, outcome.bound_v4_port}}));
    setenv("QUORVI_STUN_SERVERS", "10.60.1.1:3478", 1);
    EXPECT_EQ(nat_label(probe_from("coneclient", 0)), "udp_blocked");
}

nettest::ChildProcess stun_responder(const std::string& ns, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", std::string(QUORVI_SOURCE_DIR) + "/tests/fixtures/stun/stun_responder.py"});
    return nettest::ChildProcess(ns, std::move(args));
}

TEST_F(StunProbeNetTest, AServerThatAnswersTwiceCountsOnce) {
    auto twice = stun_responder(topology->ns("stun"), {"--listen", "100.64.60.53", "--repeat", "2"});
    ASSERT_TRUE(twice.wait_for_output("listening", std::chrono::seconds(10))) << twice.output();
    setenv("QUORVI_STUN_SERVERS", "100.64.60.53:3478", 1);
    const auto start = Clock::now();
    const auto outcome = probe_from("coneclient", 0);
    // Counted twice, the second copy would have ended the wait at once; counted once, the probe
    // waits out the 95 ms after the first answer.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95));
    EXPECT_EQ(outcome.external_addrs, (std::vector<udp::endpoint>{{kConePublic, outcome.bound_v4_port}}));
}

TEST_F(StunProbeNetTest, NeighbouringMappingsAddThePredictedPort) {
    // Two servers that report 40001 and 40002, as a NAT that counts its ports up would.
    auto first = stun_responder(topology->ns("stun"), {"--listen", "100.64.60.53", "--mapped", "100.64.7.9:40001"});
    auto second = stun_responder(topology->ns("stun"), {"--listen", "100.64.60.54", "--mapped", "100.64.7.9:40002"});
    ASSERT_TRUE(first.wait_for_output("listening", std::chrono::seconds(10))) << first.output();
    ASSERT_TRUE(second.wait_for_output("listening", std::chrono::seconds(10))) << second.output();
    setenv("QUORVI_STUN_SERVERS", "100.64.60.53:3478,100.64.60.54:3478", 1);
    const auto outcome = probe_from("coneclient", 5000);
    const auto ip = make_address("100.64.7.9");
    EXPECT_EQ(outcome.bound_v4_port, 5000);
    EXPECT_EQ(nat_label(outcome), "symmetric");
    // The next port in the step from the first answer to the second; which server answers first is
    // up to the two processes.
    ASSERT_FALSE(outcome.external_addrs.empty());
    if (outcome.external_addrs[0].port() == 40001) {
        EXPECT_EQ(outcome.external_addrs, (std::vector<udp::endpoint>{{ip, 40001}, {ip, 40002}, {ip, 5000}, {ip, 40003}}));
    } else {
        EXPECT_EQ(outcome.external_addrs, (std::vector<udp::endpoint>{{ip, 40002}, {ip, 40001}, {ip, 5000}, {ip, 40000}}));
    }
}

TEST_F(StunProbeNetTest, LookupsOverlapAndTheProbeGoesOnWithoutOneThatNeverAnswers) {
    // The resolver answers nothing until all four names are asked for at once, and never
    // answers one of them; c.stun.test is the same server as a.stun.test.
    nettest::ChildProcess dns(topology->ns("stun"),
                              {"/usr/bin/python3", std::string(QUORVI_SOURCE_DIR) + "/tests/fixtures/dns/holding_dns.py",
                               "--listen", "100.64.60.53", "--hold", "4", "--silent", "hang.stun.test",
                               "a.stun.test=100.64.60.2", "b.stun.test=100.64.60.3", "c.stun.test=100.64.60.2"});
    ASSERT_TRUE(dns.wait_for_output("listening", std::chrono::seconds(10))) << dns.output();
    // The resolver's own time-out is far beyond the probe's limit for a lookup, so that a probe
    // that waited for the silent lookup shows even on a slow machine.
    const nettest::NetnsResolvConf resolv(topology->ns("coneclient"), "100.64.60.53", std::chrono::seconds(30));
    nettest::PacketCapture capture(topology->ns("stun"), "pub", "udp dst port 3478");

    setenv("QUORVI_STUN_SERVERS", "a.stun.test:3478,hang.stun.test:3478,b.stun.test,c.stun.test:3478", 1);
    const auto start = Clock::now();
    const auto result = nettest::run_command(topology->ns("coneclient"), {QUORVI_CLI, "nat-probe"});
    const auto elapsed = Clock::now() - start;
    capture.stop();

    ASSERT_EQ(result.status, 0) << result.output;
    const auto out = nlohmann::json::parse(result.output);
    EXPECT_EQ(out["nat"], "cone") << result.output;
    EXPECT_EQ(out["external_addrs"].size(), 1u) << result.output;
    EXPECT_NE(dns.output().find("released 4"), std::string::npos) << dns.output();
    // The lookup that never answers was left behind at its limit, long before the resolver's
    // own 30 s time-out.
    EXPECT_LT(elapsed, std::chrono::seconds(15));
    // One request per server address: c.stun.test adds none.
    EXPECT_EQ(capture.fields("udp.dstport == 3478 && ip.dst == 100.64.60.2", {"frame.number"}).size(), 1u);
    EXPECT_EQ(capture.fields("udp.dstport == 3478 && ip.dst == 100.64.60.3", {"frame.number"}).size(), 1u);
}

}  // namespace
}  // namespace quorvi::wan
