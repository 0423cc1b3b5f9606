/*
 * Checks the WebRTC engine against a real Chromium page as the offerer, in both DTLS roles, with
 * trickled candidates and after the browser is killed. The engine host is created first and handed
 * to the browser object, which keeps the page's offer, candidates, logs and results.
 * expect_channels_carry() then runs the host until both sides have seen the whole pattern, and
 * describe() turns the state of both into the text of a failure. The tests run in a network
 * namespace with loopback alone.
 */
#include "tests/unit/webrtc/support/ChromiumOfferer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <set>

namespace quorvi::webrtc::test {
namespace {

using namespace std::chrono_literals;

// Streamed into assertions, so it is built only when one fails and shows the state at that moment.
std::string describe(const ChromiumOfferer& browser, const UdpEngineHost& host) {
    std::string text = "page log:";
    for (const auto& error : browser.errors) text += " error: " + error;
    for (const auto& line : browser.logs) text += " [" + line + "]";
    for (const auto& failure : host.failures) text += " failure: " + failure;
    text += " engine ice:";
    for (const auto state : host.ice_states) text += " " + std::string(ice_state_name(state));
    text += "; send failures: " + std::to_string(host.send_failures) + ";";
    for (const auto& [id, c] : host.channels)
        text += " " + c.label + " sent " + std::to_string(c.sent) + " received " + std::to_string(c.received) + ";";
    return text;
}

// Both channels open, and each carries `bytes` both ways, checked byte by byte on both sides.
void expect_channels_carry(UdpEngineHost& host, ChromiumOfferer& browser, std::uint64_t bytes) {
    // A failed ASSERT leaves this function but not the test that called it, which goes on to its
    // own checks.
    ASSERT_TRUE(host.run_until([&] { return host.channels.size() == 2; }, 20s))
        << "waited for both channels to open; " << describe(browser, host);
    // A set, because the order in which the channels open does not matter.
    std::set<std::string> labels;
    for (const auto& [id, channel] : host.channels) labels.insert(channel.label);
    EXPECT_EQ(labels, (std::set<std::string>{"quorvi-ctrl", "quorvi-media"}));
    // The page's results cover what the browser received; the engine's counters cover both
    // directions on this side. A result from each channel is needed before the values can be
    // compared below.
    const auto done = [&] {
        if (browser.results.size() < 2) return false;
        for (const auto& [id, channel] : host.channels) {
            if (channel.received < bytes || channel.sent < bytes) return false;
        }
        return true;
    };
    ASSERT_TRUE(host.run_while_moving(done, 15s))
        << "the transfer of " << bytes << " bytes each way stalled for 15 s; " << describe(browser, host);
    for (const auto& [id, channel] : host.channels) {
        // The wait above is content with more than `bytes`, so equality is what catches surplus
        // data.
        EXPECT_EQ(channel.received, bytes) << channel.label;
        EXPECT_FALSE(channel.pattern_broken) << channel.label;
    }
    for (const auto& [label, result] : browser.results) {
        // A field missing from the page's report counts as a failure through these defaults.
        EXPECT_EQ(result.value("received", 0ull), bytes) << label;
        EXPECT_FALSE(result.value("broken", true)) << label;
    }
}

std::uint64_t transfer_bytes() {
    // 8 MiB each way per channel by default, which keeps the suite's time down;
    // QUORVI_WEBRTC_BROWSER_BYTES=33554432 gives the full 32 MiB check.
    if (const char* text = std::getenv("QUORVI_WEBRTC_BROWSER_BYTES")) return std::strtoull(text, nullptr, 10);
    return 8ull << 20;
}

class WebRtcEngineChromium : public ::testing::TestWithParam<DtlsSetup> {
protected:
    void SetUp() override {
        // The browser is looked for first, so a machine without one skips before the test process
        // changes its network namespace.
        if (!chromium_available()) GTEST_SKIP() << "chromium is not installed";
        if (!enter_loopback_only_namespace()) GTEST_SKIP() << "cannot create a network namespace (needs root)";
    }
};

TEST_P(WebRtcEngineChromium, ChannelsCarryPatternBothWays) {
    RtcConfig config;
    config.answer_setup = GetParam();
    UdpEngineHost host(config);
    // Only the active role uses the configurable size; the passive one carries 1 MiB.
    const auto bytes = GetParam() == DtlsSetup::Active ? transfer_bytes() : (1u << 20);
    // Set before the browser exists, so the pattern is ready when the channels open. The same
    // count goes to the host, the page and the check, and the three must agree. The browser is
    // declared after the host it refers to and is therefore destroyed first.
    host.send_pattern(bytes, 15009);
    ChromiumOfferer browser(host, false, bytes);
    expect_channels_carry(host, browser, bytes);
    // The offer had no candidates: Chromium's address was learned from its checks.
    EXPECT_EQ(browser.offer.find("a=candidate"), std::string::npos);
    // With actpass the offerer leaves the choice of DTLS role to the answer, which is what allows
    // this test to run with either setup.
    EXPECT_NE(browser.offer.find("a=setup:actpass"), std::string::npos);
    EXPECT_TRUE(host.connected);
}

INSTANTIATE_TEST_SUITE_P(Roles, WebRtcEngineChromium, ::testing::Values(DtlsSetup::Active, DtlsSetup::Passive),
                         [](const auto& info) { return info.param == DtlsSetup::Active ? "Active" : "Passive"; });

// Reuses the skip checks for tests that run once instead of once per role. They have no parameter,
// so GetParam() must not be called in them.
class WebRtcEngineChromiumRun : public WebRtcEngineChromium {};

// With a camera and microphone granted, Chromium gathers host candidates and trickles them.
TEST_F(WebRtcEngineChromiumRun, TrickledHostCandidatesConnect) {
    UdpEngineHost host;
    host.send_pattern(1 << 20, 15009);
    ChromiumOfferer browser(host, true, 1 << 20);
    expect_channels_carry(host, browser, 1 << 20);
    ASSERT_FALSE(browser.trickled.empty()) << describe(browser, host);
    bool loopback = false;
    for (const auto& text : browser.trickled) loopback = loopback || text.find(" 127.0.0.1 ") != std::string::npos;
    // front() relies on the ASSERT above that the list is not empty.
    EXPECT_TRUE(loopback) << browser.trickled.front();
}

// An idle connection stays up past the consent timeout; a killed browser is reported
// disconnected within it.
TEST_F(WebRtcEngineChromiumRun, IdleStaysUpAndKilledBrowserDisconnects) {
    RtcConfig config;
    config.ice.consent_timeout = 3s;
    UdpEngineHost host(config);
    // With 0 bytes to carry, what keeps the connection up is not channel data.
    ChromiumOfferer browser(host, false, 0);
    ASSERT_TRUE(host.run_until([&] { return host.channels.size() == 2; }, 20s)) << describe(browser, host);
    // QUORVI_WEBRTC_IDLE_SECONDS sets the idle time (45 for the long check); by default a few
    // consent timeouts.
    const char* idle_text = std::getenv("QUORVI_WEBRTC_IDLE_SECONDS");
    const auto idle = std::chrono::seconds(idle_text ? std::atoi(idle_text) : 8);
    // The condition is never true, so this runs for the full idle time. The default of 8 s is more
    // than twice the 3 s consent timeout.
    host.run_until([] { return false; }, idle);
    EXPECT_EQ(host.engine().ice_state(), IceConnectionState::Connected) << describe(browser, host);
    EXPECT_EQ(host.channels.size(), 2u);
    browser.kill();
    // The clock starts once kill() has returned, so the time spent ending the browser is not
    // counted.
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.run_until([&] { return host.engine().ice_state() == IceConnectionState::Disconnected; }, 10s))
        << "waited for disconnected";
    // Half a second of slack on the 3 s timeout; the 10 s above merely keeps a failing test from
    // hanging.
    EXPECT_LE(std::chrono::steady_clock::now() - killed, 3s + 500ms);
}

}  // namespace
}  // namespace quorvi::webrtc::test
