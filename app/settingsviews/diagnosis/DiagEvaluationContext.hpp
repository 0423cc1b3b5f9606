// A saved device's stored link diagnosis paired with the telemetry it is judged with, and the
// verdict of the two; and the level its row in the device rail shows.
#pragma once

#include "app/settingsviews/diagnosis/LinkDiagnosisEvaluator.hpp"
#include "app/support/Clock.hpp"

#include <optional>

namespace quorvi::app {

class AppState;

struct DiagEvaluationContext {
    LinkDiagReportModel report;
    // The telemetry stored with the report, or the connected session's current one when it has one.
    std::optional<VideoStreamTelemetry> liveSnap;
    EvaluatedLinkDiagnosis evaluated;

    // Nothing when the device has no stored report.
    static std::optional<DiagEvaluationContext> make(const AppState& state, const ManagedRemoteDevice& device,
                                                     WallTime now);
    // The overall level of the stored report with its stored telemetry (never the live session's).
    static std::optional<DiagHealthLevel> cachedLevel(const AppState& state, const ManagedRemoteDevice& device,
                                                      WallTime now);
};

// Seconds since 1 January 2001 UTC, the clock of the telemetry's `updatedAt`.
double secondsSinceReferenceDate(WallTime time);

}  // namespace quorvi::app
