// Sessions over a link impaired by the test relay (delay, loss and a rate limit): on loopback, or
// between two network namespaces on "public" addresses.

#include "core/identity/Certificate.hpp"
#include "core/session/LinkDescription.hpp"
#include "core/session/PeerSession.hpp"
#include "core/transport/QuicTransportSettings.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/UdpRelay.hpp"
#include "tests/unit/session/MediaTestSupport.hpp"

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

// Where each end lives: the host's endpoint and the relay in front of it at `host_ip` in
// `host_ns`, the client's endpoint at `client_ip` in `client_ns` (empty: the test's own
// namespace). Both on loopback unless told.
struct Placement {
    std::string host_ns;
    asio::ip::address host_ip = asio::ip::address_v4::loopback();
    std::string client_ns;
    asio::ip::address client_ip = asio::ip::address_v4::loopback();
};

ImpairedPair connect_through(nettest::TestRuntime& rt, LinkImpairment to_host, LinkImpairment to_client,
                             const Placement& where = {}) {
    auto settings = *transport::lan_transport_config();
    settings.count_lost_packets = true;
    auto cert = expect_ok(identity::generate_self_signed("impaired-host"), "certificate");
    auto creds = expect_ok(quic::TlsCredentials::load(cert.cert_der, cert.key_der, quic::EncodingFormat::Der), "creds");

    quic::ServerConfig server;
    server.credentials = creds;
    server.alpn = {std::string(protocol::kAlpn)};
    server.transport = settings;
    std::optional<quic::Endpoint> host_endpoint;
    std::unique_ptr<UdpRelay> relay;
    {
        std::optional<nettest::NetnsScope> inside;
        if (!where.host_ns.empty()) inside.emplace(where.host_ns);
        host_endpoint.emplace(
            expect_ok(quic::Endpoint::bind(rt.executor(), {udp::endpoint(where.host_ip, 0), true, server}), "host bind"));
        relay = std::make_unique<UdpRelay>(udp::endpoint(where.host_ip, 0), host_endpoint->local_address(), to_host,
                                           to_client, 42);
    }
    std::optional<quic::Endpoint> client_endpoint;
    {
        std::optional<nettest::NetnsScope> inside;
        if (!where.client_ns.empty()) inside.emplace(where.client_ns);
        client_endpoint.emplace(
            expect_ok(quic::Endpoint::bind(rt.executor(), {udp::endpoint(where.client_ip, 0), true, std::nullopt}), "bind"));
    }
    quic::ClientConfig client;
    client.alpn = {std::string(protocol::kAlpn)};
    client.server_name = std::string(protocol::kLanServerName);
    client.transport = settings;
    auto client_conn = expect_ok(rt.run(client_endpoint->connect(relay->local(), client)), "connect");
    auto host_conn = expect_ok(rt.run(host_endpoint->accept()), "accept");
    return ImpairedPair{*std::move(host_endpoint), *std::move(client_endpoint), std::move(relay),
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

// Closes from the client and waits until the host has seen it, before the relay goes away. The
// client's close is sent once: on a lossy link it may be lost, and the host then ends the
// connection at its idle time-out instead.
void close_both(nettest::TestRuntime& rt, SessionsOver& s, ImpairedPair& p) {
    s.client.session->close();
    EXPECT_TRUE(run_within(rt, p.host.connection().closed(), 15s));
}

TEST(ImpairedLinkTest, ProbeRoundTripCarriesTheAddedDelay) {
    nettest::TestRuntime rt;
    const LinkImpairment delayed{std::chrono::milliseconds(40)};
    auto p = connect_through(rt, delayed, delayed);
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
    const LinkImpairment lossy{{}, 0.05};
    auto p = connect_through(rt, lossy, lossy);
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

// Two nodes on one "public" network: the link is a direct WAN link, not a LAN one.
constexpr const char* kPublicPair = R"({"nodes": {
  "host":   {"links": {"pub": ["100.64.72.1/24"]}},
  "client": {"links": {"pub": ["100.64.72.2/24"]}}
}})";

// The host's video through a link of 2 Mbit/s: frames far beyond what it carries in a frame's
// write deadline make the video sender give up on the late write, reset the window's stream and
// mark the window; the window's deltas are then refused until its keyframe, which goes out on a
// new stream that begins with it.
TEST(ImpairedLinkTest, ARateLimitedLinkMakesALateWindowRestartAtItsKeyframe) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    nettest::NetTopology topology(kPublicPair);
    nettest::TestRuntime rt(topology.ns("client"));
    LinkImpairment slow;
    slow.rate_bits_per_s = 2'000'000;
    slow.queue_bytes = 64 * 1024;
    auto p = connect_through(rt, {}, slow,
                             Placement{topology.ns("host"), asio::ip::make_address("100.64.72.1"), topology.ns("client"),
                                       asio::ip::make_address("100.64.72.2")});
    ASSERT_EQ(backend_link_mode(p.host), transport::LinkMode::WanDirect);
    auto s = spawn_both(rt, p);
    const auto& host = s.host.session;
    constexpr std::uint32_t kWindow = 4;
    auto submit = [&](bool key, std::uint64_t ts, std::size_t size) {
        protocol::VideoFrame f{protocol::kVideoCodecH264, static_cast<std::uint8_t>(key ? protocol::kVideoFlagKeyframe : 0),
                               kWindow, ts, 1280, 720,
                               protocol::SharedBytes::from_vector(std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(ts)))};
        return PeerSession::submit_video_frame_realtime(host, rt.executor(), f);
    };

    // A small keyframe, then 20 MiB of deltas: more than the stream's 16 MiB window, so a write
    // waits for the slow link.
    const auto queued = std::chrono::steady_clock::now();
    ASSERT_EQ(submit(true, 1, 10'000), 0);
    for (std::uint64_t ts = 2; ts <= 6; ++ts) ASSERT_EQ(submit(false, ts, 4 << 20), 0);
    auto first = next_item(rt, s.client.incoming.video, 10s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->timestamp_us, 1u);

    ASSERT_TRUE(eventually([&] { return host->congested_windows().contains(kWindow); }, 20s));
    EXPECT_TRUE(host->awaiting_keyframe().contains(kWindow));
    // A delta frame's deadline on a direct link is 2.5 s (1 s only on a relayed one).
    EXPECT_GE(std::chrono::steady_clock::now() - queued, 2500ms);

    EXPECT_EQ(submit(false, 7, 1000), 1) << "deltas wait for the keyframe";
    EXPECT_EQ(submit(true, 8, 10'000), 0);
    EXPECT_FALSE(host->awaiting_keyframe().contains(kWindow));
    EXPECT_EQ(submit(false, 9, 1000), 0);

    // None of the late stream's deltas arrives: the reset dropped what was in flight.
    for (std::uint64_t want : {8u, 9u}) {
        auto got = next_item(rt, s.client.incoming.video, 20s);
        ASSERT_TRUE(got) << want;
        EXPECT_EQ(got->timestamp_us, want);
        EXPECT_EQ(got->is_keyframe(), want == 8);
        EXPECT_EQ(got->payload.size(), want == 8 ? 10'000u : 1000u);
    }
    EXPECT_FALSE(host->congested_windows().contains(kWindow));
    close_both(rt, s, p);
}

}  // namespace
}  // namespace quorvi::session
