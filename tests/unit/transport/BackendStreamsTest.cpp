/*
 * Runs the stream wrappers over a real LAN connection between a client and a host, and checks what
 * a reader or writer sees when the other side finishes, resets, stops or closes. The client opens
 * and writes a stream, then the host accepts it. The write comes first because a QUIC peer learns
 * of a stream only when something is sent on it.
 */
#include "core/transport/BackendStreams.hpp"

#include "tests/unit/transport/LanTestPeers.hpp"

#include <gtest/gtest.h>

namespace quorvi::transport {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

class BackendStreamsTest : public ::testing::Test {
protected:
    nettest::TestRuntime rt;
    identity::DeviceIdentity host_identity = make_identity();
    // Built from the two members above, so it must stay after them.
    LanPair pair = connect_pair(rt, host_identity);
};

TEST_F(BackendStreamsTest, ReadChunkGivesWhatIsThereThenTheEnd) {
    auto send = expect_ok(rt.run(pair.client.open_uni()), "open_uni");
    ASSERT_TRUE(rt.run(send.write_all(Bytes{}))) << "an empty write succeeds";
    ASSERT_TRUE(rt.run(send.write_all(Bytes{1, 2, 3})));
    send.finish();
    auto recv = expect_ok(rt.run(pair.host.accept_uni()), "accept_uni");
    EXPECT_EQ(recv.kind(), BackendKind::Lan);

    std::array<std::uint8_t, 16> buf{};
    auto first = rt.run(recv.read_chunk(buf));
    ASSERT_TRUE(first);
    // Three bytes in a buffer for sixteen: read_chunk returns what has come and does not wait to
    // fill it.
    EXPECT_EQ(*first, std::optional<std::size_t>(3));
    auto end = rt.run(recv.read_chunk(buf));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, std::nullopt);
}

TEST_F(BackendStreamsTest, ResetStreamFailsTheReader) {
    auto send = expect_ok(rt.run(pair.client.open_uni()), "open_uni");
    ASSERT_TRUE(rt.run(send.write_all(Bytes{1})));
    auto recv = expect_ok(rt.run(pair.host.accept_uni()), "accept_uni");
    send.reset(0);
    std::array<std::uint8_t, 8> buf{};
    // Asks for eight bytes where one was sent, so the read cannot succeed before the reset takes
    // effect.
    auto r = rt.run(recv.read_exact(buf));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), QuorviError::Kind::QuicRead);
}

TEST_F(BackendStreamsTest, StopZeroFailsTheWriter) {
    auto send = expect_ok(rt.run(pair.client.open_uni()), "open_uni");
    ASSERT_TRUE(rt.run(send.write_all(Bytes{1})));
    auto recv = expect_ok(rt.run(pair.host.accept_uni()), "accept_uni");
    recv.stop_zero();
    Result<void> w = ok();
    // Writes may still succeed until the stop reaches the client, so up to 200 blocks of 64 KiB
    // are tried, ending at the first failure.
    for (int i = 0; i < 200 && w; ++i) w = rt.run(send.write_all(Bytes(64 * 1024, 7)));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind(), QuorviError::Kind::QuicWrite);
}

// The host refuses by closing the connection while the client waits for its answer.
TEST(RefusalCloseTest, HostCloseCodesReachTheClientAsUserTexts) {
    const struct {
        std::uint64_t code;
        const char* reason;
        QuorviError::Kind kind;
        const char* text;
    } cases[] = {
        {1, "auth rejected", QuorviError::Kind::UserMessage, "设备代码不存在或访问密码错误"},
        {2, "rate limited", QuorviError::Kind::UserMessage, "尝试次数过多，请稍后再试"},
        {0, "session closed", QuorviError::Kind::QuicRead, nullptr},
        {3, "other", QuorviError::Kind::QuicRead, nullptr},
    };
    nettest::TestRuntime rt;
    const auto host_identity = make_identity();
    for (const auto& c : cases) {
        // Each case closes its connection, so the next needs a new one.
        LanPair pair = connect_pair(rt, host_identity);
        auto bidi = expect_ok(rt.run(pair.client.connection().open_bidi()), "open_bidi");
        ASSERT_TRUE(rt.run(bidi.send.write_all(Bytes{0})));
        auto host_side = expect_ok(rt.run(pair.host.connection().accept_bidi()), "accept_bidi");
        pair.host.close(c.code, c.reason);

        auto recv = BackendRecvStream::lan(std::move(bidi.recv));
        std::array<std::uint8_t, 4> buf{};
        // The host has written nothing, so this read can end only through the close.
        auto r = rt.run(recv.read_exact(buf));
        ASSERT_FALSE(r) << c.code;
        EXPECT_EQ(r.error().kind(), c.kind) << c.code << ": " << r.error().to_string();
        // Codes 1 and 2 must give exactly the user's text; for 0 and 3 only the kind is checked.
        if (c.text) {
            EXPECT_EQ(r.error().to_string(), c.text);
        }
    }
}

}  // namespace
}  // namespace quorvi::transport
