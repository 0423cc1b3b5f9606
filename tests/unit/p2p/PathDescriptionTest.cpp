// A peer-to-peer connection's paths described as a session's link: the path in use, its text,
// round trip, mode and label, by a table of path lists.

#include "core/identity/PublicKeyText.hpp"
#include "core/p2p/PathDescription.hpp"

#include <gtest/gtest.h>

namespace quorvi::p2p {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using std::chrono::microseconds;
using transport::LinkMode;

// The counters default to zero because the table rows check only address, round trip and
// selection; the counting test passes its own values.
PathInfo direct(const char* ip, std::uint16_t port, long rtt_us, bool selected, std::uint64_t sent = 0,
                std::uint64_t lost = 0) {
    PathInfo p;
    p.kind = PathInfo::Kind::Direct;
    p.address = udp::endpoint(make_address(ip), port);
    p.rtt = microseconds(rtt_us);
    p.selected = selected;
    p.packets_sent = sent;
    p.packets_lost = lost;
    return p;
}

// The default of 85'400 us is no whole number of milliseconds, so the relay row also shows the
// fraction being dropped: 85 is expected. The 12 packets sent are there to be noticed if a relay's
// count ever leaks into that of a selected direct path.
PathInfo relay(bool selected, long rtt_us = 85'400) {
    PathInfo p;
    p.kind = PathInfo::Kind::Relay;
    p.relay_url = "https://relay.example.net";
    p.rtt = microseconds(rtt_us);
    p.selected = selected;
    p.packets_sent = 12;
    return p;
}

struct Case {
    const char* name;
    PathList paths;
    // With an empty path list there is no address to show, so the peer's key as text is expected
    // instead. IPv6 addresses appear in brackets, which keeps the port apart from the address.
    std::string remote;
    std::uint32_t rtt_ms;
    bool physical;
    transport::LinkMode mode;
    std::string label;
    bool ipv6;
    // An empty list still expects 1 here, not 0; otherwise this is the length of the list.
    std::uint32_t candidates;
};

// Round trips are cut to whole milliseconds, not rounded: 3'900 us gives 3. They are also capped:
// 12'345'600 us would be 12345 ms and comes out as 9999. The relay stands first in the public IPv4
// row, so the selected flag and not the position must decide; position counts only when nothing is
// selected.
TEST(PathDescriptionTest, DescribesThePathInUse) {
    identity::Ed25519PublicKey id{};
    id.fill(0xAB);
    const std::string id_text = identity::public_key_text(id);
    const std::vector<Case> cases = {
        {"no path at all", {}, id_text, 0, false, transport::LinkMode::WanRelay, "P2P QUIC (Relay)", false, 1},
        {"relay", {relay(true)}, "Relay(https://relay.example.net)", 85, false, transport::LinkMode::WanRelay,
         "P2P QUIC (Relay over HTTPS)", false, 1},
        {"same Wi-Fi subnet", {direct("192.168.1.20", 39482, 3'900, true), relay(false)}, "192.168.1.20:39482", 3,
         true, transport::LinkMode::Lan, "P2P QUIC (LAN UDP)", false, 2},
        {"public IPv4", {relay(false), direct("100.64.3.4", 5000, 40'000, true)}, "100.64.3.4:5000", 40, false,
         transport::LinkMode::WanDirect, "P2P QUIC (Hole-punched IPv4 UDP)", false, 2},
        {"public IPv6", {direct("2001:470::9", 443, 1'000, true)}, "[2001:470::9]:443", 1, false, transport::LinkMode::WanDirect,
         "P2P QUIC (Direct IPv6 UDP)", true, 1},
        {"private IPv6 counts as LAN", {direct("fd00::5", 443, 1'000, true)}, "[fd00::5]:443", 1, true, transport::LinkMode::Lan,
         "P2P QUIC (LAN UDP)", true, 1},
        {"nothing selected: the first path, RTT of 12.3456 s capped", {direct("100.64.3.4", 5000, 12'345'600, false), relay(false)},
         "100.64.3.4:5000", 9999, false, transport::LinkMode::WanDirect, "P2P QUIC (Hole-punched IPv4 UDP)", false, 2},
    };
    // This check says yes to every address, yet the public and relay rows expect physical to be
    // false. The flag therefore needs a LAN path as well as a positive answer from the check.
    const PhysicalLanCheck physical = [](const boost::asio::ip::address&) { return true; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = describe_transport(c.paths, id, physical);
        EXPECT_EQ(d.telemetry.remote, c.remote);
        EXPECT_EQ(d.telemetry.rtt_ms, c.rtt_ms);
        EXPECT_EQ(d.telemetry.physical_lan, c.physical);
        EXPECT_EQ(d.telemetry.mode, c.mode);
        EXPECT_EQ(d.transport_label, c.label);
        EXPECT_EQ(d.ipv6, c.ipv6);
        EXPECT_EQ(d.candidate_paths, c.candidates);
        // Both functions must agree on the same input, so a change made to only one of them fails
        // here for the row named in the trace.
        EXPECT_EQ(describe_link(c.paths, id, physical), d.telemetry);
    }
}

TEST(PathDescriptionTest, CountsArePerPathInUse) {
    identity::Ed25519PublicKey id{};
    // The relay helper sets 12 packets sent, so adding up all paths would give 5012 instead of
    // 5000.
    const PathList paths = {direct("100.64.3.4", 5000, 1000, true, 5000, 7), relay(false)};
    const auto d = describe_transport(paths, id);
    EXPECT_EQ(d.packets_sent, 5000u);
    EXPECT_EQ(d.packets_lost, 7u);
    const auto none = describe_transport({}, id);
    EXPECT_EQ(none.packets_sent, 0u);
    EXPECT_EQ(none.packets_lost, 0u);
}

}  // namespace
}  // namespace quorvi::p2p
