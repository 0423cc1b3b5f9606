// The client handshake against a host played by hand on the other end of a loopback connection.

#include "core/handshake/ClientHandshake.hpp"
#include "core/handshake/HandshakeMessages.hpp"
#include "core/transport/ControlFrameReader.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"

#include <gtest/gtest.h>

namespace quorvi::handshake {
namespace {

using namespace std::chrono_literals;
using namespace transport::testing;
using transport::BackendRecvStream;
using transport::BackendSendStream;

// Holds both ends in one process: the code under test runs as the client, while the host's side is
// driven by answer_with(). A test calls dial_host() first, since that fills `host_side`, and then
// handshake_against().
class ClientHandshakeTest : public ::testing::Test {
protected:
    ClientHandshakeTest() {
        // Port 0 lets the system choose a free port; dial_host() reads the chosen one from
        // local_address().
        endpoint = expect_ok(bind_host(rt, host_identity, udp::endpoint(asio::ip::address_v4::loopback(), 0)), "bind");
    }

    // Dials the host; the host's side of the connection is accepted.
    transport::PendingClientTransport dial_host() {
        auto pending = expect_ok(dial(rt, endpoint.local_address()), "dial");
        host_side = expect_ok(accept(rt, endpoint), "accept");
        return pending;
    }

    // Plays the host: reads the client's Hello into `hello_seen` and answers `answer`; without
    // one, stays silent (its connection kept alive by keep-alives).
    asio::awaitable<void> answer_with(std::optional<protocol::ControlEnvelope> answer) {
        auto bidi = expect_ok(co_await host_side.accept_bidi(), "accept_bidi");
        auto recv = BackendRecvStream::lan(std::move(bidi.recv));
        auto send = BackendSendStream::lan(std::move(bidi.send));
        auto hello = expect_ok(co_await transport::read_control_frame(recv), "read hello");
        if (answer) {
            const auto frame = expect_ok(protocol::encode_control(*answer), "encode");
            (void)co_await send.write_all(frame.span());
        }
        // Moved into the fixture because the coroutine's frame would destroy them on return, while
        // the client may still be waiting for or reading its answer.
        held_streams.emplace_back(std::move(send), std::move(recv));
        // std::get throws if the client's first message is anything but a Hello.
        hello_seen = std::get<protocol::Hello>(hello.payload);
    }

    Result<transport::ClientHandshakeResult> handshake_against(transport::PendingClientTransport& pending,
                                                               std::optional<protocol::ControlEnvelope> answer,
                                                               HandshakeOptions options = {}) {
        // The host has to be started before the handshake, because run() blocks until the client
        // is done and the client waits for this answer.
        rt.spawn(answer_with(std::move(answer)));
        auto result = rt.run(transport::handshake_with_options(pending, client_identity, "", std::move(options)), 20s,
                             "the client handshake");
        // Only a successful handshake has a session to close; an error goes back to the test
        // untouched.
        if (result) result->session->close();
        return result;
    }

    // Members are destroyed in reverse order, so the runtime, declared first, outlives the
    // endpoint, the connection and the held streams.
    nettest::TestRuntime rt;
    identity::DeviceIdentity host_identity = make_identity();
    identity::DeviceIdentity client_identity = make_identity();
    quic::Endpoint endpoint;
    quic::Connection host_side;
    std::optional<protocol::Hello> hello_seen;
    std::vector<std::pair<BackendSendStream, BackendRecvStream>> held_streams;
};

TEST_F(ClientHandshakeTest, APendingTransportIsHandshakenOnce) {
    auto pending = dial_host();
    auto first = handshake_against(pending, make_accepting_hello_ack(host_identity, "not a proof"));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(hello_seen->pairing_pin, "");
    EXPECT_EQ(hello_seen->os, "macos");
    // The first handshake used up the pending transport, so this one fails whatever PIN it is
    // given. No host coroutine is started for it.
    auto second = rt.run(transport::handshake(pending, client_identity, "123456"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), QuorviError::protocol("pending transport already consumed"));
}

TEST_F(ClientHandshakeTest, AnAcceptingHelloAckWithoutAValidProofLeavesTheHostKeyAbsent) {
    auto pending = dial_host();
    auto result = handshake_against(pending, make_accepting_hello_ack(host_identity, "not a proof"));
    ASSERT_TRUE(result) << result.error().to_string();
    // When no host key was expected, a proof that doesn't verify is no error: the session stands,
    // but no key is reported. Callers must not read success as a proven host key.
    EXPECT_EQ(result->host_key, std::nullopt);
    EXPECT_EQ(result->host_ack.device_name, "test host");
    EXPECT_EQ(result->host_cert_fingerprint, host_identity.cert_fingerprint);
}

TEST_F(ClientHandshakeTest, AnExpectedHostKeyMustBeProvenOrTheConnectionIsAborted) {
    auto pending = dial_host();
    HandshakeOptions options;
    // A well-formed key, so the failure comes from the missing proof and not from the text of the
    // option.
    options.expected_host_key = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";  // base32 of a key
    auto result = handshake_against(pending, make_accepting_hello_ack(host_identity, "not a proof"), options);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().to_string().find("host key mismatch"), std::string::npos);
    (void)rt.run(host_side.closed(), 10s, "the client's close");
    // The close has to arrive before close_info() is read, which is why the test waits for
    // closed() first.
    EXPECT_EQ(host_side.close_info()->code, 0u);
    EXPECT_EQ(host_side.close_info()->reason, "handshake aborted");
}

TEST_F(ClientHandshakeTest, AHostThatNeverAnswersEndsTheHandshakeWhenTheAnswerTimeoutPasses) {
    auto pending = dial_host();
    HandshakeOptions options;
    // Far below the 20 s that handshake_against() allows, so it is the handshake's own timeout
    // that ends the wait.
    options.answer_timeout = std::chrono::milliseconds(300);
    auto result = handshake_against(pending, std::nullopt, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), QuorviError::peer_closed("host handshake timed out"));
    // The Hello did reach the host, so the timeout covers the wait for the answer and not a failed
    // dial or send.
    EXPECT_TRUE(hello_seen);
    (void)rt.run(host_side.closed(), 10s, "the client's close");
    EXPECT_EQ(host_side.close_info()->code, 0u);
    EXPECT_EQ(host_side.close_info()->reason, "handshake aborted");
}

TEST_F(ClientHandshakeTest, AnswersOtherThanAnAcceptingHelloAckFail) {
    const std::vector<std::pair<protocol::ControlEnvelope, QuorviError>> cases{
        {protocol::ControlEnvelope{1, protocol::Hello{}}, QuorviError::protocol("expected HelloAck from host")},
        {make_refusing_hello_ack(kWrongPasswordRefusal), QuorviError::user_message("设备代码不存在或访问密码错误")},
    };
    for (const auto& [answer, error] : cases) {
        // Each case needs a new connection, as a pending transport can be used only once. The
        // refusal's text is handed on unchanged as a user message, while a wrong message type is a
        // protocol error.
        auto pending = dial_host();
        auto result = handshake_against(pending, answer);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), error);
    }
}

}  // namespace
}  // namespace quorvi::handshake
