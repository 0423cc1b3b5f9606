// The handshakes between two processes over loopback: the host is the test tree's host program
// (tests/e2e/handshake/HandshakeHost.cpp) with its limiter clock and handshake deadline under the
// test's control; this process is the client, through the core's connect or by hand where a
// client misbehaves.

#include "core/handshake/ChannelAuthProof.hpp"
#include "core/handshake/HandshakeMessages.hpp"
#include "core/handshake/LanConnect.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/transport/CloseCodes.hpp"
#include "core/transport/ControlFrameReader.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvi::handshake {
namespace {

using namespace std::chrono_literals;
using namespace transport::testing;
using transport::BackendRecvStream;
using transport::BackendSendStream;
using transport::SessionBackend;
using udp = boost::asio::ip::udp;

constexpr std::string_view kPin = "482913";

// A host process; its state (identity, trust list) lives in `config_dir`.
class HostProcess : public nettest::LineProcess {
public:
    HostProcess(const std::filesystem::path& config_dir, std::optional<std::string_view> pin,
                std::chrono::milliseconds timeout = 12s)
        : nettest::LineProcess(arguments(config_dir, pin, timeout)) {
        port = static_cast<std::uint16_t>(std::stoi(field("PORT ")));
        key = field("KEY ");
        fingerprint = field("FINGERPRINT ");
    }

    udp::endpoint address() const { return {boost::asio::ip::address_v4::loopback(), port}; }

    // The host's next report on a handshake (ADMITTED, REFUSED, FAILED).
    std::string report() {
        for (;;) {
            auto l = read_line(20s).value_or("");
            if (!l.starts_with("ENDED")) return l;
        }
    }
    // The host's next report of a session's end.
    std::string ended() { return expect("ENDED", 20s).value_or(""); }

    void advance_clock(std::chrono::seconds by) {
        write_line(fmt::format("advance {}", by.count()));
        EXPECT_EQ(expect("ADVANCED"), "ADVANCED");
    }

    std::uint16_t port = 0;
    std::string key;
    std::string fingerprint;

private:
    static std::vector<std::string> arguments(const std::filesystem::path& dir, std::optional<std::string_view> pin,
                                              std::chrono::milliseconds timeout) {
        std::vector<std::string> args{QUORVI_HANDSHAKE_HOST, "--config-dir", dir.string(), "--timeout-ms",
                                      std::to_string(timeout.count())};
        if (pin) args.insert(args.end(), {"--pin", std::string(*pin)});
        return args;
    }
    std::string field(const std::string& prefix) {
        const auto l = expect(prefix).value_or("");
        if (l.empty()) throw std::runtime_error("host process did not report " + prefix);
        return l.substr(prefix.size());
    }
};

// A client that runs the handshake by hand on a dialled connection.
struct RawClient {
    SessionBackend backend;
    std::optional<BackendSendStream> send;
    std::optional<BackendRecvStream> recv;
};

// What the client saw of the host's answer: the HelloAck, or the error its read gave; and how the
// connection ended.
struct HostAnswer {
    Result<protocol::ControlEnvelope> frame;
    std::chrono::milliseconds after{0};
    quic::CloseInfo close;
};

class HandshakeTwoProcessTest : public ::testing::Test {
protected:
    HandshakeTwoProcessTest() {
        dir = std::filesystem::temp_directory_path() /
              ("quorvi-hs-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~HandshakeTwoProcessTest() override {
        // Sessions left open would keep the runtime busy until their idle timeout.
        for (const auto& session : sessions) session->close();
        std::filesystem::remove_all(dir);
    }

    RawClient dial_raw(const HostProcess& host) {
        auto pending = expect_ok(dial(rt, host.address()), "dial");
        return RawClient{*pending.take_connection(), std::nullopt, std::nullopt};
    }

    // Opens the control stream and writes `bytes` on it.
    void send_first(RawClient& client, std::span<const std::uint8_t> bytes) {
        auto bidi = expect_ok(rt.run(client.backend.connection().open_bidi(), 20s, "the control stream"), "open_bidi");
        client.send.emplace(BackendSendStream::lan(std::move(bidi.send)));
        client.recv.emplace(BackendRecvStream::lan(std::move(bidi.recv)));
        expect_ok(rt.run(client.send->write_all(bytes), 20s, "the first bytes to be written"), "write");
    }

    // The Hello of `who`, with its proof on this connection unless another one is given.
    static protocol::SharedBytes hello_frame(const RawClient& client, const identity::DeviceIdentity& who,
                                             std::string_view pin, std::string_view os = "macos",
                                             std::optional<std::string> proof = std::nullopt) {
        auto envelope = make_hello(who, std::string(pin),
                                   proof ? *proof : create_channel_auth_proof(who, client.backend), {});
        std::get<protocol::Hello>(envelope.payload).os = std::string(os);
        return expect_ok(protocol::encode_control(envelope), "encode");
    }

    HostAnswer answer(RawClient& client, std::chrono::steady_clock::time_point since) {
        auto frame = rt.run(transport::read_control_frame(*client.recv), 20s, "the host's answer");
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
        return {std::move(frame), after, closed(client)};
    }

    Result<protocol::ControlEnvelope> answer_frame(RawClient& client) {
        return rt.run(transport::read_control_frame(*client.recv), 20s, "the host's answer");
    }

    quic::CloseInfo closed(RawClient& client) {
        (void)rt.run(client.backend.connection().closed(), 20s, "the host to close the connection");
        return *client.backend.connection().close_info();
    }

    // A whole handshake by hand of a client the host does not know, with `pin`: the host's answer.
    HostAnswer try_pin(const HostProcess& host, std::string_view pin) {
        auto client = dial_raw(host);
        const auto start = std::chrono::steady_clock::now();
        send_first(client, hello_frame(client, stranger, pin).span());
        return answer(client, start);
    }

    Result<transport::ClientHandshakeResult> connect(const HostProcess& host, std::string_view pin,
                                                     const identity::DeviceIdentity& as,
                                                     std::optional<std::string> pinned = std::nullopt) {
        auto connected = rt.run(transport::connect_to_host_pinned(host.address(), std::move(pinned), as, std::string(pin)),
                                30s, "the connect to the host process");
        if (connected) sessions.push_back(connected->session);
        return connected;
    }

    static void expect_refusal(const HostAnswer& a, const Refusal& refusal) {
        if (a.frame) {
            EXPECT_EQ(*a.frame, make_refusing_hello_ack(refusal));
        } else {
            // The close overtook the HelloAck: the client reads the same text from its code.
            EXPECT_EQ(a.frame.error().to_string(), refusal.text);
        }
        EXPECT_EQ(a.close.cause, quic::CloseCause::PeerApplication);
        EXPECT_EQ(a.close.code, refusal.close_code);
        EXPECT_EQ(a.close.reason, refusal.close_reason);
    }

    static void expect_aborted(const quic::CloseInfo& close) {
        EXPECT_EQ(close.cause, quic::CloseCause::PeerApplication);
        EXPECT_EQ(close.code, 0u);
        EXPECT_EQ(close.reason, "handshake aborted");
    }

    std::filesystem::path dir;
    nettest::TestRuntime rt;
    identity::DeviceIdentity me = make_identity();
    identity::DeviceIdentity stranger = make_identity();
    std::vector<std::shared_ptr<session::PeerSession>> sessions;
};

TEST_F(HandshakeTwoProcessTest, RightPinIsAdmittedAndAWrongOneRefusedAfter300msWithCodeOne) {
    HostProcess host(dir / "host", kPin);
    auto admitted = connect(host, kPin, me);
    ASSERT_TRUE(admitted) << admitted.error().to_string();
    EXPECT_EQ(admitted->host_key, host.key);
    EXPECT_EQ(admitted->host_cert_fingerprint, host.fingerprint);
    EXPECT_EQ(host.report(), "ADMITTED web=0 key=" + identity::public_key_text(me.endpoint_public_key()) +
                                 " name=test host");
    admitted->session->close();
    EXPECT_EQ(host.ended(), "ENDED 0 session closed");

    const auto wrong = try_pin(host, "482914");
    expect_refusal(wrong, kWrongPasswordRefusal);
    EXPECT_GE(wrong.after, 300ms);
    EXPECT_EQ(host.report(), "REFUSED 设备代码不存在或访问密码错误");

    // Through the core's connect, the refusal is the user's text.
    auto refused = connect(host, "", make_identity());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), QuorviError::user_message("设备代码不存在或访问密码错误"));
}

TEST_F(HandshakeTwoProcessTest, FifthWrongPinLocksTheAddressUntilTheWindowEnds) {
    HostProcess host(dir / "host", kPin);
    for (int attempt = 1; attempt <= 4; ++attempt) {
        expect_refusal(try_pin(host, "000000"), kWrongPasswordRefusal);
    }
    expect_refusal(try_pin(host, "000000"), kRateLimitedRefusal);

    // From now on the host answers before reading anything: one byte of a frame is enough.
    auto client = dial_raw(host);
    const std::uint8_t one_byte[] = {0x00};
    send_first(client, one_byte);
    expect_refusal(answer(client, std::chrono::steady_clock::now()), kRateLimitedRefusal);
    // The right PIN too.
    expect_refusal(try_pin(host, kPin), kRateLimitedRefusal);
    auto refused = connect(host, kPin, me);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), QuorviError::user_message("尝试次数过多，请稍后再试"));

    host.advance_clock(599s);
    expect_refusal(try_pin(host, kPin), kRateLimitedRefusal);
    host.advance_clock(2s);
    auto admitted = connect(host, kPin, me);
    EXPECT_TRUE(admitted) << admitted.error().to_string();
}

TEST_F(HandshakeTwoProcessTest, TrustedClientComesBackWithoutPinAndAHostWithoutAccessCodeAdmitsOnlyTrusted) {
    {
        HostProcess host(dir / "host", kPin);
        ASSERT_TRUE(connect(host, kPin, me));
        auto again = connect(host, "", me);
        EXPECT_TRUE(again) << again.error().to_string();
    }
    // The same host restarted without an access code.
    HostProcess host(dir / "host", std::nullopt);
    auto trusted = connect(host, "", me);
    EXPECT_TRUE(trusted) << trusted.error().to_string();
    for (const auto* pin : {"", "482913"}) {
        auto stranger = connect(host, pin, make_identity());
        ASSERT_FALSE(stranger);
        EXPECT_EQ(stranger.error(), QuorviError::user_message("设备代码不存在或访问密码错误")) << pin;
    }
}

TEST_F(HandshakeTwoProcessTest, ProofCopiedFromAnotherConnectionIsWorthless) {
    HostProcess host(dir / "host", kPin);
    ASSERT_TRUE(connect(host, kPin, me));  // now trusted by its key
    EXPECT_EQ(host.report().substr(0, 8), "ADMITTED");

    auto first = dial_raw(host);
    const auto proof_of_first = create_channel_auth_proof(me, first.backend);
    auto second = dial_raw(host);
    send_first(second, hello_frame(second, me, "", "macos", proof_of_first).span());
    expect_refusal(answer(second, std::chrono::steady_clock::now()), kWrongPasswordRefusal);
    EXPECT_EQ(host.report(), "REFUSED 设备代码不存在或访问密码错误");

    // The same client with a proof made on its own connection is admitted without a PIN.
    send_first(first, hello_frame(first, me, "").span());
    const auto own = answer_frame(first);
    ASSERT_TRUE(own) << own.error().to_string();
    EXPECT_TRUE(std::get<protocol::HelloAck>(own->payload).accepted);
}

TEST_F(HandshakeTwoProcessTest, ClientRefusesAHostThatDoesNotProveTheKeyItIsKnownBy) {
    HostProcess host(dir / "host", kPin);
    // The client knows the host by its certificate, under a key that is not the host's.
    identity::TrustedPeer known;
    known.device_id = "the-host";
    known.cert_fingerprint = host.fingerprint;
    known.endpoint_id = identity::public_key_text(make_identity().endpoint_public_key());
    me.trusted_peers[known.device_id] = known;

    auto refused = connect(host, kPin, me, host.fingerprint);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), QuorviError::Kind::Protocol);
    EXPECT_NE(refused.error().to_string().find("host key mismatch"), std::string::npos);
    // The host had admitted the client; the client closed the connection.
    EXPECT_EQ(host.report().substr(0, 8), "ADMITTED");
    EXPECT_EQ(host.ended(), "ENDED 0 handshake aborted");

    // Known under its real key, the same host is accepted; pinned in upper case too.
    me.trusted_peers[known.device_id].endpoint_id = host.key;
    std::string upper = host.fingerprint;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto accepted = connect(host, kPin, me, upper);
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    EXPECT_EQ(accepted->host_key, host.key);
}

TEST_F(HandshakeTwoProcessTest, WebInAnyCaseStartsABrowserSession) {
    HostProcess host(dir / "host", kPin);
    for (const auto& [os, web] : std::vector<std::pair<std::string, int>>{{"WeB", 1}, {"web", 1}, {"macos", 0},
                                                                          {"webx", 0}}) {
        auto client = dial_raw(host);
        send_first(client, hello_frame(client, stranger, kPin, os).span());
        const auto ack = answer_frame(client);
        ASSERT_TRUE(ack) << ack.error().to_string();
        EXPECT_TRUE(std::get<protocol::HelloAck>(ack->payload).accepted);
        EXPECT_EQ(host.report().substr(0, 14), fmt::format("ADMITTED web={}", web)) << os;
    }
}

TEST_F(HandshakeTwoProcessTest, BadFirstFramesCloseTheConnectionAsAborted) {
    HostProcess host(dir / "host", kPin, 800ms);

    // Something else than Hello first: no HelloAck.
    auto pinger = dial_raw(host);
    send_first(pinger, expect_ok(protocol::encode_control({1, protocol::Ping{5}}), "encode").span());
    auto seen = answer(pinger, std::chrono::steady_clock::now());
    EXPECT_FALSE(seen.frame);
    expect_aborted(seen.close);
    EXPECT_EQ(host.report(), "FAILED Protocol protocol error: expected Hello as first control message");

    // 16 MiB announced: cut off at the length prefix, long before the deadline.
    auto hog = dial_raw(host);
    const std::uint8_t sixteen_mib[] = {0x01, 0x00, 0x00, 0x00, 0x0a};
    const auto start = std::chrono::steady_clock::now();
    send_first(hog, sixteen_mib);
    seen = answer(hog, start);
    EXPECT_FALSE(seen.frame);
    EXPECT_LT(seen.after, 700ms);
    expect_aborted(seen.close);
    EXPECT_EQ(host.report(), "FAILED Protocol protocol error: incoming control frame exceeds limit: 16777216");

    // Silence, with and without a control stream: closed when the deadline passes.
    auto silent = dial_raw(host);
    auto half = dial_raw(host);
    const std::uint8_t half_prefix[] = {0x00, 0x00};
    send_first(half, half_prefix);
    for (auto* client : {&silent, &half}) {
        expect_aborted(closed(*client));
        EXPECT_EQ(host.report(), "FAILED PeerClosed peer closed before handshake: host handshake timed out");
    }
}

}  // namespace
}  // namespace quorvi::handshake
