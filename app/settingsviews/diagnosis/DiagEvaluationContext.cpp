/*
 * Looks up a device's stored report, picks the telemetry to judge it with and runs the evaluator
 * on the pair. make prefers the figures of a connected session, while cachedLevel uses stored ones
 * alone, so the two can give different levels for one device. Both convert `now` to the
 * telemetry's 2001-based clock, which the evaluator needs to work out a sample's age.
 */
#include "app/settingsviews/diagnosis/DiagEvaluationContext.hpp"

#include "app/store/AppState.hpp"

#include <chrono>

namespace quorvi::app {
namespace {

constexpr double kReferenceDateUnixSec = 978307200.0;

std::optional<VideoStreamTelemetry> storedTelemetry(const AppState& state, const std::string& id) {
    const auto it = state.diagTelemetryByDeviceID().find(id);
    if (it == state.diagTelemetryByDeviceID().end()) return std::nullopt;
    return it->second;
}

}  // namespace

double secondsSinceReferenceDate(WallTime time) {
    // Unix second 978307260 gives 60.0; earlier times than the reference date come out negative.
    return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateUnixSec;
}

std::optional<DiagEvaluationContext> DiagEvaluationContext::make(const AppState& state,
                                                                 const ManagedRemoteDevice& device, WallTime now) {
    const auto report = state.diagReportsByDeviceID().find(device.id);
    if (report == state.diagReportsByDeviceID().end()) return std::nullopt;
    std::optional<VideoStreamTelemetry> telemetry = storedTelemetry(state, device.id);
    const auto session = state.sessions().find(device.id);
    if (session != state.sessions().end() && session->second &&
        session->second->phase().kind == RemoteSessionPhase::Kind::connected) {
        // A connected session that has no telemetry yet leaves the stored sample in place.
        if (auto live = session->second->primaryVideoTelemetry()) telemetry = std::move(live);
    }
    DiagEvaluationContext context{report->second, std::move(telemetry), {}};
    // `telemetry` has been moved from by now, so the evaluator must read the context's own copy.
    context.evaluated = LinkDiagnosisEvaluator::evaluate(context.report, context.liveSnap, secondsSinceReferenceDate(now));
    return context;
}

std::optional<DiagHealthLevel> DiagEvaluationContext::cachedLevel(const AppState& state,
                                                                  const ManagedRemoteDevice& device, WallTime now) {
    const auto report = state.diagReportsByDeviceID().find(device.id);
    if (report == state.diagReportsByDeviceID().end()) return std::nullopt;
    return LinkDiagnosisEvaluator::evaluate(report->second, storedTelemetry(state, device.id),
                                            secondsSinceReferenceDate(now))
        .overallLevel;
}

}  // namespace quorvi::app
