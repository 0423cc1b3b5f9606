// The path a peer-to-peer connection takes through NAT routers: between two cone NATs it starts
// on the relay and turns direct, behind a symmetric NAT it stays on the relay, on one LAN it is a
// LAN path; data crosses intact whatever the path.

#include "tests/e2e/p2p/tests/P2pNatTestBase.hpp"
#include "tests/support/ParamName.hpp"

#include <ostream>

namespace quorvi::p2ptest {
namespace {

const std::string kRelayPath = std::string("path wan_relay Relay(") + kRelayUrl + ")";

// The path text of a direct path to a peer that listens on `port` behind the router whose WAN
// address is `router`.
std::string direct_path_text(std::string_view router, const std::string& port) {
    std::string text = "wan_direct ";
    text.append(router).append(":").append(port);
    return text;
}

// The direct path is held shut at first, so that the connection is seen on the relay and the
// transfer crosses the switch to the direct path (which otherwise takes milliseconds here).
TEST_F(P2pNatTest, ConeToConeStartsOnTheRelayTurnsDirectAndCarries256MiBAcrossTheSwitch) {
    build({});
    world().block_direct_path();
    auto host = start_host("b");
    EXPECT_TRUE(host->lines_with("bound ").at(0).ends_with(" nat cone")) << host->transcript();
    auto dialler = connect("a");
    EXPECT_EQ(dialler->wait_for("path ", 10s), kRelayPath) << dialler->transcript();
    EXPECT_EQ(host->wait_for("path ", 10s), kRelayPath) << host->transcript();

    dialler->command("send 256 32");
    ASSERT_TRUE(dialler->wait_for("progress 16777216", 30s)) << dialler->transcript();
    world().unblock_direct_path();
    const auto direct = dialler->value_of("path", 30s);
    ASSERT_TRUE(direct) << dialler->transcript();
    EXPECT_EQ(*direct, direct_path_text(kRouterBWan, host_port(*host)));
    EXPECT_EQ(host->value_of("path", 30s), direct_path_text(kRouterAWan, host_port(*dialler)));
    // The switch came before the last byte left.
    EXPECT_TRUE(dialler->lines_with("sent ").empty()) << dialler->transcript();
    expect_transfer_intact(*dialler, *host, 60s);
    expect_still_connected(*dialler);
    expect_still_connected(*host);
    EXPECT_EQ(dialler->quit(), 0);
    EXPECT_EQ(host->quit(), 0);
}

// No STUN server but the relay's own on UDP 7842: the address it reports for each peer's socket is
// enough to punch through two cone NATs.
TEST_F(P2pNatTest, ConeToConeTurnsDirectWithTheRelaysAddressReportAlone) {
    NatLayout layout;
    layout.coturn_stun = false;
    build(layout);
    auto host = start_host("b");
    // Its own STUN probe found nothing: the public address it offers is the one the relay saw.
    EXPECT_FALSE(host->lines_with("bound ").at(0).ends_with(" nat cone")) << host->transcript();
    auto dialler = connect("a");
    EXPECT_TRUE(wait_for_path(*dialler, direct_path_text(kRouterBWan, host_port(*host)), 20s))
        << dialler->transcript();
    EXPECT_TRUE(wait_for_path(*host, direct_path_text(kRouterAWan, host_port(*dialler)), 20s))
        << host->transcript();
    dialler->command("send 16");
    expect_transfer_intact(*dialler, *host, 30s);
    expect_still_connected(*dialler);
    EXPECT_EQ(dialler->quit(), 0);
    EXPECT_EQ(host->quit(), 0);
}

// Which side sits behind the symmetric NAT; the other's is a cone.
struct SymmetricSide {
    const char* name;
    bool host_side;
};

// The case's name in test listings.
void PrintTo(const SymmetricSide& side, std::ostream* out) { *out << side.name; }

class SymmetricNatTest : public P2pNatTest, public ::testing::WithParamInterface<SymmetricSide> {};

TEST_P(SymmetricNatTest, StaysOnTheRelayAndCarries64MiBIntact) {
    NatLayout layout;
    (GetParam().host_side ? layout.router_b : layout.router_a) = Nat::Symmetric;
    build(layout);
    auto host = start_host("b");
    auto dialler = connect("a");
    const auto& symmetric = GetParam().host_side ? *host : *dialler;
    const auto& cone = GetParam().host_side ? *dialler : *host;
    EXPECT_TRUE(symmetric.lines_with("bound ").at(0).ends_with(" nat symmetric")) << symmetric.transcript();
    EXPECT_TRUE(cone.lines_with("bound ").at(0).ends_with(" nat cone")) << cone.transcript();
    EXPECT_EQ(dialler->wait_for("path ", 10s), kRelayPath) << dialler->transcript();
    // Paced over four seconds: time enough for punching to succeed, were it possible.
    dialler->command("send 64 16");
    expect_transfer_intact(*dialler, *host, 60s);
    dialler->drain();
    host->drain();
    EXPECT_EQ(dialler->lines_with("path "), std::vector<std::string>{kRelayPath}) << dialler->transcript();
    EXPECT_EQ(host->lines_with("path "), std::vector<std::string>{kRelayPath}) << host->transcript();
    expect_still_connected(*dialler);
    EXPECT_EQ(dialler->quit(), 0);
    EXPECT_EQ(host->quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(EitherSide, SymmetricNatTest,
                         ::testing::Values(SymmetricSide{"HostBehindIt", true}, SymmetricSide{"DiallerBehindIt", false}),
                         quorvi::test::CaseName{});

TEST_F(P2pNatTest, PeersOnOneLanTakeTheLanPath) {
    NatLayout layout;
    layout.second_peer_on_a = true;
    build(layout);
    auto host = start_host("a2");
    auto dialler = connect("a");
    const auto lan = "lan 10.1.0.3:" + host_port(*host);
    EXPECT_TRUE(wait_for_path(*dialler, lan, 20s)) << dialler->transcript();
    EXPECT_TRUE(wait_for_path(*host, "lan 10.1.0.2:" + host_port(*dialler), 20s)) << host->transcript();
    dialler->command("send 16");
    expect_transfer_intact(*dialler, *host, 30s);
    dialler->drain();
    EXPECT_EQ(dialler->lines_with("path ").back(), "path " + lan) << dialler->transcript();
    EXPECT_EQ(dialler->quit(), 0);
    EXPECT_EQ(host->quit(), 0);
}

}  // namespace
}  // namespace quorvi::p2ptest
