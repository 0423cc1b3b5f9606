/*
 * Checks that CloseOnDrop closes the connection it holds when it is destroyed or assigned over,
 * and leaves it alone once take() has handed it out. Each test connects a real client and host
 * over loopback, acts on the client side and reads the result from the close the host receives.
 */
#include "core/transport/CloseOnDrop.hpp"

#include "core/transport/CloseCodes.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"

#include <gtest/gtest.h>

namespace quorvi::transport {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class CloseOnDropTest : public ::testing::Test {
protected:
    // How the host saw the client's connection end.
    quic::CloseInfo host_view(LanPair& pair) {
        // close_info() gives an optional that is dereferenced below without a check, so the wait
        // for the close has to come first.
        rt.run(pair.host.connection().closed(), 10s, "the client's close to reach the host");
        return *pair.host.connection().close_info();
    }

    nettest::TestRuntime rt;
    identity::DeviceIdentity host_identity = make_identity();
};

TEST_F(CloseOnDropTest, DroppingAHeldConnectionClosesItWithCodeZeroAndTheReason) {
    auto pair = connect_pair(rt, host_identity);
    // pair.client stays alive through the test, so the close the host sees comes from the guard.
    std::optional<CloseOnDrop> guard(std::in_place, pair.client, kHandshakeAbortedReason);
    CloseOnDrop moved = *std::move(guard);
    guard.reset();  // the moved-from wrapper holds nothing and closes nothing
    ASSERT_TRUE(moved.holds_connection());
    { CloseOnDrop gone = std::move(moved); }

    const auto info = host_view(pair);
    EXPECT_EQ(info.cause, quic::CloseCause::PeerApplication);
    EXPECT_EQ(info.code, kCloseNormal);
    EXPECT_EQ(info.reason, "handshake aborted");
}

TEST_F(CloseOnDropTest, ATakenConnectionStaysOpen) {
    auto pair = connect_pair(rt, host_identity);
    std::optional<SessionBackend> taken;
    {
        CloseOnDrop guard(pair.client, kHandshakeAbortedReason);
        taken = guard.take();
        EXPECT_FALSE(guard.holds_connection());
        EXPECT_FALSE(guard.take().has_value());
    }
    ASSERT_TRUE(taken.has_value());
    EXPECT_FALSE(pair.host.connection().close_info().has_value());
    // A close from the guard would have reached the host first, with "handshake aborted". Seeing
    // this later code and reason instead proves the guard sent none, which the check above cannot
    // do alone because it does not wait.
    taken->close(kCloseAuthRejected, kAuthRejectedReason);
    const auto info = host_view(pair);
    EXPECT_EQ(info.code, kCloseAuthRejected);
    EXPECT_EQ(info.reason, "auth rejected");
}

TEST_F(CloseOnDropTest, AssigningOverAHeldConnectionClosesTheOldOne) {
    auto first = connect_pair(rt, host_identity);
    auto second = connect_pair(rt, host_identity);
    CloseOnDrop guard(first.client, kHandshakeAbortedReason);
    guard = CloseOnDrop(second.client, kRaceLostReason);
    EXPECT_EQ(host_view(first).reason, "handshake aborted");
    EXPECT_FALSE(second.host.connection().close_info().has_value());
    guard = CloseOnDrop(first.client, kHandshakeAbortedReason);  // already closed: nothing new
    EXPECT_EQ(host_view(second).reason, "race lost");
}

}  // namespace
}  // namespace quorvi::transport
