#include "core/handshake/HostRefusal.hpp"

#include "core/handshake/ChannelAuthProof.hpp"
#include "core/handshake/HandshakeMessages.hpp"
#include "core/handshake/HostHandshake.hpp"
#include "core/transport/ControlFrameReader.hpp"
#include "tests/net/support/UdpRelay.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvi::handshake {
namespace {

using namespace std::chrono_literals;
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
        rt.run(pair.client.connection().closed(), 10s, "the close of the refused connection");
        return *pair.client.connection().close_info();
    }

    nettest::TestRuntime rt;
    identity::DeviceIdentity host_identity = make_identity();
    LanPair pair = connect_pair(rt, host_identity);
};

TEST_F(HostRefusalTest, BlockedClientGetsTheRefusingHelloAckAndThenCloseCodeTwo) {
    auto stream = open_control({0x00});
    transport::CloseOnDrop held(pair.host, transport::kHandshakeAbortedReason);
    const auto error = rt.run(refuse(held, stream.host_send, stream.host_recv, kRateLimitedRefusal));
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

// The host's admission refusing a client that reaches it through a relay, which can cut the
// way back to the client.
class HostAdmissionRefusalTest : public ::testing::Test {
protected:
    static constexpr std::string_view kAccessCode = "482913";

    struct Case {
        const char* name;
        int earlier_failures;  // wrong access codes the limiter has counted for the client before
        std::string_view pin;
        Refusal refusal;
    };
    static constexpr Case kCases[] = {
        {"wrong access code", 0, "000000", kWrongPasswordRefusal},
        {"the wrong access code that locks the client", 4, "000000", kRateLimitedRefusal},
        {"a locked client, refused before its Hello is read", 5, kAccessCode, kRateLimitedRefusal},
    };

    // How the host's answer fares on its way.
    enum class Trouble {
        CloseLost,        // the way back is cut until the host's closing period is over
        HelloAckUnsent,   // the host's send half is reset before the refusing HelloAck
    };

    // Runs the case's admission and returns how the client saw its connection end.
    quic::CloseInfo refuse(const Case& c, Trouble trouble) {
        auto endpoint =
            expect_ok(bind_host(rt, host_identity, udp::endpoint(asio::ip::address_v4::loopback(), 0)), "bind");
        nettest::UdpRelay relay(udp::endpoint(asio::ip::address_v4::loopback(), 0), endpoint.local_address());
        auto pending = expect_ok(dial(rt, relay.local()), "dial");
        auto client = *pending.take_connection();
        auto host = transport::SessionBackend::lan(expect_ok(accept(rt, endpoint), "accept"));

        auto control = expect_ok(rt.run(client.open_bidi(), 10s, "the control stream"), "open_bidi");
        const auto hello = expect_ok(
            protocol::encode_control(make_hello(client_identity, std::string(c.pin),
                                                create_channel_auth_proof(client_identity, client), {})),
            "encode");
        expect_ok(rt.run(control.send.write_all(hello.span()), 10s, "the Hello to be written"), "write Hello");
        auto host_control = expect_ok(rt.run(host.accept_bidi(), 10s, "the client's control stream"), "accept_bidi");

        PinRateLimiter limiter;
        for (int i = 0; i < c.earlier_failures; ++i) (void)limiter.record_failure("client");
        if (trouble == Trouble::CloseLost) relay.cut_to_client(true);
        if (trouble == Trouble::HelloAckUnsent) host_control.send.reset(0);
        auto refused = rt.run(
            transport::complete_host_handshake(
                transport::CloseOnDrop(host, transport::kHandshakeAbortedReason), std::move(host_control.send),
                std::move(host_control.recv),
                HostAdmission{std::make_shared<const identity::DeviceIdentity>(host_identity), limiter,
                              std::string(kAccessCode), std::nullopt},
                "client"),
            10s, "the host's admission");
        EXPECT_EQ(refused ? "admitted" : refused.error().to_string(), c.refusal.text);
        if (trouble == Trouble::CloseLost) {
            rt.run(endpoint.wait_idle(), 10s, "the end of the host's closing period");
            EXPECT_GT(relay.dropped_to_client(), 0u) << "nothing was sent through the cut";
            relay.cut_to_client(false);
        }

        rt.run(client.connection().closed(), 15s, "the host's close to reach the client");
        if (trouble == Trouble::CloseLost) {
            // The HelloAck was lost with the close: the client reads the refusal from the code.
            const auto answer = rt.run(transport::read_control_frame(control.recv), 5s, "the client's read to end");
            EXPECT_EQ(answer ? "an answer" : answer.error().to_string(), c.refusal.text);
        }
        return *client.connection().close_info();
    }

    static void expect_refusal_close(const quic::CloseInfo& info, const Refusal& refusal) {
        EXPECT_EQ(info.cause, quic::CloseCause::PeerApplication)
            << "cause " << static_cast<int>(info.cause) << ": " << info.reason;
        EXPECT_EQ(info.code, refusal.close_code);
        EXPECT_EQ(info.reason, refusal.close_reason);
    }

    nettest::TestRuntime rt;
    identity::DeviceIdentity host_identity = make_identity();
    identity::DeviceIdentity client_identity = make_identity();
};

// The host's close is lost (with the refusing HelloAck before it), and its closing period ends
// before the way back is open again: the client, still sending, is answered with the same close
// and learns the refusal from its code rather than running into its idle timeout.
TEST_F(HostAdmissionRefusalTest, RefusedClientLearnsTheRefusalWhenTheFirstCloseIsLost) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        expect_refusal_close(refuse(c, Trouble::CloseLost), c.refusal);
    }
}

// Whatever becomes of the refusing HelloAck, the close with the refusal's code follows it.
TEST_F(HostAdmissionRefusalTest, RefusalClosesWithItsCodeAlsoWhenTheHelloAckCannotBeWritten) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        expect_refusal_close(refuse(c, Trouble::HelloAckUnsent), c.refusal);
    }
}

}  // namespace
}  // namespace quorvi::handshake
