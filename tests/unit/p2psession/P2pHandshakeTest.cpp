// Client and host handshakes over peer-to-peer connections: a client dials by endpoint id, is
// admitted by the host's access password or its trust, and both sessions then carry control
// messages and media streams either way, over the relay and over a direct path. Refusals reach
// the client as the user texts, also when the host closes before its HelloAck is read; the
// attempt limiter counts clients by endpoint id, not by address.

#include "core/handshake/ChannelAuthProof.hpp"
#include "core/handshake/HandshakeMessages.hpp"
#include "core/handshake/P2pDial.hpp"
#include "core/handshake/P2pHostHandshake.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/p2p/PathDescription.hpp"
#include "core/protocol/AudioFrame.hpp"
#include "core/protocol/ControlEnvelope.hpp"
#include "core/transport/CloseCodes.hpp"
#include "core/transport/ControlFrameReader.hpp"
#include "tests/support/ParamName.hpp"
#include "tests/unit/p2psession/P2pPeers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace quorvi::p2psession::test {
namespace {

using boost::asio::awaitable;
using handshake::HostAdmission;
using handshake::HostHandshakeResult;

constexpr std::string_view kWrongPassword = "设备代码不存在或访问密码错误";
constexpr std::string_view kTooManyAttempts = "尝试次数过多，请稍后再试";

// The texts a dial shows, in order.
struct Texts {
    std::mutex mutex;
    std::vector<std::string> seen;
    handshake::ProgressSink sink() {
        return [this](std::string_view text) {
            std::lock_guard lock(mutex);
            seen.emplace_back(text);
        };
    }
};

class P2pHandshakeTest : public P2pPeersTest<1> {
protected:
    Peer a{"client"};
    Peer b{"host"};

    HostAdmission admission(std::optional<std::string> code = "123456") {
        return HostAdmission{std::make_shared<const identity::DeviceIdentity>(b.identity), limiter, std::move(code), {}};
    }

    // The host takes up the next attempt and admits it; the outcome, once there.
    std::future<Result<HostHandshakeResult>> host_admits(HostAdmission with) {
        return boost::asio::co_spawn(
            boost::asio::make_strand(io.executor()),
            [ep = b.endpoint, with]() mutable -> awaitable<Result<HostHandshakeResult>> {
                auto attempt = co_await ep.next_attempt();
                if (!attempt) co_return fail(attempt.error());
                co_return co_await handshake::accept_p2p_incoming_handshake(p2p::attempts_of(ep), *std::move(attempt), with);
            },
            boost::asio::use_future);
    }

    // `client` connects to b with the PIN.
    Result<transport::ClientHandshakeResult> client_connects(Peer& client, std::string pin, bool direct = false,
                                                             Texts* texts = nullptr) {
        Texts ignored;
        auto sink = (texts != nullptr ? texts : &ignored)->sink();
        return run_on_strand(handshake::connect_via_p2p_with_progress(client.endpoint, address_of(b, direct), sink,
                                                                      client.identity, std::move(pin)));
    }

    handshake::PinRateLimiter limiter;
};

protocol::ControlEnvelope ping(std::uint64_t seq) {
    protocol::ControlEnvelope e;
    e.seq = seq;
    e.payload = protocol::Ping{};
    return e;
}

class P2pSessionOverPath : public P2pHandshakeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(P2pSessionOverPath, AdmittedClientRunsASessionBothWays) {
    const bool direct = GetParam();
    bind(a);
    bind(b);
    auto host = host_admits(admission());
    Texts texts;
    auto client = client_connects(a, "123456", direct, &texts);
    ASSERT_TRUE(client) << client.error().to_string();
    ASSERT_EQ(host.wait_for(30s), std::future_status::ready);
    auto served = host.get();
    ASSERT_TRUE(served) << served.error().to_string();

    // Each side knows the other by its endpoint id.
    EXPECT_EQ(client->host_key, identity::public_key_text(b.identity.endpoint_public_key()));
    EXPECT_EQ(client->host_cert_fingerprint, std::nullopt);
    EXPECT_EQ(client->host_ack.device_id, b.identity.device_id);
    EXPECT_EQ(served->client_key, identity::public_key_text(a.identity.endpoint_public_key()));
    EXPECT_EQ(served->hello.device_id, a.identity.device_id);
    EXPECT_FALSE(client->session->is_lan_connection());
    EXPECT_FALSE(served->session->is_lan_connection());

    // The opening text, then the tunnel-ready text before the handshake.
    {
        std::lock_guard lock(texts.mutex);
        ASSERT_GE(texts.seen.size(), 2u);
        EXPECT_EQ(texts.seen.front(), handshake::p2p_dial_opening_text(address_of(b, direct)));
        EXPECT_TRUE(texts.seen.back().starts_with("网络隧道已打通（")) << texts.seen.back();
    }

    // Control messages both ways.
    ASSERT_TRUE(client->session->try_send_control(ping(7)));
    ASSERT_TRUE(served->session->try_send_control(ping(8)));
    auto at_host = run_on_strand(served->incoming.control.receive());
    ASSERT_TRUE(at_host);
    EXPECT_EQ(at_host->seq, 7u);
    EXPECT_TRUE(std::holds_alternative<protocol::Ping>(at_host->payload));
    auto at_client = run_on_strand(client->incoming.control.receive());
    ASSERT_TRUE(at_client);
    EXPECT_EQ(at_client->seq, 8u);

    // A media frame on a unidirectional stream of its own.
    protocol::AudioFrame audio;
    audio.codec = protocol::kAudioCodecPcm16;
    audio.channels = 2;
    audio.sample_rate = 48000;
    audio.timestamp_us = 1234;
    audio.payload = protocol::SharedBytes::copy_of(std::vector<std::uint8_t>(1000, 0x5a));
    ASSERT_TRUE(served->session->try_send_audio_frame(audio));
    auto heard = run_on_strand(client->incoming.audio.receive());
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->timestamp_us, 1234u);
    EXPECT_EQ(heard->payload.size(), 1000u);

    // The session describes the path it travels.
    if (direct) {
        ASSERT_TRUE(eventually([&] { return client->session->link_telemetry().mode == transport::LinkMode::Lan; }));
        EXPECT_EQ(client->session->link_telemetry().remote, "127.0.0.1:" + std::to_string(b.endpoint.local_v4().port()));
        EXPECT_EQ(client->session->detailed_transport_metrics().transport_label, p2p::kLabelLan);
    } else {
        EXPECT_EQ(client->session->link_telemetry().mode, transport::LinkMode::WanRelay);
        EXPECT_EQ(client->session->link_telemetry().remote, "Relay(https://relay.test)");
        EXPECT_EQ(client->session->detailed_transport_metrics().transport_label, p2p::kLabelRelay);
    }
    client->session->close();
    served->session->close();
}

INSTANTIATE_TEST_SUITE_P(RelayAndDirect, P2pSessionOverPath, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Direct" : "Relay"; });

TEST_F(P2pHandshakeTest, WrongPinIsRefusedWithTheUserTextOnBothSides) {
    bind(a);
    bind(b);
    auto host = host_admits(admission());
    auto client = client_connects(a, "654321");
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), QuorviError::user_message(std::string(kWrongPassword)));
    ASSERT_EQ(host.wait_for(30s), std::future_status::ready);
    auto served = host.get();
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error(), QuorviError::user_message(std::string(kWrongPassword)));
}

TEST_F(P2pHandshakeTest, TrustedClientIsAdmittedByItsEndpointIdWithoutPin) {
    bind(a);
    bind(b);
    identity::TrustedPeer known;
    known.device_id = a.identity.device_id;
    known.device_name = "client";
    known.endpoint_id = identity::public_key_text(a.identity.endpoint_public_key());
    known.allow_inbound = true;
    b.identity.store_peer(known);
    auto host = host_admits(admission());
    auto client = client_connects(a, "");
    ASSERT_TRUE(client) << client.error().to_string();
    ASSERT_EQ(host.wait_for(30s), std::future_status::ready);
    auto served = host.get();
    ASSERT_TRUE(served) << served.error().to_string();
    client->session->close();
    served->session->close();
}

// A refusal code and the user text a client shows for it.
struct RefusalCase {
    const char* name;
    std::uint64_t code;
    std::string_view text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The host reads the Hello and closes with a refusal code before any HelloAck.
class P2pHostClosesBeforeHelloAck : public P2pHandshakeTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(P2pHostClosesBeforeHelloAck, ClientSeesTheUserTextOfTheCode) {
    const auto code = GetParam().code;
    const auto text = GetParam().text;
    bind(a);
    bind(b);
    auto host = boost::asio::co_spawn(
        boost::asio::make_strand(io.executor()),
        [ep = b.endpoint, code]() mutable -> awaitable<bool> {
            auto conn = co_await ep.accept();
            if (!conn) co_return false;
            auto bidi = co_await conn->connection.accept_bidi();
            if (!bidi) co_return false;
            auto recv = transport::BackendRecvStream::peer_to_peer(std::move(bidi->recv));
            auto hello = co_await transport::read_control_frame(recv);
            conn->connection.close(code, "refused");
            co_return hello && std::holds_alternative<protocol::Hello>(hello->payload);
        },
        boost::asio::use_future);
    auto client = client_connects(a, "000000");
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), QuorviError::user_message(std::string(text)));
    ASSERT_EQ(host.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(host.get());
}

INSTANTIATE_TEST_SUITE_P(Codes, P2pHostClosesBeforeHelloAck,
                         ::testing::Values(RefusalCase{"AuthRejected", transport::kCloseAuthRejected, kWrongPassword},
                                           RefusalCase{"RateLimited", transport::kCloseRateLimited, kTooManyAttempts}),
                         quorvi::test::CaseName{});

// On a peer-to-peer connection the proofs are not read: each side knows the other by the endpoint
// id the connection authenticated, whatever its proof text says.
TEST_F(P2pHandshakeTest, ProofTextsPlayNoPartOnAPeerToPeerConnection) {
    bind(a);
    bind(b);
    // The host takes the client for its endpoint id on an empty proof, and answers with a proof
    // that verifies nowhere. The client's own proof is still signed over this connection's
    // exporter.
    auto host = boost::asio::co_spawn(
        boost::asio::make_strand(io.executor()),
        [ep = b.endpoint, id = b.identity]() mutable -> awaitable<std::optional<std::string>> {
            auto conn = co_await ep.accept();
            if (!conn) co_return std::nullopt;
            auto backend = transport::SessionBackend::peer_to_peer(conn->connection, conn->remote_id, conn->layer);
            auto bidi = co_await backend.accept_bidi();
            if (!bidi) co_return std::nullopt;
            auto hello = co_await transport::read_control_frame(bidi->recv);
            if (!hello) co_return std::nullopt;
            auto* h = std::get_if<protocol::Hello>(&hello->payload);
            if (!h) co_return std::nullopt;
            const auto binding = handshake::channel_binding(backend);
            if (!binding || handshake::verify_channel_proof(h->public_key, h->device_id, *binding) !=
                                identity::public_key_text(conn->remote_id)) {
                co_return "the client's proof does not hold on this connection";
            }
            const auto client_key = handshake::verify_channel_auth_proof("", h->device_id, backend);
            const auto ack = protocol::encode_control(handshake::make_accepting_hello_ack(id, "not a proof"));
            (void)co_await bidi->send.write_all(ack->span());
            // Kept open until the client is done.
            (void)co_await conn->connection.closed();
            co_return client_key;
        },
        boost::asio::use_future);
    auto client = client_connects(a, "");
    ASSERT_TRUE(client) << client.error().to_string();
    EXPECT_EQ(client->host_key, identity::public_key_text(b.identity.endpoint_public_key()));
    client->session->close();
    ASSERT_EQ(host.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(host.get(), identity::public_key_text(a.identity.endpoint_public_key()));
}

// A client that sends something else than a Hello first gets no HelloAck: the host ends the
// handshake with a protocol error and closes with "handshake aborted".
TEST_F(P2pHandshakeTest, FirstFrameOtherThanAHelloAbortsTheHandshake) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    auto ping_frame = protocol::encode_control(ping(1));
    ASSERT_TRUE(ping_frame);
    const Case cases[] = {
        {"ping", std::vector<std::uint8_t>(ping_frame->span().begin(), ping_frame->span().end()),
         "expected Hello as first control message"},
        {"endless prefix", {0xff, 0xff, 0xff, 0xff, 1, 2, 3}, "incoming control frame exceeds limit"},
    };
    bind(a);
    bind(b);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = host_admits(admission());
        const auto seen = run_on_strand([&]() -> awaitable<std::optional<QuorviError>> {
            auto conn = co_await a.endpoint.connect(address_of(b, false));
            if (!conn) co_return conn.error();
            auto bidi = co_await conn->connection.open_bidi();
            if (!bidi) co_return bidi.error();
            (void)co_await bidi->send.write_all(c.bytes);
            co_return co_await conn->connection.closed();
        }());
        ASSERT_TRUE(seen);
        ASSERT_TRUE(seen->application_close()) << seen->to_string();
        EXPECT_EQ(seen->application_close()->code, 0u);
        EXPECT_EQ(seen->application_close()->reason, "handshake aborted");
        ASSERT_EQ(host.wait_for(30s), std::future_status::ready);
        auto served = host.get();
        ASSERT_FALSE(served);
        EXPECT_EQ(served.error().kind(), QuorviError::Kind::Protocol);
        EXPECT_NE(served.error().detail().find(c.error), std::string::npos) << served.error().to_string();
    }
}

// Two clients on the same address with different keys: the one that keeps failing is blocked,
// the other is not.
TEST_F(P2pHandshakeTest, LimiterCountsEachEndpointIdApart) {
    Peer c{"second client"};
    bind(a);
    bind(b);
    bind(c);
    for (std::uint32_t attempt = 1; attempt <= handshake::PinRateLimiter::kKeyLockThreshold; ++attempt) {
        SCOPED_TRACE(attempt);
        auto host = host_admits(admission());
        auto client = client_connects(a, "000000");
        ASSERT_FALSE(client);
        const auto expected = attempt < handshake::PinRateLimiter::kKeyLockThreshold ? kWrongPassword : kTooManyAttempts;
        EXPECT_EQ(client.error(), QuorviError::user_message(std::string(expected)));
        ASSERT_EQ(host.wait_for(30s), std::future_status::ready);
    }
    EXPECT_TRUE(limiter.check_allowed(identity::public_key_text(a.identity.endpoint_public_key())));
    EXPECT_FALSE(limiter.check_allowed(identity::public_key_text(c.identity.endpoint_public_key())));

    // The blocked key is refused even with the right PIN; the other key on the same address is
    // admitted.
    auto refused_host = host_admits(admission());
    auto refused = client_connects(a, "123456");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), QuorviError::user_message(std::string(kTooManyAttempts)));
    ASSERT_EQ(refused_host.wait_for(30s), std::future_status::ready);

    auto host = host_admits(admission());
    auto admitted = client_connects(c, "123456");
    ASSERT_TRUE(admitted) << admitted.error().to_string();
    ASSERT_EQ(host.wait_for(30s), std::future_status::ready);
    auto served = host.get();
    ASSERT_TRUE(served) << served.error().to_string();
    admitted->session->close();
    served->session->close();
}

// A host whose relay registration carries another key than its certificate: the dialler refuses
// it in the handshake of the connection.
TEST_F(P2pHandshakeTest, DialledIdOtherThanTheHostKeyIsAWanError) {
    const auto claimed = identity::generate_p2p_secret().public_key();
    bind(a);
    bind(b, claimed);
    auto host = boost::asio::co_spawn(io.executor(), b.endpoint.accept(), boost::asio::use_future);
    wan::EndpointAddr target;
    target.endpoint_id = claimed;
    target.relay_urls.push_back(*wan::RelayUrl::parse(hub->url));
    Texts texts;
    auto dialled = run_on_strand(handshake::dial_p2p_with_progress(a.endpoint, target, texts.sink()));
    ASSERT_FALSE(dialled);
    EXPECT_EQ(dialled.error().kind(), QuorviError::Kind::Wan);
    EXPECT_TRUE(dialled.error().detail().starts_with("p2p/relay connect failed: ")) << dialled.error().to_string();
    EXPECT_NE(dialled.error().detail().find("peer key mismatch"), std::string::npos) << dialled.error().to_string();
    EXPECT_EQ(host.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace quorvi::p2psession::test
