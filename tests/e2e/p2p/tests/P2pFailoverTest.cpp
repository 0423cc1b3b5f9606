// A direct connection when its relay or its direct path goes away: losing the relay leaves the
// direct path carrying on and the endpoints come back online with the relay; losing the direct
// path mid-transfer moves the traffic to the relay well before the idle time-out, without losing
// a byte, and back to the direct path once it works again.

#include "tests/e2e/p2p/tests/P2pNatTestBase.hpp"

namespace quorvi::p2ptest {
namespace {

const std::string kRelayPath = std::string("path wan_relay Relay(") + kRelayUrl + ")";

// Path lines after the first direct one, which must all be direct.
std::vector<std::string> paths_after_direct(const PeerProcess& peer) {
    std::vector<std::string> after;
    bool direct = false;
    for (const auto& line : peer.lines_with("path ")) {
        if (direct) after.push_back(line);
        direct = direct || line.starts_with("path wan_direct ");
    }
    return after;
}

class P2pFailoverTest : public P2pNatTest {
protected:
    // Cone to cone, connected and direct.
    void connect_direct() {
        build({});
        host_ = start_host("b");
        dialler_ = connect("a");
        direct_ = std::string("wan_direct ") + kRouterBWan + ":" + host_port(*host_);
        ASSERT_TRUE(wait_for_path(*dialler_, direct_, 20s)) << dialler_->transcript();
        ASSERT_TRUE(host_->wait_for("path wan_direct ", 20s)) << host_->transcript();
    }

    std::unique_ptr<PeerProcess> host_;
    std::unique_ptr<PeerProcess> dialler_;
    std::string direct_;
};

TEST_F(P2pFailoverTest, RelayKilledWhileDirectLeavesTheTransferGoingAndARestartedRelayIsUsedAgain) {
    connect_direct();
    dialler_->command("send 48 12");
    ASSERT_TRUE(dialler_->wait_for("progress 8388608", 30s)) << dialler_->transcript();
    world().kill_relay();
    EXPECT_TRUE(dialler_->wait_for("offline", 20s)) << dialler_->transcript();
    EXPECT_TRUE(host_->wait_for("offline", 20s)) << host_->transcript();
    EXPECT_TRUE(dialler_->lines_with("sent ").empty()) << "the relay went only after the transfer";
    expect_transfer_intact(*dialler_, *host_, 60s);
    EXPECT_TRUE(paths_after_direct(*dialler_).empty()) << dialler_->transcript();

    world().start_relay();
    EXPECT_TRUE(dialler_->wait_for("online", 60s)) << dialler_->transcript();
    EXPECT_TRUE(host_->wait_for("online", 60s)) << host_->transcript();
    // The relay carries the connection again once the direct path fails.
    world().block_direct_path();
    EXPECT_TRUE(wait_for_path(*dialler_, kRelayPath.substr(5), 12s)) << dialler_->transcript();
    dialler_->command("send 8");
    expect_transfer_intact(*dialler_, *host_, 60s);
    expect_still_connected(*dialler_);
    expect_still_connected(*host_);
    EXPECT_EQ(dialler_->quit(), 0);
    EXPECT_EQ(host_->quit(), 0);
}

TEST_F(P2pFailoverTest, DirectPathDroppedMidTransferFallsBackToTheRelayInTimeAndReturnsWhenUnblocked) {
    connect_direct();
    dialler_->command("send 64 8");
    ASSERT_TRUE(dialler_->wait_for("progress 16777216", 30s)) << dialler_->transcript();
    world().block_direct_path();
    const auto blocked_at = std::chrono::steady_clock::now();
    // Relayed before the connection's 12 s idle time-out could end it.
    ASSERT_TRUE(wait_for_path(*dialler_, kRelayPath.substr(5), 12s)) << dialler_->transcript();
    EXPECT_LT(std::chrono::steady_clock::now() - blocked_at, 12s);
    EXPECT_TRUE(wait_for_path(*host_, kRelayPath.substr(5), 12s)) << host_->transcript();
    EXPECT_TRUE(dialler_->lines_with("sent ").empty()) << "the path went only after the transfer";

    world().unblock_direct_path();
    EXPECT_TRUE(wait_for_path(*dialler_, direct_, 30s)) << dialler_->transcript();
    expect_transfer_intact(*dialler_, *host_, 60s);
    expect_still_connected(*dialler_);
    expect_still_connected(*host_);
    EXPECT_EQ(dialler_->quit(), 0);
    EXPECT_EQ(host_->quit(), 0);
}

}  // namespace
}  // namespace quorvi::p2ptest
