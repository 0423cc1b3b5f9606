// The verdict of a diagnosis report, edge by edge, with the English texts it shows.
#include "app/settingsviews/diagnosis/LinkDiagnosisEvaluator.hpp"
#include "tests/app/diagnosis/DiagnosisFixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorvi::app {
namespace {

using diagtest::healthyReport;
using diagtest::kNow;
using diagtest::liveTelemetry;
using diagtest::relayReport;

// Pins down the rules by which LinkDiagnosisEvaluator turns a report and an optional telemetry
// sample into a verdict. Most tests start from the healthy or the relay report, change a few
// fields, evaluate at kNow and look up one of the four items by its id. Tables of cases sit on
// both sides of a limit, so a limit moved by a small step shows up. The items' findings return in
// the overall level, the hero texts and the recommended presets, which are therefore checked along
// with them. A failed report skips the items altogether.
class LinkDiagnosisEvaluatorTest : public ::testing::Test {
protected:
    // The time is fixed, so how fresh a sample is depends on its updatedAt alone. Leaving out the
    // telemetry means no live stream.
    static EvaluatedLinkDiagnosis evaluate(const LinkDiagReportModel& report,
                                           const std::optional<VideoStreamTelemetry>& telemetry = std::nullopt) {
        return LinkDiagnosisEvaluator::evaluate(report, telemetry, kNow);
    }
    // Returns a reference into e, so e has to outlive it. With a temporary result, read the field
    // in the same expression or copy the item, as the tests here do.
    static const DiagCheckItem& itemOf(const EvaluatedLinkDiagnosis& e, std::string_view id) {
        for (const DiagCheckItem& item : e.items)
            if (item.id == id) return item;
        // Records a failure without ending the test. The static empty item below gives the caller
        // something valid to read meanwhile.
        ADD_FAILURE() << "no item " << id;
        static const DiagCheckItem none;
        return none;
    }

    diagtest::LanguageScope english{ResolvedLanguage::en};
};

TEST_F(LinkDiagnosisEvaluatorTest, AHealthyLinkHasFourGoodItemsInOrder) {
    const EvaluatedLinkDiagnosis e = evaluate(healthyReport());
    // Fatal on a mismatch, since the loop and the lines below index the four items directly.
    ASSERT_EQ(e.items.size(), 4u);
    const std::vector<std::tuple<std::string, std::string, std::string>> expected{
        {"path", "point.3.connected.trianglepath.dotted", "Connection Route"},
        {"latency", "waveform.path.ecg", "Lag & Bandwidth"},
        {"clarity", "sparkles.tv", "Image Clarity"},
        {"device", "cpu", "Device & Hardware"}};
    // The order is part of the contract: other tests reach the route, latency and clarity items by
    // position.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e.items[i].id, std::get<0>(expected[i]));
        EXPECT_EQ(e.items[i].icon, std::get<1>(expected[i]));
        EXPECT_EQ(e.items[i].categoryTitle, std::get<2>(expected[i]));
        EXPECT_EQ(e.items[i].level, DiagHealthLevel::good) << e.items[i].id;
    }
    EXPECT_EQ(e.overallLevel, DiagHealthLevel::good);
    EXPECT_EQ(e.items[0].headline, "Direct IPv4 Hole-Punched P2P");
    EXPECT_EQ(e.items[1].headline, "Low Latency & Stable (30 ms · 50.0 Mbps)");
    EXPECT_EQ(e.items[1].plainExplanation,
              "Jitter is only 5 ms with negligible packet loss — mouse and keyboard input will feel crisp and "
              "responsive.");
    // There is no live stream here, so the headline is a forecast from the 50 Mbps the probes
    // measured.
    EXPECT_EQ(e.items[2].headline, "Ready for Full 2K/Retina 60 FPS Native Clarity");
    EXPECT_EQ(e.items[3].headline, "Permissions & Hardware Codecs Healthy (Host Cap 60 FPS)");
    EXPECT_EQ(e.heroTitle, "All Clear: Direct High-Speed Link Ready for Crisp 60 FPS!");
    // A direct route has no failed hole punching to explain.
    EXPECT_EQ(e.punchFailureSummary, "");
    EXPECT_EQ(e.localEnvBadge, "Local: No Public IPv6 · Cone NAT (P2P Friendly)");
    EXPECT_EQ(e.remoteEnvBadge, "Remote: No Public IPv6 · Cone NAT (P2P Friendly)");
    EXPECT_EQ(e.activeProxyBadge, "");
    EXPECT_FALSE(e.showGuidesExpandedByDefault);
    EXPECT_FALSE(e.recommendSmoothPreset);
    EXPECT_FALSE(e.recommendHighClarityPreset);
}

// hint is what the summary shows after the error's text and the dash.
struct FailureCase {
    const char* name;
    bool tun;
    bool proxy;
    const char* hint;
};

TEST_F(LinkDiagnosisEvaluatorTest, AFailedReportGivesOneHintTunBeforeProxyBeforeTheGeneralOne) {
    const FailureCase cases[] = {
        {"tun and proxy", true, true,
         "A local VPN/TUN adapter (utun4) was also detected; try disabling TUN mode if connections fail."},
        {"proxy", false, true,
         "Also detected an active local proxy (127.0.0.1:7890): if Quorvi domains aren't set to DIRECT, relay "
         "traffic detours through overseas proxy nodes and inflates latency!"},
        {"neither", false, false,
         "Make sure Host Mode is enabled on the remote computer, it is online, and the access password is correct."},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Apart from the failure everything in the report is healthy, and a live sample is passed
        // too. Neither may produce an item.
        LinkDiagReportModel r = healthyReport();
        r.ok = false;
        r.error = "设备代码不存在或访问密码错误";
        r.local_tun_detected = c.tun;
        // The adapter's and the proxy's names are set in each case, so the flags alone decide
        // which hint appears. In the last case the names must be ignored.
        r.local_tun_interface = "utun4";
        r.local_proxy_detected = c.proxy;
        r.local_proxy_detail = "127.0.0.1:7890";
        const EvaluatedLinkDiagnosis e = evaluate(r, liveTelemetry());
        EXPECT_TRUE(e.items.empty());
        EXPECT_EQ(e.overallLevel, DiagHealthLevel::critical);
        EXPECT_EQ(e.heroTitle, "Could Not Reach Device for Diagnostics");
        EXPECT_EQ(e.heroSummary, std::string("Invalid device code or access password — ") + c.hint);
        // A failed report keeps just the headline of the punch diagnosis. A relayed one joins
        // headline and detail.
        EXPECT_EQ(e.punchFailureSummary, LinkDiagnosisEvaluator::diagnoseHolePunchFailure(r).headline);
        EXPECT_TRUE(e.showGuidesExpandedByDefault);
        EXPECT_FALSE(e.recommendSmoothPreset);
        EXPECT_FALSE(e.recommendHighClarityPreset);
        // The badges on the network's type are filled in even though the diagnosis failed.
        EXPECT_EQ(e.localEnvBadge, "Local: No Public IPv6 · Cone NAT (P2P Friendly)");
    }
}

// One change to the healthy report and whether it makes a lag problem.
struct LagCase {
    const char* name;
    std::function<void(LinkDiagReportModel&)> change;
    std::optional<VideoStreamTelemetry> telemetry;
    bool lag;
};

TEST_F(LinkDiagnosisEvaluatorTest, LagThresholds) {
    // age counts back from kNow, so a negative one puts the sample's stamp into the future.
    auto gap = [](double age) {
        VideoStreamTelemetry t = liveTelemetry(age);
        t.maxGapMs = 190;
        return t;
    };
    auto gap189 = liveTelemetry();
    gap189.maxGapMs = 189;
    // A problem starts at 2.0 % loss, a jitter of 42 ms, a spread of 95 ms between the smallest
    // and the largest round trip, or a frame gap of 190 ms. For the spread, 104 - 10 = 94 passes
    // and 105 - 10 = 95 does not. The gap counts only while the sample is fresh: an age of 0 or
    // 0.5 s does, 1.2 s does not, and neither does a stamp after kNow.
    const LagCase cases[] = {
        {"loss 1.99", [](auto& r) { r.loss_percent = 1.99f; }, {}, false},
        {"loss 2.0", [](auto& r) { r.loss_percent = 2.0f; }, {}, true},
        {"spread 94", [](auto& r) { r.rtt_min_ms = 10, r.rtt_max_ms = 104; }, {}, false},
        {"spread 95", [](auto& r) { r.rtt_min_ms = 10, r.rtt_max_ms = 105; }, {}, true},
        // The spread is 0 when the maximum is below the minimum (no wrap-around).
        {"max below min", [](auto& r) { r.rtt_min_ms = 50, r.rtt_max_ms = 10; }, {}, false},
        {"jitter 41", [](auto& r) { r.jitter_ms = 41; }, {}, false},
        {"jitter 42", [](auto& r) { r.jitter_ms = 42; }, {}, true},
        {"gap 189 fresh", [](auto&) {}, gap189, false},
        {"gap 190 fresh", [](auto&) {}, gap(0.5), true},
        {"gap 190 just updated", [](auto&) {}, gap(0.0), true},
        {"gap 190 1.2 s old", [](auto&) {}, gap(1.2), false},
        {"gap 190 stamped in the future", [](auto&) {}, gap(-5.0), false},
        {"gap 190 a moment in the future", [](auto&) {}, gap(-0.001), false},
        {"no telemetry", [](auto&) {}, std::nullopt, false},
    };
    for (const LagCase& c : cases) {
        SCOPED_TRACE(c.name);
        LinkDiagReportModel r = healthyReport();
        c.change(r);
        const EvaluatedLinkDiagnosis e = evaluate(r, c.telemetry);
        const DiagCheckItem& lag = itemOf(e, "latency");
        // Comparing against c.lag checks both directions: a harmless value must not turn the item
        // critical, change the hero or recommend the smooth preset.
        EXPECT_EQ(lag.level == DiagHealthLevel::critical, c.lag);
        EXPECT_EQ(e.heroTitle == "Lag Cause Found: Network Jitter Spikes / Packet Loss", c.lag);
        EXPECT_EQ(e.recommendSmoothPreset, c.lag);
    }
}

TEST_F(LinkDiagnosisEvaluatorTest, TheLagItemNamesItsFigures) {
    LinkDiagReportModel r = healthyReport();
    // 2.25 is exact in binary and lies halfway between 2.2 and 2.3. printf-style rounding goes to
    // the even digit, hence 2.2 in the text.
    r.loss_percent = 2.25f;
    r.jitter_ms = 7;
    const DiagCheckItem lag = itemOf(evaluate(r), "latency");
    EXPECT_EQ(lag.headline, "Latency Spikes or Packet Loss (Avg 30 ms, Peak 40 ms)");
    EXPECT_EQ(lag.plainExplanation,
              "Jitter is 7 ms with 2.2% loss — the classic cause of periodic cursor freezes. Usually caused by weak "
              "Wi-Fi signal, cellular hotspot spikes, or background downloads. Use 5GHz Wi-Fi / Ethernet or enable "
              "Smooth Anti-Lag Mode.");
}

TEST_F(LinkDiagnosisEvaluatorTest, RoundTripAndBandwidthInTheLagItemAndTheHero) {
    LinkDiagReportModel r = healthyReport();
    // One below the limit of 125 ms, so the item stays good.
    r.rtt_avg_ms = 124;
    EXPECT_EQ(itemOf(evaluate(r), "latency").level, DiagHealthLevel::good);
    // The minimum is raised along with the average to keep the spread at 130 - 100 = 30 ms. With
    // the old minimum of 20 it would be 110 ms, and the item would report latency spikes instead.
    r.rtt_min_ms = 100;
    r.rtt_avg_ms = 125;
    r.rtt_max_ms = 130;
    EvaluatedLinkDiagnosis e = evaluate(r);
    EXPECT_EQ(itemOf(e, "latency").headline, "High Round-Trip Latency (125 ms)");
    EXPECT_EQ(itemOf(e, "latency").level, DiagHealthLevel::warning);
    EXPECT_EQ(e.heroTitle, "Link Stable, But Cross-Network Latency Is Elevated");
    // The hero takes over the item's explanation instead of having a text of its own.
    EXPECT_EQ(e.heroSummary, itemOf(e, "latency").plainExplanation);
    EXPECT_TRUE(e.recommendSmoothPreset);

    // High round trip and low bandwidth: the lag item names the round trip, the hero the bandwidth.
    r.downlink_mbps = 1.5f;
    e = evaluate(r);
    EXPECT_EQ(itemOf(e, "latency").headline, "High Round-Trip Latency (125 ms)");
    EXPECT_EQ(e.heroTitle, "Routed via Relay — Bandwidth May Limit Peak Clarity");
    EXPECT_EQ(e.heroSummary, itemOf(e, "path").plainExplanation);

    // With the round trip back to normal, the low bandwidth is what remains for the latency item
    // to name.
    r.rtt_avg_ms = 30;
    e = evaluate(r);
    EXPECT_EQ(itemOf(e, "latency").headline, "Limited Video Bandwidth (1.5 Mbps)");
    EXPECT_TRUE(e.recommendSmoothPreset);

    // 2.4 Mbps no longer counts as low, so the good headline returns and the smooth preset is not
    // recommended.
    r.downlink_mbps = 2.4f;
    e = evaluate(r);
    EXPECT_EQ(itemOf(e, "latency").headline, "Low Latency & Stable (30 ms · 2.4 Mbps)");
    EXPECT_FALSE(e.recommendSmoothPreset);

    // Without probes a low figure is not a measurement: no low bandwidth, but the figure shows.
    r.downlink_mbps = 1.0f;
    r.probe_supported = false;
    EXPECT_EQ(itemOf(evaluate(r), "latency").headline, "Low Latency & Stable (30 ms · 1.0 Mbps)");

    // A figure of zero is shown as "Ample Bandwidth" and not as 0.0 Mbps.
    r.downlink_mbps = 0;
    EXPECT_EQ(itemOf(evaluate(r), "latency").headline, "Low Latency & Stable (30 ms · Ample Bandwidth)");
}

// Both level and headline are given because they can vary separately: the two relay rows share a
// headline and differ in level.
struct ClarityCase {
    const char* name;
    const char* linkMode;
    bool probes;
    float downlink;
    bool dynamicRes;
    DiagHealthLevel level;
    const char* headline;
};

TEST_F(LinkDiagnosisEvaluatorTest, ClarityPredictionWithoutLiveVideo) {
    // On a direct link 8 Mbps gives the full forecast, 3 Mbps the middle one, and less than that a
    // warning. Without probes the figure of 0 is not believed and the middle forecast applies. A
    // LAN ignores the bandwidth, so 0.5 Mbps is still good. Over a relay even 8 Mbps warns, unless
    // the host's resolution is fixed.
    const ClarityCase cases[] = {
        {"LAN without bandwidth", "lan", true, 0.5f, true, DiagHealthLevel::good,
         "Ready for Full 2K/Retina 60 FPS Native Clarity"},
        {"direct 8", "wan_direct", true, 8.0f, true, DiagHealthLevel::good,
         "Ready for Full 2K/Retina 60 FPS Native Clarity"},
        {"direct 7.9", "wan_direct", true, 7.9f, true, DiagHealthLevel::good, "Supports Stable 1080p–2K HD Streaming"},
        {"direct 3", "wan_direct", true, 3.0f, true, DiagHealthLevel::good, "Supports Stable 1080p–2K HD Streaming"},
        {"direct 2.9", "wan_direct", true, 2.9f, true, DiagHealthLevel::warning,
         "Tight Bandwidth (2.9 Mbps) — Auto Downscaling Expected"},
        {"direct without probes", "wan_direct", false, 0.0f, true, DiagHealthLevel::good,
         "Supports Stable 1080p–2K HD Streaming"},
        {"relay 8", "wan_relay", true, 8.0f, true, DiagHealthLevel::warning,
         "Moderate Relay Speed — Adaptive Scaling May Engage"},
        {"relay 8 fixed resolution", "wan_relay", true, 8.0f, false, DiagHealthLevel::good,
         "Moderate Relay Speed — Adaptive Scaling May Engage"},
    };
    for (const ClarityCase& c : cases) {
        SCOPED_TRACE(c.name);
        LinkDiagReportModel r = healthyReport();
        r.link_mode = c.linkMode;
        r.probe_supported = c.probes;
        r.downlink_mbps = c.downlink;
        r.host_dynamic_res = c.dynamicRes;
        // A telemetry sample without a window's size is no live video.
        VideoStreamTelemetry noWindow = liveTelemetry();
        noWindow.logicalWidth = 0;
        // Runs each case once without telemetry and once with the sample lacking a width. Taken
        // for live video, that sample would bring up the streaming headline instead of the
        // forecast.
        for (const auto& telemetry : {std::optional<VideoStreamTelemetry>{}, std::optional(noWindow)}) {
            // Copied, because the evaluation is a temporary and a reference to its item would
            // dangle after this line.
            const DiagCheckItem clarity = itemOf(evaluate(r, telemetry), "clarity");
            EXPECT_EQ(clarity.level, c.level);
            EXPECT_EQ(clarity.headline, c.headline);
        }
    }
}

// hostOS matters because the same ratio means different things: 1.0 is downscaled on a Mac and
// sharp elsewhere.
struct ScaleCase {
    const char* hostOS;
    double ratio;
    std::optional<int> percent;  // none: not downscaled
};

TEST_F(LinkDiagnosisEvaluatorTest, LiveVideoDownscalingByHost) {
    // A Mac's stream is downscaled below a ratio of 1.55, other hosts' below 0.92. The percentage
    // is taken against 2.0 on a Mac and 1.0 elsewhere: 1.0 gives 50, 1.549 gives 77 and 0.91 on
    // Linux gives 91. It does not fall below 25, so a ratio of 0.1 reads 25 on both. "MacOS" shows
    // that case is ignored, and an empty name is treated like a host that is not a Mac.
    const ScaleCase cases[] = {
        {"macos", 1.0, 50}, {"MacOS", 1.549, 77}, {"macos", 1.55, std::nullopt}, {"linux", 0.91, 91},
        {"linux", 0.92, std::nullopt}, {"linux", 0.1, 25}, {"macos", 0.1, 25}, {"", 0.5, 50},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(std::string(c.hostOS) + " " + std::to_string(c.ratio));
        LinkDiagReportModel r = healthyReport();
        r.host_os = c.hostOS;
        VideoStreamTelemetry t = liveTelemetry();
        t.scaleRatio = c.ratio;
        // The encoded size stays the same in each case while the verdict changes: the ratio
        // decides, and the size appears only in the texts.
        t.encodedWidth = 1280;
        t.encodedHeight = 800;
        const EvaluatedLinkDiagnosis e = evaluate(r, t);
        const DiagCheckItem& clarity = itemOf(e, "clarity");
        // Tests whether a percentage is present, not its value.
        if (c.percent) {
            EXPECT_EQ(clarity.level, DiagHealthLevel::warning);
            EXPECT_EQ(clarity.headline,
                      "Auto Resolution Scaling Active (~" + std::to_string(*c.percent) + "% Native Clarity)");
            EXPECT_EQ(clarity.plainExplanation,
                      "Mystery solved: to keep input responsive over constrained bandwidth/latency, the encoder scaled "
                      "down to 1280×800 (HEVC). Click \"Lock High Clarity\" above if you prefer razor-sharp text!");
            EXPECT_EQ(e.heroTitle, "Blur Cause Found: Adaptive Resolution Downscaling Active");
            EXPECT_EQ(e.heroSummary, clarity.plainExplanation);
            EXPECT_TRUE(e.recommendHighClarityPreset);
        } else {
            EXPECT_EQ(clarity.level, DiagHealthLevel::good);
            EXPECT_EQ(clarity.headline, "Streaming at Crisp High Resolution (1280×800 · HEVC)");
            EXPECT_FALSE(e.recommendHighClarityPreset);
        }
    }
}

TEST_F(LinkDiagnosisEvaluatorTest, H264OverRelayAndStaleVideoStillCounts) {
    VideoStreamTelemetry t = liveTelemetry(30.0);  // freshness does not matter for clarity
    // The codec alone is no concern. It leads to a warning over the relay, and the same sample on
    // a direct link is reported as crisp.
    t.codecName = "H.264";
    EvaluatedLinkDiagnosis e = evaluate(relayReport(), t);
    EXPECT_EQ(itemOf(e, "clarity").headline, "Using Legacy H.264 Codec Over Relay");
    EXPECT_EQ(itemOf(e, "clarity").level, DiagHealthLevel::warning);
    // Not a downscaled stream: no clarity concern, so no high-clarity recommendation.
    EXPECT_FALSE(e.recommendHighClarityPreset);
    e = evaluate(healthyReport(), t);
    EXPECT_EQ(itemOf(e, "clarity").headline, "Streaming at Crisp High Resolution (2880×1800 · H.264)");
}

TEST_F(LinkDiagnosisEvaluatorTest, DeviceItem) {
    LinkDiagReportModel r = healthyReport();
    // A host that reports no frame rate is shown with a cap of 45 FPS.
    r.host_target_fps = 0;
    EXPECT_EQ(itemOf(evaluate(r), "device").headline, "Permissions & Hardware Codecs Healthy (Host Cap 45 FPS)");

    VideoStreamTelemetry slow = liveTelemetry(60.0);  // stale telemetry still counts
    // The limit itself already counts as slow: 16.5 ms warns, and 16.49 ms further down does not.
    slow.avgDecodeMs = 16.5;
    EvaluatedLinkDiagnosis e = evaluate(r, slow);
    EXPECT_EQ(itemOf(e, "device").headline, "High Local Video Decode Time (16.5 ms/frame)");
    EXPECT_EQ(itemOf(e, "device").level, DiagHealthLevel::warning);
    EXPECT_TRUE(e.recommendSmoothPreset);
    slow.avgDecodeMs = 16.49;
    EXPECT_EQ(itemOf(evaluate(r, slow), "device").level, DiagHealthLevel::good);

    // One missing permission is enough. It makes the whole verdict critical although the link
    // itself is good.
    r.host_input_perm_ok = false;
    e = evaluate(r, slow);
    EXPECT_EQ(itemOf(e, "device").headline, "Remote Host Is Missing Screen or Input Permissions!");
    EXPECT_EQ(e.overallLevel, DiagHealthLevel::critical);
    EXPECT_EQ(e.heroTitle, "Issue Found: Remote Host Needs OS Permissions");

    // Without probes the permission flags are not facts.
    r.probe_supported = false;
    // The input permission is still marked as missing here, yet the headline only says that the
    // host runs an older version.
    EXPECT_EQ(itemOf(evaluate(r), "device").headline, "Local Hardware Decoder Ready (Remote Host on Older Version)");
}

TEST_F(LinkDiagnosisEvaluatorTest, RouteByLinkMode) {
    LinkDiagReportModel r = healthyReport();
    r.link_mode = "lan";
    EXPECT_EQ(itemOf(evaluate(r), "path").headline, "High-Speed LAN Direct (Optimal)");
    // A link mode the evaluator does not know is handled as a direct route, and is_ipv6 picks the
    // headline.
    r.link_mode = "satellite";
    r.is_ipv6 = true;
    r.local_tun_detected = true;
    r.local_tun_interface = "tun0";
    const EvaluatedLinkDiagnosis e = evaluate(r);
    EXPECT_EQ(itemOf(e, "path").headline, "Direct IPv6 Peer-to-Peer");
    EXPECT_EQ(itemOf(e, "path").level, DiagHealthLevel::good);
    EXPECT_EQ(itemOf(e, "path").plainExplanation,
              "Both computers are connected directly peer-to-peer without relay throttling; speed is only bounded by "
              "ISP upload bandwidth. (Note: local VPN/TUN tun0 is active; bypass Quorvi if drops occur.)");
    EXPECT_EQ(e.punchFailureSummary, "");
    // The guides open although the route item is good, so the level of that item alone does not
    // decide this.
    EXPECT_TRUE(e.showGuidesExpandedByDefault);
    EXPECT_EQ(e.activeProxyBadge, "tun0");
}

TEST_F(LinkDiagnosisEvaluatorTest, NatLabelIgnoresCaseAndThePunchDiagnosisDoesNot) {
    EXPECT_EQ(LinkDiagnosisEvaluator::natLabel("SYMMETRIC"), "Symmetric NAT4 (Strict)");
    EXPECT_EQ(LinkDiagnosisEvaluator::natLabel("Cone"), "Cone NAT (P2P Friendly)");
    EXPECT_EQ(LinkDiagnosisEvaluator::natLabel("udp_BLOCKED"), "UDP Restricted/Blocked");
    EXPECT_EQ(LinkDiagnosisEvaluator::natLabel("unknown"), "Unknown");
    EXPECT_EQ(LinkDiagnosisEvaluator::natLabel(""), "Unknown");
    LinkDiagReportModel r = relayReport();
    // The capital S is enough for the punch diagnosis to miss the symmetric rows and end at the
    // general one, while the badge below still names the symmetric NAT.
    r.local_nat_type = "Symmetric";
    r.remote_nat_type = "cone";
    EXPECT_EQ(LinkDiagnosisEvaluator::diagnoseHolePunchFailure(r).headline,
              "Direct P2P Failed: Missing End-to-End IPv6 & Blocked by ISP CGNAT");
    EXPECT_EQ(evaluate(r).localEnvBadge, "Local: No Public IPv6 · Symmetric NAT4 (Strict)");
}

// headline and detail are full texts. The detail of several rows begins with a note on which side
// lacks public IPv6, so it depends on localV6 and remoteV6 as well as on the NAT types.
struct PunchCase {
    const char* name;
    bool localV6, remoteV6;
    const char* localNat;
    const char* remoteNat;
    const char* headline;
    const char* detail;
};

TEST_F(LinkDiagnosisEvaluatorTest, PunchFailureRowsFirstMatchWins) {
    // The order carries meaning: several rows fulfil more than one condition. IPv6 on both sides
    // wins over any NAT type, one side with blocked UDP wins over a symmetric one, and two
    // symmetric sides win over a single one. Swapping two rules in the evaluator would change the
    // text of such a row.
    const PunchCase cases[] = {
        {"both v6 and symmetric", true, true, "symmetric", "udp_blocked",
         "Direct P2P Blocked: Both Have IPv6, But Router Firewall Dropped Inbound UDP",
         "Both computers have global IPv6 addresses, yet direct packets were dropped. Usually the remote "
         "router/modem's IPv6 SPI firewall blocks inbound UDP 39481–39482, or a local proxy intercepted IPv6."},
        {"udp blocked remotely", false, false, "symmetric", "udp_blocked",
         "Direct P2P Blocked: Firewall or Network Blocked Outbound UDP/STUN",
         "Neither side currently has public IPv6, and STUN probing indicates UDP mapping is blocked (common on "
         "corporate/campus firewalls or strict VPNs), falling back to HTTPS relay."},
        {"both symmetric", true, false, "symmetric", "symmetric",
         "Direct P2P Failed: Both Sides Behind Strict Symmetric NAT (NAT4)",
         "Remote host lacks public IPv6 (your local network already has IPv6 — enabling IPv6 on the remote router "
         "will unlock instant direct P2P!). Both routers (often optical-modem + secondary router double NAT, mobile "
         "hotspots, or strict CGNAT) randomize UDP ports per destination, preventing UDP hole-punching."},
        // Exact comparison: "symmetric " with a blank is not symmetric.
        {"only the local side exactly symmetric", false, true, "symmetric", "symmetric ",
         "Direct P2P Failed: Local Network Uses Symmetric NAT (NAT4) / Hotspot",
         "Local side lacks public IPv6 (the remote host already has IPv6 — enabling IPv6 on your local "
         "router/hotspot will unlock instant direct P2P!). Your local network randomizes external UDP ports (common "
         "on mobile hotspots, office Wi-Fi, or double NAT) without end-to-end IPv6."},
        {"remote symmetric", false, true, "cone", "symmetric",
         "Direct P2P Failed: Remote Host Behind Symmetric NAT (NAT4) / Double Router",
         "Local side lacks public IPv6 (the remote host already has IPv6 — enabling IPv6 on your local "
         "router/hotspot will unlock instant direct P2P!). The remote host's router randomizes external UDP ports "
         "(common with unbridged ISP modem + Wi-Fi router double NAT or corporate networks)."},
        {"local symmetric", false, false, "symmetric", "unknown",
         "Direct P2P Failed: Local Network Uses Symmetric NAT (NAT4) / Hotspot",
         "Neither side currently has public IPv6. Your local network randomizes external UDP ports (common on mobile "
         "hotspots, office Wi-Fi, or double NAT) without end-to-end IPv6."},
        {"otherwise", false, false, "cone", "cone", "Direct P2P Failed: Missing End-to-End IPv6 & Blocked by ISP CGNAT",
         "Neither side currently has public IPv6. Both networks sit behind ISP CGNAT / strict router firewalls that "
         "dropped incoming UDP hole-punch packets. Enable IPv6 or UPnP below."},
    };
    for (const PunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The relay report is needed because the route item explains failed hole punching for a
        // relayed link and not for a direct one.
        LinkDiagReportModel r = relayReport();
        r.local_has_ipv6 = c.localV6;
        r.remote_has_ipv6 = c.remoteV6;
        r.local_nat_type = c.localNat;
        r.remote_nat_type = c.remoteNat;
        // Asked directly first and then through a full evaluation, which must carry the same
        // headline and join it with the detail in the summary.
        const HolePunchFailure f = LinkDiagnosisEvaluator::diagnoseHolePunchFailure(r);
        EXPECT_EQ(f.headline, c.headline);
        EXPECT_EQ(f.detail, c.detail);
        EXPECT_EQ(f.level, DiagHealthLevel::warning);
        const EvaluatedLinkDiagnosis e = evaluate(r);
        EXPECT_EQ(itemOf(e, "path").headline, c.headline);
        EXPECT_EQ(itemOf(e, "path").level, DiagHealthLevel::warning);
        EXPECT_EQ(e.punchFailureSummary, std::string(c.headline) + " — " + c.detail);
        EXPECT_TRUE(e.showGuidesExpandedByDefault);
    }
}

TEST_F(LinkDiagnosisEvaluatorTest, PunchFailureMissedLanTunAndProxy) {
    LinkDiagReportModel r = relayReport();
    // A missed LAN comes before the adapter and the proxy. Both are flagged as well, yet the
    // detail mentions neither by name and gets no note added.
    r.same_lan_subnet_missed = true;
    r.local_tun_detected = true;
    r.local_proxy_detected = true;
    HolePunchFailure f = LinkDiagnosisEvaluator::diagnoseHolePunchFailure(r);
    EXPECT_EQ(f.headline, "Same LAN Subnet Detected, Yet Routed via WAN Relay!");
    EXPECT_EQ(f.level, DiagHealthLevel::critical);
    EXPECT_EQ(f.detail,
              "Both devices appear to share a local subnet, but direct LAN UDP failed and fell back to WAN relay. "
              "Check VPN/TUN proxies, Guest Wi-Fi AP isolation, or firewall rules on UDP port 39481.");

    // A TUN adapter: the IPv6 note follows unless both sides have IPv6; no proxy note.
    r.same_lan_subnet_missed = false;
    r.local_tun_interface = "utun3";
    r.local_proxy_detail = "clash";
    // Shared by the next two checks, which differ only in what follows it.
    const std::string tunDesc =
        "An active virtual proxy adapter (utun3) can block UDP hole-punching and force slower relay routing. Disable "
        "TUN mode or whitelist Quorvi for direct traffic.";
    f = LinkDiagnosisEvaluator::diagnoseHolePunchFailure(r);
    EXPECT_EQ(f.headline, "Routed via Relay (Local VPN / TUN Proxy Active)");
    // The note comes after a blank and has no full stop of its own.
    EXPECT_EQ(f.detail, tunDesc + " Neither side currently has public IPv6");
    // With IPv6 on both sides the text is still the adapter's, so that rule is tried before the
    // one for two IPv6 networks.
    r.local_has_ipv6 = r.remote_has_ipv6 = true;
    EXPECT_EQ(LinkDiagnosisEvaluator::diagnoseHolePunchFailure(r).detail, tunDesc);

    // A proxy without TUN: the detour note follows the row's detail.
    r.local_tun_detected = false;
    f = LinkDiagnosisEvaluator::diagnoseHolePunchFailure(r);
    // The expected ending begins inside the row's own detail, which also checks how the two texts
    // are joined.
    EXPECT_TRUE(f.detail.ends_with(
        "or a local proxy intercepted IPv6. Also detected an active local proxy (clash): if Quorvi domains aren't set "
        "to DIRECT, relay traffic detours through overseas proxy nodes and inflates latency!"))
        << f.detail;
}

TEST_F(LinkDiagnosisEvaluatorTest, Ipv6NotesAndBadges) {
    EXPECT_EQ(LinkDiagnosisEvaluator::ipv6StatusNote(true, true), "Public IPv6 Ready");
    EXPECT_EQ(LinkDiagnosisEvaluator::ipv6StatusNote(false, false), "Neither side currently has public IPv6");
    LinkDiagReportModel r = healthyReport();
    r.remote_has_ipv6 = true;
    r.remote_nat_type = "udp_blocked";
    r.local_tun_detected = true;
    r.local_tun_interface = "wg0";
    r.local_proxy_detected = true;
    r.local_proxy_detail = "HTTP 127.0.0.1:8080";
    const EvaluatedLinkDiagnosis e = evaluate(r);
    EXPECT_EQ(e.remoteEnvBadge, "Remote: Public IPv6 Ready · UDP Restricted/Blocked");
    // The adapter comes first, then the proxy, with a dot between them. With one of them alone, as
    // below, there is no separator.
    EXPECT_EQ(e.activeProxyBadge, "wg0 · HTTP 127.0.0.1:8080");
    r.local_tun_detected = false;
    EXPECT_EQ(evaluate(r).activeProxyBadge, "HTTP 127.0.0.1:8080");
}

// The hero's rows, each case true for its own row and every one below it.
TEST_F(LinkDiagnosisEvaluatorTest, HeroRowsFirstMatchWins) {
    // Starts with each of the problems present at once. The steps then remove the one currently
    // shown, so the next in rank has to appear.
    LinkDiagReportModel r = relayReport();
    // A round trip of 200 ms is elevated, but its spread is just 210 - 190 = 20 ms. The lag
    // problem therefore rests on the jitter alone, and lowering that to 5 clears it.
    r.rtt_min_ms = 190;
    r.rtt_avg_ms = 200;
    r.rtt_max_ms = 210;
    r.probe_supported = true;
    r.host_screen_perm_ok = false;
    r.same_lan_subnet_missed = true;
    r.jitter_ms = 60;
    VideoStreamTelemetry scaled = liveTelemetry();
    scaled.scaleRatio = 1.0;
    // The lambdas hold r and scaled by reference, and their changes add up. The steps work only in
    // this order, and each title depends on those before it.
    const std::vector<std::pair<std::function<void()>, std::string>> steps{
        {[] {}, "Issue Found: Remote Host Needs OS Permissions"},
        {[&] { r.host_screen_perm_ok = true; }, "Root Cause: Same LAN Yet Routed Over WAN Relay"},
        {[&] { r.same_lan_subnet_missed = false; }, "Lag Cause Found: Network Jitter Spikes / Packet Loss"},
        {[&] { r.jitter_ms = 5; }, "Blur Cause Found: Adaptive Resolution Downscaling Active"},
        {[&] { scaled.scaleRatio = 2.0; }, "Routed via Relay — Bandwidth May Limit Peak Clarity"},
        {[&] { r.link_mode = "wan_direct"; }, "Link Stable, But Cross-Network Latency Is Elevated"},
        {[&] { r.rtt_min_ms = 20, r.rtt_avg_ms = 30, r.rtt_max_ms = 40; }, "All Clear: Direct High-Speed Link Ready for Crisp 60 FPS!"},
    };
    for (const auto& [change, title] : steps) {
        change();
        // Evaluated after the change, with the sample as it stands at that step.
        const EvaluatedLinkDiagnosis e = evaluate(r, scaled);
        EXPECT_EQ(e.heroTitle, title);
    }
    const EvaluatedLinkDiagnosis good = evaluate(r, scaled);
    EXPECT_EQ(good.heroSummary,
              "Routing, latency jitter, throughput, and hardware codecs all look great — ideal for both sharp text "
              "work and fast interactive control.");
    // Puts the permission problem back onto a link that is otherwise clear, to read the summary
    // that goes with it.
    r.host_screen_perm_ok = false;
    EXPECT_EQ(evaluate(r).heroSummary,
              "Missing macOS Screen Recording or Accessibility permissions on the remote host will cause black screens "
              "or unresponsive clicks. Grant them in the host's Settings.");
}

TEST_F(LinkDiagnosisEvaluatorTest, HighClarityRecommendation) {
    LinkDiagReportModel r = healthyReport();
    // Below 3 Mbps the clarity forecast warns, but the bandwidth is still enough for the
    // high-clarity preset to be offered.
    r.downlink_mbps = 2.5f;  // tight: the prediction warns
    EvaluatedLinkDiagnosis e = evaluate(r);
    EXPECT_EQ(itemOf(e, "clarity").level, DiagHealthLevel::warning);
    EXPECT_TRUE(e.recommendHighClarityPreset);
    // Clarity would suffer here too, but the bandwidth counts as too low for that preset, and the
    // smooth one is recommended instead.
    r.downlink_mbps = 1.9f;  // below 2.0 with probes: no
    e = evaluate(r);
    EXPECT_FALSE(e.recommendHighClarityPreset);
    EXPECT_TRUE(e.recommendSmoothPreset);
    // A lag problem rules it out.
    r.downlink_mbps = 2.5f;
    // At 2.5 Mbps the forecast would still warn, so the loss alone is what withdraws the
    // recommendation.
    r.loss_percent = 5.0f;
    EXPECT_FALSE(evaluate(r).recommendHighClarityPreset);
    // On relay with dynamic resolution and no probes: the relay prediction warns, so recommended.
    r = relayReport();
    r.probe_supported = false;
    e = evaluate(r);
    EXPECT_TRUE(e.recommendHighClarityPreset);
    EXPECT_TRUE(e.showGuidesExpandedByDefault);
    // The relay makes the route and the clarity items warn, and the overall level follows them.
    EXPECT_EQ(e.overallLevel, DiagHealthLevel::warning);
}

}  // namespace
}  // namespace quorvi::app
