// Sessions over a loopback link impaired by the test relay: delay, loss and a rate limit.

#include "core/identity/Certificate.hpp"
#include "core/session/LinkDescription.hpp"
#include "core/session/PeerSession.hpp"
#include "core/transport/QuicTransportSettings.hpp"
#include "tests/net/support/UdpRelay.hpp"
#include "tests/unit/session/SessionTestSupport.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace quorvi::session {
namespace {

using namespace testing;
using asio::ip::udp;
using nettest::LinkImpairment;
using nettest::UdpRelay;

const udp::endpoint kLoopbackAnyPort(asio::ip::address_v4::loopback(), 0);

// ---- The relay itself ---------------------------------------------------------------------

// A plain UDP socket on loopback with a receive time-out.
class UdpSocket {
public:
    UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        udp::endpoint local = kLoopbackAnyPort;
        bind(fd_, local.data(), static_cast<socklen_t>(local.size()));
        timeval tv{0, 300'000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpSocket() { close(fd_); }
    udp::endpoint local() const {
        udp::endpoint e;
        socklen_t len = static_cast<socklen_t>(e.capacity());
        getsockname(fd_, e.data(), &len);
        e.resize(len);
        return e;
    }
    void send_to(const udp::endpoint& to, std::size_t size) {
        std::vector<char> bytes(size, 'q');
        sendto(fd_, bytes.data(), bytes.size(), 0, to.data(), static_cast<socklen_t>(to.size()));
    }
    bool receive() {
        char buf[2048];
        return recv(fd_, buf, sizeof buf, 0) >= 0;
    }
    int count_until_quiet() {
        int n = 0;
        while (receive()) ++n;
        return n;
    }

private:
    int fd_;
};

TEST(ImpairmentRelayTest, DelayHoldsEveryDatagram) {
    UdpSocket target;
    UdpSocket client;
    UdpRelay relay(kLoopbackAnyPort, target.local(), LinkImpairment{std::chrono::milliseconds(40)});
    const auto sent = std::chrono::steady_clock::now();
    client.send_to(relay.local(), 100);
    ASSERT_TRUE(target.receive());
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(40));
}

TEST(ImpairmentRelayTest, LossIsSeededAndCounted) {
    auto run = [](std::uint64_t seed) {
        UdpSocket target;
        UdpSocket client;
        UdpRelay relay(kLoopbackAnyPort, target.local(), LinkImpairment{{}, 0.3}, {}, seed);
        for (int i = 0; i < 200; ++i) client.send_to(relay.local(), 100);
        const int received = target.count_until_quiet();
        EXPECT_EQ(received + static_cast<int>(relay.dropped_to_target()), 200);
        return relay.dropped_to_target();
    };
    const auto dropped = run(7);
    EXPECT_GT(dropped, 20u);
    EXPECT_LT(dropped, 120u);
    EXPECT_EQ(run(7), dropped) << "the same seed drops the same datagrams";
}

TEST(ImpairmentRelayTest, RateLimitDropsWhatTheBacklogCannotHold) {
    UdpSocket target;
    UdpSocket client;
    LinkImpairment slow;
    slow.rate_bits_per_s = 1'000'000;  // 125 bytes per ms
    slow.queue_bytes = 10'000;
    UdpRelay relay(kLoopbackAnyPort, target.local(), slow);
    // 50 datagrams fit the relay socket's receive buffer, so only the rate limit drops any.
    for (int i = 0; i < 50; ++i) client.send_to(relay.local(), 1000);
    const int received = target.count_until_quiet();
    EXPECT_EQ(received + static_cast<int>(relay.dropped_to_target()), 50);
    EXPECT_LE(received, 15) << "about 10 KB of backlog, plus what left meanwhile";
    EXPECT_GE(received, 10);
}

// ---- Sessions through it ------------------------------------------------------------------

// A client and a host whose connection runs through the relay, with lost packets counted.
struct ImpairedPair {
    quic::Endpoint host_endpoint;
    quic::Endpoint client_endpoint;
    std::unique_ptr<UdpRelay> relay;
    transport::SessionBackend client;
    transport::SessionBackend host;
};

ImpairedPair connect_through(nettest::TestRuntime& rt, LinkImpairment each_way) {
    auto settings = *transport::lan_transport_config();
    settings.count_lost_packets = true;
    auto cert = expect_ok(identity::generate_self_signed("impaired-host"), "certificate");
    auto creds = expect_ok(quic::TlsCredentials::load(cert.cert_der, cert.key_der, quic::EncodingFormat::Der), "creds");

    quic::ServerConfig server;
    server.credentials = creds;
    server.alpn = {std::string(protocol::kAlpn)};
    server.transport = settings;
    auto host_endpoint = expect_ok(quic::Endpoint::bind(rt.executor(), {kLoopbackAnyPort, true, server}), "host bind");
    auto relay = std::make_unique<UdpRelay>(kLoopbackAnyPort, host_endpoint.local_address(), each_way, each_way, 42);
    auto client_endpoint = expect_ok(quic::Endpoint::bind(rt.executor(), {kLoopbackAnyPort, true, std::nullopt}), "bind");
    quic::ClientConfig client;
    client.alpn = {std::string(protocol::kAlpn)};
    client.server_name = std::string(protocol::kLanServerName);
    client.transport = settings;
    auto client_conn = expect_ok(rt.run(client_endpoint.connect(relay->local(), client)), "connect");
    auto host_conn = expect_ok(rt.run(host_endpoint.accept()), "accept");
    return ImpairedPair{std::move(host_endpoint), std::move(client_endpoint), std::move(relay),
                        transport::SessionBackend::lan(std::move(client_conn)),
                        transport::SessionBackend::lan(std::move(host_conn))};
}

struct SessionsOver {
    SessionLoops client;
    SessionLoops host;
};

SessionsOver spawn_both(nettest::TestRuntime& rt, ImpairedPair& p) {
    auto [c, h] = open_control_stream(rt, p.client, p.host);
    auto client = spawn_session_loops(rt.executor(), p.client, std::move(c.send), std::move(c.recv), false, "linux", "c");
    auto host = spawn_session_loops(rt.executor(), p.host, std::move(h.send), std::move(h.recv), false, "linux", "h");
    return SessionsOver{std::move(client), std::move(host)};
}

// Closes from the client and waits until the host has seen it, before the relay goes away.
void close_both(nettest::TestRuntime& rt, SessionsOver& s, ImpairedPair& p) {
    s.client.session->close();
    EXPECT_TRUE(run_within(rt, p.host.connection().closed(), 5s));
}

TEST(ImpairedLinkTest, ProbeRoundTripCarriesTheAddedDelay) {
    nettest::TestRuntime rt;
    auto p = connect_through(rt, LinkImpairment{std::chrono::milliseconds(40)});
    auto s = spawn_both(rt, p);
    for (int i = 0; i < 5; ++i) {
        auto probe = run_within(rt, s.client.session->send_single_diag_probe(0, 3000ms), 5s);
        ASSERT_TRUE(probe && *probe);
        const auto rtt = (*probe)->rtt;
        EXPECT_GE(rtt, 80ms);
        EXPECT_LT(rtt, 80ms + 1s);
    }
    close_both(rt, s, p);
}

TEST(ImpairedLinkTest, LossyLinkCountsItsLossesAndTheSessionSurvives) {
    nettest::TestRuntime rt;
    auto p = connect_through(rt, LinkImpairment{{}, 0.05});
    auto s = spawn_both(rt, p);
    constexpr int kCount = 2000;
    protocol::TextCommitEvent text;
    text.text.assign(1000, 't');
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(rt.run(s.client.session->send_control(protocol::ControlEnvelope{static_cast<std::uint64_t>(i), text})));
    }
    for (int i = 0; i < kCount; ++i) {
        auto got = next_item(rt, s.host.incoming.control, 10s);
        ASSERT_TRUE(got) << i;
        ASSERT_EQ(got->seq, static_cast<std::uint64_t>(i));
    }
    const auto details = s.client.session->detailed_transport_metrics();
    EXPECT_GT(details.packets_lost, 0u);
    EXPECT_GT(details.packets_sent, details.packets_lost);
    EXPECT_GT(p.relay->dropped_to_target(), 0u);
    auto probe = run_within(rt, s.client.session->send_single_diag_probe(1000, 3000ms), 5s);
    ASSERT_TRUE(probe && *probe) << "the session is still up";
    close_both(rt, s, p);
}

}  // namespace
}  // namespace quorvi::session
