#include "core/handshake/HostRefusal.hpp"

#include "core/handshake/HandshakeMessages.hpp"
#include "core/transport/ControlFrameReader.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"

#include <gtest/gtest.h>

namespace quorvi::handshake {
namespace {

using namespace transport::testing;
using transport::BackendRecvStream;
using transport::BackendSendStream;

// The control stream as both sides hold it: the client opened it and wrote `first_bytes`.
struct ControlStream {
    BackendSendStream client_send;
    BackendRecvStream client_recv;
    BackendSendStream host_send;
    BackendRecvStream host_recv;
};

class HostRefusalTest : public ::testing::Test {
protected:
    ControlStream open_control(const std::vector<std::uint8_t>& first_bytes) {
        auto client = expect_ok(rt.run(pair.client.connection().open_bidi()), "open_bidi");
        BackendSendStream client_send = BackendSendStream::lan(std::move(client.send));
        // A stream reaches the host with its first byte.
        expect_ok(rt.run(client_send.write_all(first_bytes)), "write");
        auto host = expect_ok(rt.run(pair.host.connection().accept_bidi()), "accept_bidi");
        return {std::move(client_send), BackendRecvStream::lan(std::move(client.recv)),
                BackendSendStream::lan(std::move(host.send)), BackendRecvStream::lan(std::move(host.recv))};
    }

    quic::CloseInfo client_view() {
        rt.run(pair.client.connection().closed());
        return *pair.client.connection().close_info();
    }

    nettest::TestRuntime rt;
    identity::DeviceIdentity host_identity = make_identity();
    LanPair pair = connect_pair(rt, host_identity);
};

TEST_F(HostRefusalTest, BlockedClientGetsTheRefusingHelloAckAndThenCloseCodeTwo) {
    auto stream = open_control({0x00});
    transport::CloseOnDrop held(pair.host, transport::kHandshakeAbortedReason);
    const auto error = rt.run(refuse_before_hello(held, stream.host_send, stream.host_recv));
    EXPECT_EQ(error.kind(), QuorviError::Kind::UserMessage);
    EXPECT_EQ(error.to_string(), "尝试次数过多，请稍后再试");
    EXPECT_FALSE(held.holds_connection());

    // The client can still read the answer the host sent before closing.
    auto ack = rt.run(transport::read_control_frame(stream.client_recv));
    if (ack) {
        EXPECT_EQ(*ack, make_refusing_hello_ack(kRateLimitedRefusal));
    } else {
        // The close overtook the frame: the client maps code 2 to the same text.
        EXPECT_EQ(ack.error().to_string(), "尝试次数过多，请稍后再试");
    }
    const auto info = client_view();
    EXPECT_EQ(info.cause, quic::CloseCause::PeerApplication);
    EXPECT_EQ(info.code, 2u);
    EXPECT_EQ(info.reason, "rate limited");
}

TEST_F(HostRefusalTest, RefusedClientIsClosedWithTheRefusalsCodeWhetherItTalksOrStaysSilent) {
    // A client that keeps sending is closed once its first chunk arrives; a silent one when the
    // host's linger ends.
    for (const bool silent : {false, true}) {
        auto stream = open_control({0x00, 0x00});
        // The handshake has read what the client sent first.
        std::array<std::uint8_t, 2> first{};
        expect_ok(rt.run(stream.host_recv.read_exact(first)), "read");
        if (!silent) {
            expect_ok(rt.run(stream.client_send.write_all(std::vector<std::uint8_t>(64, 0x11))), "write");
        }
        transport::CloseOnDrop held(pair.host, transport::kHandshakeAbortedReason);
        const auto error = rt.run(close_refused(held, stream.host_send, stream.host_recv, kWrongPasswordRefusal));
        EXPECT_EQ(error, QuorviError::user_message("设备代码不存在或访问密码错误"));
        const auto info = client_view();
        EXPECT_EQ(info.code, 1u) << silent;
        EXPECT_EQ(info.reason, "auth rejected") << silent;
        pair = connect_pair(rt, host_identity);
    }
}

}  // namespace
}  // namespace quorvi::handshake
