// Turns a link diagnosis report (and the live video telemetry of the device's session, when there
// is one) into the verdict the Link Check page shows, and builds the texts the page copies: the
// report, the two AI prompts and the proxy direct rules. No state: every call evaluates afresh,
// its texts in the interface language of the moment.
#pragma once

#include "app/bridge/models/LinkDiagReportModel.hpp"
#include "app/client/VideoStreamTelemetry.hpp"
#include "app/devicebook/DeviceBookStoreApi.hpp"
#include "app/settingsviews/diagnosis/EvaluatedLinkDiagnosis.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvi::app {

// The WAN settings the direct rules and the proxy prompt are built from.
struct DirectRouteSettings {
    std::string coordURL;
    std::string relayURL;
    bool enablePublicFallback = false;
};

class LinkDiagnosisEvaluator {
public:
    // Telemetry younger than this counts as fresh.
    static constexpr double kFreshTelemetrySec = 1.2;

    // `now`: the wall clock in seconds since 1 January 2001 UTC (the clock of `updatedAt`).
    static EvaluatedLinkDiagnosis evaluate(const LinkDiagReportModel& report,
                                           const std::optional<VideoStreamTelemetry>& liveTelemetry, double now);
    static HolePunchFailure diagnoseHolePunchFailure(const LinkDiagReportModel& report);
    static std::string natLabel(std::string_view natType);
    static std::string ipv6StatusNote(bool localV6, bool remoteV6);

    static std::string buildCopyableReport(const ManagedRemoteDevice& device, const LinkDiagReportModel& report,
                                           const std::optional<VideoStreamTelemetry>& liveTelemetry,
                                           const EvaluatedLinkDiagnosis& evaluated);
    static std::string buildRouterAIPrompt(const LinkDiagReportModel& report, const EvaluatedLinkDiagnosis& evaluated);
    static DirectDomains collectDirectDomains(const DirectRouteSettings& settings);
    static std::string buildProxyDirectRulesSnippet(const DirectRouteSettings& settings);
    static std::string buildProxyAIPrompt(const EvaluatedLinkDiagnosis& evaluated, const DirectRouteSettings& settings);

private:
    // Four dot-separated decimal numbers 0..255 (empty pieces dropped, a leading "+" allowed).
    static bool isIPv4Literal(std::string_view host);
};

}  // namespace quorvi::app
