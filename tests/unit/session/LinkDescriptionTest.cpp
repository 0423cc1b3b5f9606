/*
 * Checks how a link is described in telemetry: its round-trip time, remote address text, transport
 * label and IP family. The formatting functions are tested with fixed values, then the same
 * descriptions are taken from loopback connections of both families. Last, a session has to choose
 * its source: the installed bridge's telemetry if it gives one, otherwise the QUIC connection's.
 */
#include "core/session/LinkDescription.hpp"
#include "core/session/PeerSession.hpp"

#include "tests/unit/session/SessionTestSupport.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quorvi::session {
namespace {

using namespace testing;
using asio::ip::udp;

TEST(LinkDescriptionTest, RttIsWholeMillisecondsCappedAt9999) {
    // The time is cut, not rounded: 12900 microseconds give 12, not 13. Fifteen seconds would be
    // 15000 and stop at the cap.
    EXPECT_EQ(telemetry_rtt_ms(std::chrono::microseconds(12'900)), 12u);
    EXPECT_EQ(telemetry_rtt_ms(std::chrono::seconds(15)), 9999u);
    EXPECT_EQ(telemetry_rtt_ms(std::chrono::microseconds(0)), 0u);
}

TEST(LinkDescriptionTest, RemoteAddressTexts) {
    const struct {
        const char* address;
        std::uint16_t port;
        const char* text;
    } cases[] = {
        {"192.168.1.20", 39481, "192.168.1.20:39481"},
        {"fe80::1", 50000, "[fe80::1]:50000"},
        {"::ffff:10.0.0.7", 4000, "10.0.0.7:4000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remote_address_text(udp::endpoint(asio::ip::make_address(c.address), c.port)), c.text);
    }
}

TEST(LinkDescriptionTest, BridgeDetailsTellIpv6FromTheRemoteText) {
    const struct {
        const char* remote;
        bool ipv6;
    } cases[] = {
        {"webrtc://192.168.1.20:50000", false},
        {"webrtc://[fe80::1]:50000", true},
        {"webrtc://p2p", false},
    };
    for (const auto& c : cases) {
        const auto d = bridge_transport_details(transport::LinkTelemetry{c.remote, 0, false, transport::LinkMode::WanDirect});
        EXPECT_EQ(d.ipv6, c.ipv6) << c.remote;
        EXPECT_EQ(d.transport_label, "WebRTC P2P (UDP)");
        EXPECT_EQ(d.candidate_paths, 1u);
        EXPECT_EQ(d.packets_sent, 0u);
        EXPECT_EQ(d.telemetry.remote, c.remote);
    }
}

// A LAN connection over loopback of each family, described from both ends.
TEST(LanLinkDescriptionTest, LanConnectionsOverIpv4AndIpv6) {
    // Port 0 lets the system pick a free port, so the expected remote text is put together later
    // from the port the endpoint really got.
    const struct {
        udp::endpoint listen;
        const char* host_text;
        const char* label;
        bool ipv6;
    } cases[] = {
        {udp::endpoint(asio::ip::address_v4::loopback(), 0), "127.0.0.1", "QUIC LAN (IPv4 UDP)", false},
        {udp::endpoint(asio::ip::address_v6::loopback(), 0), "[::1]", "QUIC LAN (IPv6 UDP)", true},
    };
    nettest::TestRuntime rt;
    const auto id = transport::testing::make_identity();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto endpoint = expect_ok(transport::testing::bind_host(rt, id, c.listen), "bind");
        auto pending = expect_ok(transport::testing::dial(rt, endpoint.local_address()), "dial");
        auto host_conn = expect_ok(transport::testing::accept(rt, endpoint), "accept");
        auto client = *pending.take_connection();

        const auto t = backend_link_telemetry(client);
        EXPECT_EQ(t.remote, fmt::format("{}:{}", c.host_text, endpoint.local_address().port()));
        EXPECT_EQ(t.mode, transport::LinkMode::Lan);
        EXPECT_TRUE(t.physical_lan) << "a loopback peer counts as verified at once";
        EXPECT_LE(t.rtt_ms, 9999u);

        // The RTT estimate may move between the two reads; everything else must agree.
        const auto d = backend_transport_details(client);
        auto same_rtt = d.telemetry;
        same_rtt.rtt_ms = t.rtt_ms;
        EXPECT_EQ(same_rtt, t);
        EXPECT_EQ(d.transport_label, c.label);
        EXPECT_EQ(d.ipv6, c.ipv6);
        EXPECT_EQ(d.candidate_paths, 1u);
        EXPECT_GT(d.packets_sent, 0u);
        client.close(0, "done");
    }
}

class SessionLinkTest : public SessionFixture {};

TEST_F(SessionLinkTest, BridgeTelemetryWinsWhileTheBridgeGivesOne) {
    auto client = spawn_client();
    const auto quic = client.session->link_telemetry();
    EXPECT_EQ(quic, backend_link_telemetry(pair.client));
    EXPECT_EQ(client.session->detailed_transport_metrics().transport_label, "QUIC LAN (IPv4 UDP)");

    auto bridge = std::make_shared<FakeBridge>();
    client.session->webrtc_bridge()->install(bridge);
    // Only the remote is compared, because the round-trip estimate may have moved since the first
    // reading.
    EXPECT_EQ(client.session->link_telemetry().remote, quic.remote) << "a bridge without telemetry is passed over";

    const transport::LinkTelemetry via_bridge{"webrtc://192.168.1.20:50000", 0, false, transport::LinkMode::Lan};
    // The bridge is already installed when its telemetry changes, so the session has to ask it on
    // each call; a value kept from installation would still describe QUIC.
    bridge->set_telemetry(via_bridge);
    EXPECT_EQ(client.session->link_telemetry(), via_bridge);
    const auto d = client.session->detailed_transport_metrics();
    EXPECT_EQ(d.transport_label, "WebRTC P2P (UDP)");
    EXPECT_EQ(d.telemetry, via_bridge);
    client.session->close();
}

}  // namespace
}  // namespace quorvi::session
