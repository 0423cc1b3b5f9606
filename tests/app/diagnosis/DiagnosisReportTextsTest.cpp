// The texts the link check copies: the report, the direct rules and the two AI prompts.
#include "app/l10n/L10n.hpp"
#include "app/settingsviews/diagnosis/DiagDeployment.hpp"
#include "app/settingsviews/diagnosis/LinkDiagnosisEvaluator.hpp"
#include "core/identity/WanConfig.hpp"
#include "core/wan/PublicStunHosts.hpp"
#include "core/wan/RelayEndpoints.hpp"
#include "tests/app/diagnosis/DiagnosisFixtures.hpp"

#include <gtest/gtest.h>

#include <QUrl>

#include <limits>
#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using diagtest::healthyReport;
using diagtest::kNow;
using diagtest::liveTelemetry;

// Compares the texts a user can copy out of the link check with the exact strings expected. A test
// adapts the healthy report, has LinkDiagnosisEvaluator judge it at the fixed time kNow, and hands
// report and verdict to one of the text builders. Expected texts are put together from separate
// lines; where just some lines matter, the result is cut up again and read by position. The hosts
// for direct routing are first checked as plain lists and then inside the rules and the proxy
// prompt. The last two tests feed in hostile strings and extreme numbers, and set the language
// themselves because they run without the fixture.
std::string lines(std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (std::string_view part : parts) {
        // A flag is used instead of out.empty(), so that an empty first part still gets its line
        // break: {"", "a"} gives "\na". An empty last part makes the text end in a line break,
        // which the failed report's test relies on.
        if (!first) out += '\n';
        out += part;
        first = false;
    }
    return out;
}

// Cuts at each line break and keeps empty pieces: "a\n\nb" gives "a", "" and "b", and "a\n" gives
// "a" and "". Even an empty text gives one empty piece, so the result has a first and a last
// element whatever the input.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        // On the last piece end is npos. The length npos - start is then larger than what is left,
        // and substr stops at the end of the text.
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return out;
        // After a line break at the very end, start equals the text's size. substr still allows
        // that position and returns an empty string.
        start = end + 1;
    }
}

// The nine digits of the target appear in the reports in groups of three, 601 550 599, under the
// alias.
ManagedRemoteDevice studio() {
    ManagedRemoteDevice d;
    d.id = "dev-1";
    d.alias = "Studio Mac";
    d.target = "601550599";
    d.port = 39481;
    return d;
}

// Judges and prints the same report and sample, so the verdict lines and the technical figures in
// the result belong together.
std::string report(const LinkDiagReportModel& r, const std::optional<VideoStreamTelemetry>& t) {
    return LinkDiagnosisEvaluator::buildCopyableReport(studio(), r, t, LinkDiagnosisEvaluator::evaluate(r, t, kNow));
}

class DiagnosisReportTextsTest : public ::testing::Test {
protected:
    // A test that needs another language opens a second scope in its body. That one ends first, so
    // the scopes close in reverse order.
    diagtest::LanguageScope english{ResolvedLanguage::en};
};

TEST_F(DiagnosisReportTextsTest, CopyableReportOfAHealthyLinkWithTelemetry) {
    LinkDiagReportModel r = healthyReport();
    // Stays below the 2.0 % at which loss counts as a lag problem, so the verdict remains
    // excellent while the figure still shows up among the technical metrics.
    r.loss_percent = 1.5f;
    r.downlink_mbps = 12.3f;
    // On a direct route the adapter adds a note to the route item and its name to the technical
    // lines, but does not lower the verdict.
    r.local_tun_detected = true;
    r.local_tun_interface = "utun2";
    EXPECT_EQ(report(r, liveTelemetry()),
              lines({"=== Quorvi Link Check ===",
                     "Studio Mac (601 550 599)",
                     "[Excellent] All Clear: Direct High-Speed Link Ready for Crisp 60 FPS!",
                     "Routing, latency jitter, throughput, and hardware codecs all look great — ideal for both sharp "
                     "text work and fast interactive control.",
                     "Local: No Public IPv6 · Cone NAT (P2P Friendly) | Remote: No Public IPv6 · Cone NAT (P2P "
                     "Friendly)",
                     "",
                     "• [Connection Route] Direct IPv4 Hole-Punched P2P",
                     "  Both computers are connected directly peer-to-peer without relay throttling; speed is only "
                     "bounded by ISP upload bandwidth. (Note: local VPN/TUN utun2 is active; bypass Quorvi if drops "
                     "occur.)",
                     "• [Lag & Bandwidth] Low Latency & Stable (30 ms · 12.3 Mbps)",
                     "  Jitter is only 5 ms with negligible packet loss — mouse and keyboard input will feel crisp and "
                     "responsive.",
                     "• [Image Clarity] Streaming at Crisp High Resolution (2880×1800 · HEVC)",
                     "  No aggressive downscaling is active — text and UI edges are rendering at high clarity.",
                     "• [Device & Hardware] Permissions & Hardware Codecs Healthy (Host Cap 60 FPS)",
                     "  Remote capture/input permissions are ready and local hardware decoding is fast — neither "
                     "computer is bottlenecking the session.",
                     "",
                     "--- Technical Metrics ---",
                     "Mode: wan_direct | Proto: quic-direct | Remote: 203.0.113.7:39481",
                     "RTT min/avg/max: 20/30/40 ms | Jitter: 5 ms | Loss: 1.5% | Downlink: 12.3 Mbps",
                     "Local IPv6: false | Local NAT: cone | Remote IPv6: false | Remote NAT: cone",
                     "Local TUN: utun2 | Local Proxy: none",
                     "Live Stream: HEVC 2880x1800 (logical 1440x900, scale 2.00x) | FPS 58/60 | 12.50 Mbps | MaxGap 40 "
                     "ms | Decode 4.25 ms"}));
}

TEST_F(DiagnosisReportTextsTest, CopyableReportInGermanKeepsEnglishLabelsAndDecimalPoints) {
    // Overrides the fixture's English until the end of this test.
    diagtest::LanguageScope german{ResolvedLanguage::de};
    LinkDiagReportModel r = healthyReport();
    r.loss_percent = 1.5f;
    r.downlink_mbps = 12.3f;
    r.local_proxy_detected = true;
    r.local_proxy_detail = "SOCKS 127.0.0.1:1080";
    VideoStreamTelemetry t = liveTelemetry();
    // Two decimals are printed for the ratio and the decode time, so 1.25 reads 1.25x and 3.5
    // reads 3.50 ms. With a decimal comma either would differ from the expected line.
    t.scaleRatio = 1.25;
    t.avgDecodeMs = 3.5;
    const std::vector<std::string> got = split(report(r, t));
    // The last six lines are taken with end() - 6 below, which would point before the start of a
    // shorter result.
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(got[0], "=== Quorvi " + std::string(L10n::t("tab.link_diagnostics")) + " ===");
    // Without this the line above would also pass if the German title were missing and the English
    // one came back, since both sides of that comparison go through the same lookup.
    EXPECT_NE(got[0], "=== Quorvi Link Check ===");
    const std::vector<std::string> technical(got.end() - 6, got.end());
    EXPECT_EQ(technical, (std::vector<std::string>{
                             "--- Technical Metrics ---",
                             "Mode: wan_direct | Proto: quic-direct | Remote: 203.0.113.7:39481",
                             "RTT min/avg/max: 20/30/40 ms | Jitter: 5 ms | Loss: 1.5% | Downlink: 12.3 Mbps",
                             "Local IPv6: false | Local NAT: cone | Remote IPv6: false | Remote NAT: cone",
                             "Local TUN: none | Local Proxy: SOCKS 127.0.0.1:1080",
                             "Live Stream: HEVC 2880x1800 (logical 1440x900, scale 1.25x) | FPS 58/60 | 12.50 Mbps | "
                             "MaxGap 40 ms | Decode 3.50 ms"}));
    // The figures the evaluator writes itself keep their point in German texts.
    const EvaluatedLinkDiagnosis e = LinkDiagnosisEvaluator::evaluate(r, t, kNow);
    // Item 1 is the latency item, whose headline carries the throughput when the link is good.
    EXPECT_NE(e.items[1].headline.find("12.3 Mbps"), std::string::npos) << e.items[1].headline;
    // At 1.5 Mbps the bandwidth counts as limited, which selects a different headline. Its figure
    // must keep the point too.
    r.downlink_mbps = 1.5f;
    EXPECT_NE(LinkDiagnosisEvaluator::evaluate(r, std::nullopt, kNow).items[1].headline.find("1.5"), std::string::npos);
}

TEST_F(DiagnosisReportTextsTest, CopyableReportOfAFailedDiagnosisHasLinesOneToSix) {
    LinkDiagReportModel r;
    // The error comes in Chinese, while the expected text gives its English wording, followed by a
    // hint on what to try.
    r.error = "设备代码不存在或访问密码错误";
    // The sample passed in leaves no trace: a failed report has no items and no technical metrics.
    // The empty last part stands for the sixth line, so the text ends in a line break after the
    // badges.
    EXPECT_EQ(report(r, liveTelemetry()),
              lines({"=== Quorvi Link Check ===", "Studio Mac (601 550 599)",
                     "[Issue Found] Could Not Reach Device for Diagnostics",
                     "Invalid device code or access password — Make sure Host Mode is enabled on the remote computer, "
                     "it is online, and the access password is correct.",
                     "Local: No Public IPv6 · Unknown | Remote: No Public IPv6 · Unknown", ""}));
}

TEST_F(DiagnosisReportTextsTest, CopyableReportWithoutTelemetryHasNoLiveStreamLine) {
    LinkDiagReportModel r = healthyReport();
    r.link_mode = "wan_relay";
    // Without a sample the line on the local adapter and proxy becomes the last one. Index 2 is
    // the verdict, after the title and the device.
    const std::vector<std::string> got = split(report(r, std::nullopt));
    EXPECT_EQ(got[2], "[Suboptimal] Routed via Relay — Bandwidth May Limit Peak Clarity");
    EXPECT_EQ(got.back(), "Local TUN: none | Local Proxy: none");
    for (const std::string& line : got) EXPECT_FALSE(line.starts_with("Live Stream:")) << line;
}

// Compares the values the link check uses with the constants in core, so a change on one side
// alone fails here.
TEST_F(DiagnosisReportTextsTest, DeploymentDefaultsAreTheCoresBuiltInHosts) {
    const std::string maker(diag_deployment::makerDomain());
    // The size is passed along because the URL is handed over as data and length, without relying
    // on a terminating null.
    const std::string coordHost = QUrl(QString::fromUtf8(identity::kDefaultCoordUrl.data(),
                                                         static_cast<qsizetype>(identity::kDefaultCoordUrl.size())))
                                      .host()
                                      .toStdString();
    // The dot before the domain matters: a bare suffix test would accept "notexample.com" for
    // "example.com". The domain itself is allowed as well.
    EXPECT_TRUE(coordHost == maker || coordHost.ends_with("." + maker)) << coordHost << " " << maker;
    EXPECT_EQ(diag_deployment::publicRelaySuffix(), wan::kDefaultRelayHost);
    EXPECT_EQ(diag_deployment::publicStunHosts(), wan::kPublicStunHosts);
}

TEST_F(DiagnosisReportTextsTest, DirectDomainsFromTheWanSettings) {
    const auto& stun = diag_deployment::publicStunHosts();
    const std::vector<std::string> stunHosts(stun.begin(), stun.end());
    // Expected order: hosts from the settings first, then the public STUN hosts in their own
    // order. The argument is taken by value, so appending changes a copy.
    auto withStun = [&](std::vector<std::string> hosts) {
        hosts.insert(hosts.end(), stunHosts.begin(), stunHosts.end());
        return hosts;
    };
    const std::string maker(diag_deployment::makerDomain());
    const std::string relaySuffix(diag_deployment::publicRelaySuffix());
    struct Case {
        const char* name;
        DirectRouteSettings settings;
        DirectDomains expected;
    };
    // Each row gives the coordinator's URL, the relay setting and the public fallback flag. In the
    // first row the ports and the path /x drop out, leaving r1, r2 and r3, and relay4 is skipped
    // because it has no scheme. An address given twice, with and without a port, yields one range.
    const Case cases[] = {
        {"three relays split by comma-blank and semicolon, a bare host skipped",
         {"https://coord.example.net/api", "https://r1.example.org:443, https://r2.example.org/x;https://r3.example.com relay4.example.com", false},
         {{maker}, withStun({"coord.example.net", "r1.example.org", "r2.example.org", "r3.example.com"}), {}}},
        {"capitals with a trailing dot, one host in both settings",
         {"https://Relay.Example.NET./", "\n https://relay.example.net:9000 \t", false},
         {{maker}, withStun({"relay.example.net"}), {}}},
        {"the maker's own hosts are covered by its suffix",
         {"https://coord." + maker, "https://" + maker + ",https://eu.relay." + maker, false},
         {{maker}, withStun({}), {}}},
        {"IPv4 as one range, IPv6 nothing",
         {"", "https://203.0.113.9:8443,https://[2001:db8::1]:443,https://203.0.113.9", false},
         {{maker}, withStun({}), {"203.0.113.9/32"}}},
        {"public fallback adds the relay network's suffix",
         {"", "", true},
         {{maker, relaySuffix}, withStun({}), {}}},
        {"a STUN host typed as a relay is listed once, where it first appears",
         {"", "https://" + stunHosts[2], false},
         {{maker}, [&] {
              // Entry 2 moves to the front because the relay setting is read before the STUN list,
              // and it is not repeated later. The line spells out four hosts, so it must be
              // adapted if that list changes in length.
              std::vector<std::string> h{stunHosts[2], stunHosts[0], stunHosts[1], stunHosts[3]};
              return h;
          }(), {}}},
        {"garbage", {"::::", "https://, ;;; http://[zz", false}, {{maker}, withStun({}), {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DirectDomains got = LinkDiagnosisEvaluator::collectDirectDomains(c.settings);
        // The three lists are compared in order, element by element, so a change in sequence fails
        // as well as a missing host.
        EXPECT_EQ(got.domainSuffixes, c.expected.domainSuffixes);
        EXPECT_EQ(got.exactHosts, c.expected.exactHosts);
        EXPECT_EQ(got.ipCidrs, c.expected.ipCidrs);
    }
}

// Four decimal parts up to 255 make an IPv4 range, and leading zeros are accepted. A part of 256,
// a fifth part or a letter gives no range.
TEST_F(DiagnosisReportTextsTest, Ipv4LiteralsAsRanges) {
    struct Case {
        const char* host;
        bool range;
    };
    const Case cases[] = {{"10.0.0.1", true}, {"255.255.255.255", true}, {"256.1.1.1", false},
                          {"1.2.3.4.5", false}, {"010.001.000.009", true}, {"1.2.3.x", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const DirectDomains got =
            LinkDiagnosisEvaluator::collectDirectDomains({"", std::string("https://") + c.host + ":1", false});
        // Just the number of ranges is checked, so a false row does not say whether the text ends
        // up among the host names.
        EXPECT_EQ(got.ipCidrs.size(), c.range ? 1u : 0u);
    }
}

TEST_F(DiagnosisReportTextsTest, DirectRulesSnippet) {
    const auto& stun = diag_deployment::publicStunHosts();
    const std::string maker(diag_deployment::makerDomain());
    std::vector<std::string_view> expected{"# Quorvi Direct Rules (Clash / Mihomo / Surge)",
                                           "- PROCESS-NAME,Quorvi,DIRECT",
                                           "- PROCESS-NAME,QuorviApp,DIRECT",
                                           "- PROCESS-NAME,QuorviProxy,DIRECT",
                                           "- PROCESS-NAME,Quorvi.exe,DIRECT",
                                           "- PROCESS-NAME,quorvi,DIRECT"};
    // Kept in a named string because expected holds views. A view of the temporary result would
    // dangle before the comparison.
    const std::string suffixLine = "- DOMAIN-SUFFIX," + maker + ",DIRECT";
    expected.push_back(suffixLine);
    // Filled completely before the loop below takes views of its strings. Adding to it afterwards
    // could move the strings and leave those views dangling.
    std::vector<std::string> hostLines{"- DOMAIN,relay.example.net,DIRECT"};
    for (std::string_view host : stun) hostLines.push_back("- DOMAIN," + std::string(host) + ",DIRECT");
    for (const std::string& line : hostLines) expected.push_back(line);
    expected.push_back("- IP-CIDR,198.51.100.4/32,DIRECT,no-resolve");
    std::string joined;
    // The line break goes in front of each line but the first, so the joined text has none at its
    // end.
    for (std::string_view line : expected) joined += (joined.empty() ? "" : "\n") + std::string(line);
    // The coordinator is an address and the relay a name, so one becomes the range at the end of
    // the rules and the other a host line ahead of the STUN hosts.
    const DirectRouteSettings settings{"https://198.51.100.4:8443", "https://relay.example.net", false};
    EXPECT_EQ(LinkDiagnosisEvaluator::buildProxyDirectRulesSnippet(settings), joined);

    // Counts by adding a bool for each line: 1 for a suffix rule, 0 for others.
    auto suffixLines = [](const std::string& rules) {
        int n = 0;
        for (const std::string& line : split(rules)) n += line.starts_with("- DOMAIN-SUFFIX,");
        return n;
    };
    // With empty settings the maker's suffix alone remains. The public fallback adds the relay
    // network's, which makes two.
    EXPECT_EQ(suffixLines(LinkDiagnosisEvaluator::buildProxyDirectRulesSnippet({"", "", false})), 1);
    EXPECT_EQ(suffixLines(LinkDiagnosisEvaluator::buildProxyDirectRulesSnippet({"", "", true})), 2);
}

TEST_F(DiagnosisReportTextsTest, RouterPromptWithoutAPunchSummary) {
    LinkDiagReportModel r = healthyReport();
    // With no host system reported, the prompt writes "Desktop" in its place.
    r.host_os = "";
    r.local_has_ipv6 = true;
    r.remote_nat_type = "symmetric";
    // An average of 180 ms is an elevated round trip, while the spread of 190 - 170 = 20 ms is too
    // small to count as jitter spikes. That picks the explanation expected below as the cause.
    r.rtt_avg_ms = 180;
    r.rtt_max_ms = 190;
    r.rtt_min_ms = 170;
    const EvaluatedLinkDiagnosis e = LinkDiagnosisEvaluator::evaluate(r, std::nullopt, kNow);
    // The route is direct, so there is no punch failure to name. If there were one, the prompt
    // would state it instead and the comparison would test another case.
    ASSERT_TRUE(e.punchFailureSummary.empty());
    EXPECT_EQ(LinkDiagnosisEvaluator::buildRouterAIPrompt(r, e),
              lines({"I want to optimize my Quorvi remote desktop connection to achieve direct P2P instead of falling "
                     "back to a relay server.",
                     "Link Check Diagnostics:",
                     "- Local client network: Public IPv6 Ready, Cone NAT (P2P Friendly)",
                     "- Remote host (Desktop) network: No Public IPv6, Symmetric NAT4 (Strict)",
                     "- Hole-punching failure cause: Long physical distance, cross-ISP routing, or distant relay hop "
                     "adds noticeable input delay. Smooth Anti-Lag Mode helps minimize queueing delay.",
                     "- Quorvi ports: UDP 39481 (Direct QUIC) and UDP 39482 (WAN P2P Hole-Punching)",
                     "",
                     "Please help me configure this:",
                     "- If you are a desktop/browser AI Agent (e.g. WorkBuddy, Claude, Cursor, Antigravity): first "
                     "inspect my local IPv6 address, default gateway, and UPnP state, or help locate the exact "
                     "settings once I open my router admin page.",
                     "- If you are a conversational AI assistant (e.g. ChatGPT, Doubao): based on the modem/router "
                     "model or screenshot I share next, walk me step by step through:",
                     "  1. Enabling native IPv6 and allowing inbound UDP 39481–39482 through the IPv6 SPI firewall;",
                     "  2. Enabling UPnP and Full Cone NAT (NAT1) if available;",
                     "  3. Resolving Double NAT (ISP modem bridge mode) or forwarding UDP 39481–39482 / DMZ on public "
                     "IPv4."}));
    // On relay the punch summary is the cause, and the host's own name stands.
    r.link_mode = "wan_relay";
    r.host_os = "macos";
    // Judged again because e still describes the direct route and has no punch summary.
    const EvaluatedLinkDiagnosis relayed = LinkDiagnosisEvaluator::evaluate(r, std::nullopt, kNow);
    const std::vector<std::string> got = split(LinkDiagnosisEvaluator::buildRouterAIPrompt(r, relayed));
    EXPECT_EQ(got[3], "- Remote host (macos) network: No Public IPv6, Symmetric NAT4 (Strict)");
    EXPECT_EQ(got[4], "- Hole-punching failure cause: " + relayed.punchFailureSummary);
}

TEST_F(DiagnosisReportTextsTest, ProxyPrompt) {
    const auto& stun = diag_deployment::publicStunHosts();
    const std::string maker(diag_deployment::makerDomain());
    const std::string relaySuffix(diag_deployment::publicRelaySuffix());
    // The healthy report has neither adapter nor proxy, so the prompt falls back to the general
    // words "System Proxy / TUN".
    const EvaluatedLinkDiagnosis e = LinkDiagnosisEvaluator::evaluate(healthyReport(), std::nullopt, kNow);
    const DirectRouteSettings settings{"https://coord.example.net", "https://10.1.2.3:7000", true};
    std::string stunLine;
    for (std::string_view host : stun) stunLine += (stunLine.empty() ? "" : ", ") + std::string(host);
    EXPECT_EQ(LinkDiagnosisEvaluator::buildProxyAIPrompt(e, settings),
              lines({"I am running the Quorvi remote desktop app on Linux alongside a proxy/VPN client (detected: "
                     "System Proxy / TUN), which blocks UDP P2P hole-punching or detours relay traffic through "
                     "overseas proxy nodes.",
                     "All Quorvi traffic below should be routed via DIRECT and excluded from TUN Fake-IP interception:",
                     "- Process names for DIRECT: Quorvi, QuorviApp, QuorviProxy (Windows: Quorvi.exe), quorvi",
                     "- Domains for DIRECT: *." + maker + ", *." + relaySuffix + ", coord.example.net, 10.1.2.3/32",
                     "- STUN domains for DIRECT: " + stunLine,
                     "- Direct UDP ports: 39481, 39482",
                     "",
                     "Please help configure this:",
                     "- If you are a desktop AI Agent with local file access (e.g. WorkBuddy, Claude, Cursor, "
                     "Antigravity): detect which proxy client (Clash Verge, Mihomo, Surge, Sing-box, v2rayN, etc.) is "
                     "installed/running, back up the active profile/mixin config, add these DIRECT and Fake-IP bypass "
                     "rules directly, and help reload the config.",
                     "- If you are a conversational AI assistant (e.g. ChatGPT, Doubao): ask which proxy app I use (or "
                     "read the config I paste next) and give clear GUI steps plus ready-to-paste rules."}));
    LinkDiagReportModel tun = healthyReport();
    tun.local_tun_detected = true;
    // A detected adapter replaces the general words with its own name.
    tun.local_tun_interface = "Meta";
    const std::string prompt = LinkDiagnosisEvaluator::buildProxyAIPrompt(
        LinkDiagnosisEvaluator::evaluate(tun, std::nullopt, kNow), settings);
    EXPECT_NE(prompt.find("(detected: Meta)"), std::string::npos);
}

}  // namespace
}  // namespace quorvi::app

namespace quorvi::app {
namespace {

// What the host and the network put into a report reaches the texts as it stands: never read as
// a format, whatever its size or bytes.
TEST(DiagnosisOutsiderTextTest, ReportTextsAreNeverFormats) {
    diagtest::LanguageScope english{ResolvedLanguage::en};
    LinkDiagReportModel r = diagtest::healthyReport();
    r.link_mode = "wan_relay";
    r.local_proxy_detected = true;
    // Read as a printf format, %d and %.1f would fetch arguments that were not passed and %n would
    // write through one. The text must come out unchanged, with %% still doubled.
    r.local_proxy_detail = "%@%d%.1f%%%n";
    r.local_tun_detected = true;
    // The bytes ff and fe do not occur in valid UTF-8, so a conversion that repairs or rejects
    // text would alter them.
    r.local_tun_interface = "%s\xff\xfe";
    // 1048576 letters with a placeholder at the very end, so a fixed buffer that cuts the text
    // would lose the tail.
    r.host_os = std::string(1 << 20, 'm') + "%@";
    r.transport_protocol = "%@";
    VideoStreamTelemetry t = diagtest::liveTelemetry();
    t.codecName = "%@ %d";
    // A ratio this low counts as downscaled, and the explanation for that case is one that
    // contains the codec's name.
    t.scaleRatio = 0.5;
    const EvaluatedLinkDiagnosis e = LinkDiagnosisEvaluator::evaluate(r, t, diagtest::kNow);
    EXPECT_EQ(e.activeProxyBadge, "%s\xff\xfe · %@%d%.1f%%%n");
    EXPECT_NE(e.items[0].plainExplanation.find("(%s\xff\xfe)"), std::string::npos) << e.items[0].plainExplanation;
    EXPECT_NE(e.items[2].plainExplanation.find("(%@ %d)"), std::string::npos) << e.items[2].plainExplanation;
    const std::string text = LinkDiagnosisEvaluator::buildCopyableReport(ManagedRemoteDevice{}, r, t, e);
    EXPECT_NE(text.find("| Proto: %@ |"), std::string::npos);
    EXPECT_NE(text.find("Live Stream: %@ %d 2880x1800"), std::string::npos);
    const std::string prompt = LinkDiagnosisEvaluator::buildRouterAIPrompt(r, e);
    // Searches for the complete name, including its last two characters.
    EXPECT_NE(prompt.find(r.host_os), std::string::npos);
}

// Numbers at their limits: the widest counters, non-finite rates.
TEST(DiagnosisOutsiderTextTest, ExtremeFigures) {
    diagtest::LanguageScope english{ResolvedLanguage::en};
    LinkDiagReportModel r = diagtest::healthyReport();
    // 4294967295 is the largest unsigned 32-bit value; read as signed it would print as -1.
    r.rtt_min_ms = 4294967295u;
    r.rtt_avg_ms = 4294967295u;
    // The maximum lies below the minimum. The spread then counts as 0, so the headline is about
    // the round trip and not about latency spikes.
    r.rtt_max_ms = 0;
    // Close to the largest float. Printed with one decimal it has 39 digits before the point,
    // which a short buffer would not hold.
    r.downlink_mbps = 3.4e38f;
    r.loss_percent = -1.0f;
    VideoStreamTelemetry t = diagtest::liveTelemetry();
    // Not-a-number and the infinities have no digits to print. The expected line shows them as
    // nan, inf and -inf, with their units still attached.
    t.bitrateMbps = std::numeric_limits<double>::quiet_NaN();
    t.scaleRatio = std::numeric_limits<double>::infinity();
    t.avgDecodeMs = -std::numeric_limits<double>::infinity();
    // The smallest 64-bit value cannot be negated without overflow, so code that prints the sign
    // and then the negated digits would fail here.
    t.encodedWidth = std::numeric_limits<std::int64_t>::min();
    const EvaluatedLinkDiagnosis e = LinkDiagnosisEvaluator::evaluate(r, t, diagtest::kNow);
    EXPECT_EQ(e.items[1].headline, "High Round-Trip Latency (4294967295 ms)");
    const std::string text = LinkDiagnosisEvaluator::buildCopyableReport(ManagedRemoteDevice{}, r, t, e);
    EXPECT_NE(text.find("RTT min/avg/max: 4294967295/4294967295/0 ms"), std::string::npos) << text;
    EXPECT_NE(text.find("Loss: -1.0% | Downlink: 339999995214436424907732413799364296704.0 Mbps"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Live Stream: HEVC -9223372036854775808x1800 (logical 1440x900, scale infx) | FPS 58/60 | "
                        "nan Mbps | MaxGap 40 ms | Decode -inf ms"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace quorvi::app
