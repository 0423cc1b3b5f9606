// The texts the Link Check page copies: the plain-text report, the router and proxy AI prompts and
// the proxy clients' direct rules.
#include "app/settingsviews/diagnosis/LinkDiagnosisEvaluator.hpp"

#include "app/devicebook/DeviceBookStore.hpp"
#include "app/l10n/L10n.hpp"
#include "app/settingsviews/diagnosis/DiagDeployment.hpp"
#include "app/settingsviews/diagnosis/DiagNumberText.hpp"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <charconv>

namespace quorvi::app {
namespace {

using diag_number::fixed;
using diag_number::integer;

// The switch has no default, so a compiler can warn when an enumerator is added. The last return
// only serves a value outside the three.
std::string_view levelLabelKey(DiagHealthLevel level) {
    switch (level) {
        case DiagHealthLevel::good: return "diag.level_good";
        case DiagHealthLevel::warning: return "diag.level_warn";
        case DiagHealthLevel::critical: return "diag.level_crit";
    }
    return "diag.level_good";
}

std::string boolText(bool value) { return value ? "true" : "false"; }

// Keeps the order in which values first arrive, because the rules and prompts are written in list
// order. The linear search runs again for each value added.
void addUnique(std::vector<std::string>& list, std::string value) {
    if (std::ranges::find(list, value) == list.end()) list.push_back(std::move(value));
}

// The relay list's separators: comma, semicolon, blank, tab and line feed.
bool isRelaySeparator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n'; }

// Wider than the relay separators by carriage return, vertical tab and form feed. A relay list
// with CR LF line ends is split at the line feed, and trimming then takes the carriage return off
// the entry.
bool isSpaceOrBreak(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's characters, so it must not outlive them. Text made only
// of blanks comes back empty.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpaceOrBreak(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpaceOrBreak(s.back())) s.remove_suffix(1);
    return s;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// The processes the proxy rules and prompt name: ours, with the names of the other platforms' builds.
constexpr std::string_view kProcessList = "Quorvi, QuorviApp, QuorviProxy (Windows: Quorvi.exe), quorvi";
constexpr std::string_view kPlatformName = "Linux";

}  // namespace

// Checks one dot-separated piece at a time and gives up at the first bad one. collectDirectDomains
// uses the answer to choose between an address range and a host name rule.
bool LinkDiagnosisEvaluator::isIPv4Literal(std::string_view host) {
    int pieces = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        std::string_view piece = host.substr(start, dot - start);
        start = dot + 1;
        if (piece.empty()) continue;
        if (++pieces > 4) return false;
        // Only one plus is taken off. A piece of "+" alone is empty afterwards and "++1" still
        // holds a plus, so the next check refuses both.
        if (piece.front() == '+') piece.remove_prefix(1);
        if (piece.empty() || !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; })) return false;
        // Leading zeros are a decimal number as well; only the value counts.
        while (piece.size() > 1 && piece.front() == '0') piece.remove_prefix(1);
        // With the leading zeros gone, more than three digits means a value above 255. The limit
        // also keeps the parse from overflowing: "0010" is shortened to "10", while "1000" stops
        // here.
        if (piece.size() > 3) return false;
        int value = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (value > 255) return false;
    }
    // Too few pieces fail here, so "10.1" and an empty host are not addresses.
    return pieces == 4;
}

// Nothing is evaluated here. `e` must come from the same report and telemetry, or the verdict at
// the top would disagree with the metrics below it.
std::string LinkDiagnosisEvaluator::buildCopyableReport(const ManagedRemoteDevice& device,
                                                        const LinkDiagReportModel& r,
                                                        const std::optional<VideoStreamTelemetry>& telemetry,
                                                        const EvaluatedLinkDiagnosis& e) {
    std::vector<std::string> lines;
    lines.push_back("=== Quorvi " + std::string(L10n::t("tab.link_diagnostics")) + " ===");
    lines.push_back(device.alias + " (" + formattedTarget(device) + ")");
    lines.push_back("[" + std::string(L10n::t(levelLabelKey(e.overallLevel))) + "] " + e.heroTitle);
    lines.push_back(e.heroSummary);
    lines.push_back(e.localEnvBadge + " | " + e.remoteEnvBadge);
    lines.emplace_back();
    for (const DiagCheckItem& item : e.items) {
        lines.push_back("• [" + item.categoryTitle + "] " + item.headline);
        lines.push_back("  " + item.plainExplanation);
    }
    // A failed check gets no metrics section. The live stream line sits inside this block, so it
    // is left out as well, even when telemetry is present.
    if (r.ok) {
        lines.emplace_back();
        lines.emplace_back("--- Technical Metrics ---");
        lines.push_back("Mode: " + r.link_mode + " | Proto: " + r.transport_protocol + " | Remote: " + r.remote_addr);
        lines.push_back("RTT min/avg/max: " + integer(r.rtt_min_ms) + "/" + integer(r.rtt_avg_ms) + "/" +
                        integer(r.rtt_max_ms) + " ms | Jitter: " + integer(r.jitter_ms) +
                        " ms | Loss: " + fixed(r.loss_percent, 1) + "% | Downlink: " + fixed(r.downlink_mbps, 1) +
                        " Mbps");
        lines.push_back("Local IPv6: " + boolText(r.local_has_ipv6) + " | Local NAT: " + r.local_nat_type +
                        " | Remote IPv6: " + boolText(r.remote_has_ipv6) + " | Remote NAT: " + r.remote_nat_type);
        lines.push_back("Local TUN: " + (r.local_tun_detected ? r.local_tun_interface : std::string("none")) +
                        " | Local Proxy: " + (r.local_proxy_detected ? r.local_proxy_detail : std::string("none")));
        if (telemetry) {
            const VideoStreamTelemetry& t = *telemetry;
            lines.push_back("Live Stream: " + t.codecName + " " + integer(t.encodedWidth) + "x" +
                            integer(t.encodedHeight) + " (logical " + integer(t.logicalWidth) + "x" +
                            integer(t.logicalHeight) + ", scale " + fixed(t.scaleRatio, 2) + "x) | FPS " +
                            integer(t.fps) + "/" + integer(t.hostFPS) + " | " + fixed(t.bitrateMbps, 2) +
                            " Mbps | MaxGap " + integer(t.maxGapMs) + " ms | Decode " + fixed(t.avgDecodeMs, 2) +
                            " ms");
        }
    }
    return joined(lines, "\n");
}

// Fills a localized template by position: local side, host system, remote side, cause. A change to
// this order has to be made in the template of each language too.
std::string LinkDiagnosisEvaluator::buildRouterAIPrompt(const LinkDiagReportModel& r,
                                                        const EvaluatedLinkDiagnosis& e) {
    const std::string local =
        std::string(L10n::t(r.local_has_ipv6 ? "diag.v6_yes" : "diag.v6_no")) + ", " + natLabel(r.local_nat_type);
    const std::string remote =
        std::string(L10n::t(r.remote_has_ipv6 ? "diag.v6_yes" : "diag.v6_no")) + ", " + natLabel(r.remote_nat_type);
    const std::string host = r.host_os.empty() ? std::string("Desktop") : r.host_os;
    // The specific hole punching failure is preferred, with the page's general summary standing in
    // when there is none. Both choices are strings inside `e`, so the reference stays valid
    // without a copy.
    const std::string& cause = e.punchFailureSummary.empty() ? e.heroSummary : e.punchFailureSummary;
    return L10n::f("diag.router_ai_prompt_tpl", local, host, remote, cause);
}

// Sorts the hosts into suffixes, exact names and single addresses, since each kind needs another
// rule type. The configured coordinator and relays come first and the built-in STUN hosts last;
// both the rules snippet and the proxy prompt start from this result.
DirectDomains LinkDiagnosisEvaluator::collectDirectDomains(const DirectRouteSettings& settings) {
    DirectDomains out;
    const std::string maker(diag_deployment::makerDomain());
    out.domainSuffixes.push_back(maker);

    // The candidates are views into `settings`, which outlives them. The coordinator URL goes in
    // whole; only the relay text is split.
    std::vector<std::string_view> candidates{settings.coordURL};
    const std::string_view relays = settings.relayURL;
    std::size_t start = 0;
    // Runs one step past the end so that the last entry is closed without a separator after it.
    // For "a, b" the comma closes "a", the blank finds an empty entry and adds nothing, and the
    // end closes "b".
    for (std::size_t i = 0; i <= relays.size(); ++i) {
        if (i < relays.size() && !isRelaySeparator(relays[i])) continue;
        if (i > start) candidates.push_back(relays.substr(start, i - start));
        start = i + 1;
    }
    // The leading dot makes the match stop at a label border. A host that merely ends in the same
    // letters as the maker's domain is not taken for a subdomain.
    const std::string makerSubdomainEnd = "." + maker;
    for (std::string_view raw : candidates) {
        const std::string_view candidate = trimmed(raw);
        if (candidate.empty()) continue;
        const QUrl url(QString::fromUtf8(candidate.data(), static_cast<qsizetype>(candidate.size())));
        if (!url.isValid()) continue;
        std::string host = url.host().toStdString();
        const auto first = host.find_first_not_of('.');
        if (first == std::string::npos) continue;
        host = host.substr(first, host.find_last_not_of('.') - first + 1);
        // Lower case is needed before the comparisons below, which are exact. Only A to Z change;
        // other bytes pass through as they are.
        std::ranges::transform(host, host.begin(),
                               [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
        // The maker's suffix, added first, already covers these hosts.
        if (host == maker || host.ends_with(makerSubdomainEnd)) continue;
        // "/32" limits the range to this one address. A host with a colon is an IPv6 literal and
        // goes into none of the lists.
        if (isIPv4Literal(host)) {
            addUnique(out.ipCidrs, host + "/32");
        } else if (host.find(':') == std::string::npos) {
            addUnique(out.exactHosts, std::move(host));
        }
    }
    // The public relay suffix depends on the setting, whereas the STUN hosts are added in either
    // case. A STUN host that is also configured as a relay appears once.
    if (settings.enablePublicFallback) addUnique(out.domainSuffixes, std::string(diag_deployment::publicRelaySuffix()));
    for (std::string_view stun : diag_deployment::publicStunHosts()) addUnique(out.exactHosts, std::string(stun));
    return out;
}

// Goes from process names to suffixes, exact hosts and address ranges. The domain lines follow the
// settings, while the process lines are fixed and have to be kept in step with kProcessList by
// hand.
std::string LinkDiagnosisEvaluator::buildProxyDirectRulesSnippet(const DirectRouteSettings& settings) {
    const DirectDomains domains = collectDirectDomains(settings);
    std::vector<std::string> lines{"# Quorvi Direct Rules (Clash / Mihomo / Surge)", "- PROCESS-NAME,Quorvi,DIRECT",
                                   "- PROCESS-NAME,QuorviApp,DIRECT", "- PROCESS-NAME,QuorviProxy,DIRECT",
                                   "- PROCESS-NAME,Quorvi.exe,DIRECT", "- PROCESS-NAME,quorvi,DIRECT"};
    for (const std::string& suffix : domains.domainSuffixes) lines.push_back("- DOMAIN-SUFFIX," + suffix + ",DIRECT");
    for (const std::string& host : domains.exactHosts) lines.push_back("- DOMAIN," + host + ",DIRECT");
    // "no-resolve" keeps the proxy client from looking up a domain name only to test it against
    // this range.
    for (const std::string& range : domains.ipCidrs) lines.push_back("- IP-CIDR," + range + ",DIRECT,no-resolve");
    return joined(lines, "\n");
}

// Uses the same domains as the rules snippet, but written for reading: a suffix becomes "*." and
// the name. The template takes platform, detected proxy, processes, domains and STUN hosts in this
// order.
std::string LinkDiagnosisEvaluator::buildProxyAIPrompt(const EvaluatedLinkDiagnosis& e,
                                                       const DirectRouteSettings& settings) {
    const DirectDomains domains = collectDirectDomains(settings);
    std::vector<std::string> listed;
    for (const std::string& suffix : domains.domainSuffixes) listed.push_back("*." + suffix);
    // The STUN hosts have a line of their own in the prompt: none of them is listed here, also
    // those whose names do not begin with "stun.".
    const auto& stunHosts = diag_deployment::publicStunHosts();
    for (const std::string& host : domains.exactHosts) {
        const bool stun = host.starts_with("stun.") || std::ranges::find(stunHosts, std::string_view(host)) != stunHosts.end();
        if (!stun) listed.push_back(host);
    }
    for (const std::string& range : domains.ipCidrs) listed.push_back(range);
    std::vector<std::string> stunList(stunHosts.begin(), stunHosts.end());
    // Without a proxy badge the prompt still needs something to name, so a generic term takes its
    // place.
    const std::string detected = e.activeProxyBadge.empty() ? std::string("System Proxy / TUN") : e.activeProxyBadge;
    return L10n::f("diag.proxy_ai_prompt_tpl", kPlatformName, detected, kProcessList, joined(listed, ", "),
                   joined(stunList, ", "));
}

}  // namespace quorvi::app
