// The host's listener as an outsider meets it while a client's session is live: stray datagrams,
// a wrong application protocol, oversized and out-of-order first frames; and many clients
// coming and going, whose ended sessions are released rather than kept.

#include "core/ffi/LinkMonitor.hpp"
#include "tests/unit/ffi/host/HostFixture.hpp"

#include <algorithm>
#include <random>

namespace quorvi::ffi::test {
namespace {

using transport::testing::make_identity;
using HostRobustnessTest = HostTest;

TEST_F(HostRobustnessTest, HostileClientsGetAnErrorWhileTheLiveSessionGoesOn) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    ClientSide client("live-client");
    ASSERT_EQ(client.connect(host.address()), 0);
    ASSERT_TRUE(host.recorder.wait_line("status: client connected: live-client (LAN/IP)"));
    const auto live = host.current();

    // Random datagrams.
    {
        boost::asio::io_context io;
        udp::socket socket(io, udp::endpoint(udp::v4(), 0));
        std::mt19937 random(7);
        for (int i = 0; i < 2000; ++i) {
            std::vector<std::uint8_t> datagram(1 + random() % 1400);
            for (auto& b : datagram) b = static_cast<std::uint8_t>(random());
            if (i % 3 == 0) datagram[0] = 0xc0;  // a long header, as an Initial has
            socket.send_to(boost::asio::buffer(datagram), host.endpoint());
        }
    }

    // A client offering another application protocol fails its QUIC handshake.
    {
        auto endpoint = rt.run([]() -> boost::asio::awaitable<Result<quic::Endpoint>> {
            quic::EndpointConfig config;
            config.local = udp::endpoint(udp::v4(), 0);
            co_return quic::Endpoint::bind(co_await boost::asio::this_coro::executor, std::move(config));
        }());
        ASSERT_TRUE(endpoint);
        quic::ClientConfig wrong;
        wrong.alpn = {"not-quorvi/9"};
        auto dialled = rt.run(endpoint->connect(host.endpoint(), wrong));
        EXPECT_FALSE(dialled);
        endpoint->close(0, "");
    }

    // A first frame announcing more than 16 MiB, then a first message that is not a Hello.
    const std::uint8_t oversized[] = {0x01, 0x00, 0x00, 0x01};
    auto answer = send_first(host.endpoint(), oversized);
    EXPECT_FALSE(answer.frame);
    EXPECT_EQ(answer.close.reason, "handshake aborted");
    protocol::ControlEnvelope ping;
    ping.payload = protocol::Ping{};
    auto not_hello = transport::testing::expect_ok(protocol::encode_control(ping), "encode");
    answer = send_first(host.endpoint(), not_hello.span());
    EXPECT_FALSE(answer.frame);
    EXPECT_EQ(answer.close.reason, "handshake aborted");
    EXPECT_TRUE(host.recorder.wait_line("status: accept error: protocol error: expected Hello as first control message"));

    // The session goes on: the host still hears its client.
    EXPECT_EQ(host.current(), live);
    ASSERT_EQ(quorvi_request_keyframe(client.runtime(), 3), QUORVI_OK);
    EXPECT_TRUE(host.recorder.wait_prefix("control: {\"type\":\"request_keyframe\""));
    for (const auto& text : host.statuses()) EXPECT_NE(text, "client disconnected");
}

TEST_F(HostRobustnessTest, ManyRefusalsInARowAndAdmissionsAfterThem) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    const auto me = make_identity();
    ASSERT_TRUE(connect_as(host.endpoint(), me, kPin, false, "127.0.0.2"));
    // Refused (wrong password, then too many attempts), one right after another.
    const auto nobody = make_identity();
    for (int i = 0; i < 60; ++i) {
        auto refused = connect_as(host.endpoint(), nobody, "");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), QuorviError::Kind::UserMessage) << refused.error().to_string();
    }
    // A trusted client from another address is still admitted, again and again.
    for (int i = 0; i < 20; ++i) {
        auto admitted = connect_as(host.endpoint(), me, "", false, "127.0.0.2");
        ASSERT_TRUE(admitted) << admitted.error().to_string();
        admitted->session->close();
    }
}

TEST_F(HostRobustnessTest, HundredClientsComeAndGoAndTheFileDescriptorsReturn) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    const auto cycle = [&](int i) {
        ClientSide client("cycling-client");
        ASSERT_EQ(client.connect(host.address()), 0);
        ASSERT_TRUE(client.recorder.wait_prefix("status: connected to host: "));
        quorvi_disconnect(client.runtime());
        ASSERT_TRUE(host.recorder.wait_count("status: client disconnected", static_cast<std::size_t>(i + 1)));
    };
    cycle(0);
    const auto baseline = open_fds();
    for (int i = 1; i <= 100; ++i) cycle(i);
    // The verdict is the reading that ended the wait: a later one may catch a short-lived file of
    // the runtimes (an identity write with its lock) that has nothing to do with the clients.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto now = open_fds();
    while (now.size() > baseline.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        now = open_fds();
    }
    EXPECT_LE(now.size(), baseline.size()) << "opened since the first client and still open:\n" << new_fds(baseline, now);
    EXPECT_FALSE(host.current());
}

// An ended session goes with its last task: nothing of the host keeps it (its connection, queues
// and tasks) once its client has left, however many come and go, not even until the link
// monitor's next reading.
TEST_F(HostRobustnessTest, SessionsOfClientsThatLeftAreReleased) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    std::vector<std::weak_ptr<session::PeerSession>> ended;
    for (std::size_t i = 1; i <= 20; ++i) {
        ClientSide client("cycling-client");
        ASSERT_EQ(client.connect(host.address()), 0);
        ASSERT_TRUE(client.recorder.wait_prefix("status: connected to host: "));
        ASSERT_TRUE(host.recorder.wait_count("status: client connected: ", i)) << "the host's session " << i;
        ended.emplace_back(host.current());
        ASSERT_FALSE(ended.back().expired());
        quorvi_disconnect(client.runtime());
        ASSERT_TRUE(host.recorder.wait_count("status: client disconnected", i)) << "the end of session " << i;
    }
    const auto kept = [&] {
        return std::count_if(ended.begin(), ended.end(), [](const auto& s) { return !s.expired(); });
    };
    // Their tasks end within milliseconds of the disconnect; well before the link monitor's
    // interval, which kept each one until its next reading.
    const auto deadline = std::chrono::steady_clock::now() + kLinkMonitorInterval / 2;
    while (kept() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(kept(), 0) << "sessions of clients that left are still held";
}

}  // namespace
}  // namespace quorvi::ffi::test
