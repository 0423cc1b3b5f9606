// What the Link Check page shows, worked out from the store without widgets: the device rail, the
// detail pane's state, the header, the stage and progress texts, the key figures, the presets,
// the guides' badges, the technical rows and the numbered tips. The views draw these models.
#pragma once

#include "app/capture/StreamQualityMode.hpp"
#include "app/settingsviews/diagnosis/DiagEvaluationContext.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

// The page's copy buttons.
enum class CopyKind { report, routerAI, proxyRules, proxyAI };

struct DiagRailRow {
    ManagedRemoteDevice device;
    bool isSelected = false;
    bool isConnected = false;
    bool isOnline = false;
    bool needsPassword = false;
    bool isTesting = false;
    // The status line's text ("Connected", "LAN Online", "Remote Online", "Offline").
    std::string statusText;
    // The level of the last stored check; none when never diagnosed.
    std::optional<DiagHealthLevel> level;

    bool operator==(const DiagRailRow&) const = default;
};

// The rows in the store's order; `now` is the clock the evaluations judge telemetry by.
std::vector<DiagRailRow> presentDiagRail(const AppState& state, WallTime now);

// What the detail pane stacks under the header.
enum class DiagPaneBody { nothing, progress, ready, report };
struct DiagPaneLayout {
    bool running = false;
    bool passwordCard = false;
    DiagPaneBody body = DiagPaneBody::nothing;
};
DiagPaneLayout presentDiagPane(bool runningForSelected, bool needsPasswordPrompt, bool hasContext);

// The header's one button besides Copy Report.
enum class DiagPrimaryAction { none, cancel, start, runAgain };
struct DiagHeaderModel {
    bool isConnected = false;
    std::optional<DiagHealthLevel> level;
    std::string subtitle;
    bool showCopyReport = false;
    DiagPrimaryAction primary = DiagPrimaryAction::none;
};
// `context`: none while the device's check runs.
DiagHeaderModel presentDiagHeader(const AppState& state, const ManagedRemoteDevice& device,
                                  const DiagEvaluationContext* context, WallTime now);

// The text of a stage key; an unknown or empty key reads as the handshake stage.
std::string_view stageDescription(std::string_view stageKey);
// The integer part of progress × 100 and "%": 0.58 reads "57%".
std::string progressPercentText(double progress);
// Today: the short time; another day: the abbreviated date and the short time; system locale.
std::string checkedAtText(WallTime checkedAt, WallTime now);

struct DiagKeyFigure {
    std::string label;
    std::string value;
    bool operator==(const DiagKeyFigure&) const = default;
};
// Route, latency, jitter, bandwidth (only above 0) and loss.
std::vector<DiagKeyFigure> keyFigures(const LinkDiagReportModel& report);
std::string channelShortLabel(const LinkDiagReportModel& report);

struct DiagPresetButton {
    std::string title;
    std::string icon;
    StreamQualityMode mode = StreamQualityMode::auto_;
    bool recommended = false;
    bool active = false;
};
// The device's session's quality mode, `auto` without a session.
StreamQualityMode activeQualityMode(const AppState& state, const ManagedRemoteDevice& device);
std::array<DiagPresetButton, 3> presetButtons(const EvaluatedLinkDiagnosis& evaluated, StreamQualityMode activeMode);

struct DiagGuideBadges {
    bool localWarning = false;
    bool remoteWarning = false;
    bool proxyActive = false;
    // The proxy badge's text; empty without an active proxy.
    std::string proxyBadge;
};
DiagGuideBadges guideBadges(const LinkDiagReportModel& report, const EvaluatedLinkDiagnosis& evaluated);

struct DiagTechRow {
    std::string label;
    std::string value;
    bool operator==(const DiagTechRow&) const = default;
};
// Four rows, a fifth for the video stream when there is telemetry.
std::vector<DiagTechRow> technicalRows(const LinkDiagReportModel& report,
                                       const std::optional<VideoStreamTelemetry>& liveSnap);

struct NumberedTip {
    std::optional<std::string> number;
    std::string body;
    bool operator==(const NumberedTip&) const = default;
};
NumberedTip splitNumberPrefix(std::string_view text);

}  // namespace quorvi::app
