// The verdict of one link diagnosis: an overall level, the headline ("hero"), four check items,
// the environment badges and what the page offers next.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

// Ranked in this order: the highest of several levels is the latest.
enum class DiagHealthLevel { good, warning, critical };

constexpr std::string_view diagHealthLevelRaw(DiagHealthLevel level) {
    switch (level) {
        case DiagHealthLevel::good: return "good";
        case DiagHealthLevel::warning: return "warning";
        case DiagHealthLevel::critical: return "critical";
    }
    return "good";
}

// One check shown as a card; `id` is "path", "latency", "clarity" or "device".
struct DiagCheckItem {
    std::string id;
    std::string icon;
    std::string categoryTitle;
    DiagHealthLevel level = DiagHealthLevel::good;
    std::string headline;
    std::string plainExplanation;

    bool operator==(const DiagCheckItem&) const = default;
};

struct EvaluatedLinkDiagnosis {
    DiagHealthLevel overallLevel = DiagHealthLevel::good;
    std::string heroTitle;
    std::string heroSummary;
    // Why the link is relayed; empty on a local or direct route.
    std::string punchFailureSummary;
    std::string localEnvBadge;
    std::string remoteEnvBadge;
    // The local VPN/TUN adapter and proxy; empty when neither is detected.
    std::string activeProxyBadge;
    bool showGuidesExpandedByDefault = false;
    bool recommendSmoothPreset = false;
    bool recommendHighClarityPreset = false;
    // path, latency, clarity, device; empty when the diagnosis failed.
    std::vector<DiagCheckItem> items;

    bool operator==(const EvaluatedLinkDiagnosis&) const = default;
};

// Why a relayed link did not go direct.
struct HolePunchFailure {
    std::string headline;
    std::string detail;
    DiagHealthLevel level = DiagHealthLevel::warning;

    bool operator==(const HolePunchFailure&) const = default;
};

// The hosts a proxy client must route directly, in order of first appearance.
struct DirectDomains {
    std::vector<std::string> domainSuffixes;
    std::vector<std::string> exactHosts;
    std::vector<std::string> ipCidrs;

    bool operator==(const DirectDomains&) const = default;
};

}  // namespace quorvi::app
