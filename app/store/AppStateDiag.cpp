// The store's link diagnosis: the Link Check rail, the choice between a live-session and a target
// diagnosis, the password prompt, stage and progress, the stored reports and the quality presets.
// Every run has a generation (the run token); what arrives for an older one is dropped.
#include "app/devicebook/DeviceCodeFormatter.hpp"
#include "app/store/AppState.hpp"
#include "app/l10n/L10n.hpp"
#include "app/support/Trim.hpp"

#include <QPointer>

#include <algorithm>
#include <array>

namespace quorvi::app {
namespace {

// The core's refusal of a wrong or missing access password ("设备代码不存在或访问密码错误", which
// the coordination service's answer shares); its identifying part.
constexpr std::array<std::string_view, 1> kCorePasswordRefusals{"访问密码错误"};

// Pairs a stage key, as the core reports it, with the position of the progress bar, a fraction
// from 0 to 1.
struct StageProgress {
    std::string_view stage;
    double progress;
};
// The fractions rise in the order of the stages and stop short of 1.0, which storeDiagResult sets
// when the report is in. They also lie above the starting values: a target run begins at 0.15 and
// moves to 0.2 at the handshake, a live run begins at 0.35 and moves to 0.58 at latency.
constexpr StageProgress kStages[] = {
    {"stage:handshake", 0.2}, {"stage:path", 0.38},     {"stage:latency", 0.58},
    {"stage:bandwidth", 0.82}, {"stage:summary", 0.94},
};

}  // namespace

// Only a connected session counts as live. One that is held but still connecting gives null, and
// the device is then treated like one without a session.
std::shared_ptr<RemotePeerSessionApi> AppState::liveSession(const std::string& deviceID) const {
    const auto held = sessions_.find(deviceID);
    if (held == sessions_.end() || held->second->phase().kind != RemoteSessionPhase::Kind::connected) return nullptr;
    return held->second;
}

// A device without a presence entry counts as offline.
bool AppState::isDeviceOnline(const std::string& deviceID) const {
    const auto presence = services_.neighbours.deviceBook.presenceByID();
    const auto state = presence.find(deviceID);
    return state != presence.end() &&
           (state->second == DeviceOnlineState::lanOnline || state->second == DeviceOnlineState::wanOnline);
}

std::vector<ManagedRemoteDevice> AppState::sortedDiagnosticDevices() const {
    struct Entry {
        ManagedRemoteDevice device;
        bool live;
        bool online;
    };
    std::vector<Entry> entries;
    for (ManagedRemoteDevice& device : services_.neighbours.deviceBook.devices()) {
        // Both flags are worked out before the device is moved into its entry, since they need its
        // id. Reading them once also keeps the comparison consistent if a session's state changes
        // during the sort.
        const bool live = liveSession(device.id) != nullptr;
        const bool online = isDeviceOnline(device.id);
        entries.push_back({std::move(device), live, online});
    }
    // Live devices come first, then online ones, then favourites, then the latest connected. A
    // live device that is no favourite therefore stands before an online favourite. The stable
    // sort leaves full ties in the book's order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.live != b.live) return a.live;
        if (a.online != b.online) return a.online;
        if (a.device.isFavorite != b.device.isFavorite) return a.device.isFavorite;
        return a.device.lastConnectedMs > b.device.lastConnectedMs;
    });
    std::vector<ManagedRemoteDevice> out;
    for (Entry& entry : entries) out.push_back(std::move(entry.device));
    return out;
}

// Reads the device from the book at each call, so callers get its present data. The result is
// empty when nothing is selected or the selected device has left the book.
std::optional<ManagedRemoteDevice> AppState::selectedDiagnosticDevice() const {
    if (!diagSelectedDeviceID_) return std::nullopt;
    for (ManagedRemoteDevice& device : services_.neighbours.deviceBook.devices())
        if (device.id == *diagSelectedDeviceID_) return std::move(device);
    return std::nullopt;
}

// A device is trusted when its remote id, its device code or its target fits a trusted peer. The
// target may itself be a code, an endpoint id or a device id, so it is compared with all three.
// Empty fields are skipped, because otherwise a device and a peer that both lack a code would
// match.
bool AppState::isDeviceTrusted(const ManagedRemoteDevice& device) const {
    const std::string target = sanitizeForUse(device.target);
    return std::any_of(trustedPeers_.begin(), trustedPeers_.end(), [&](const TrustedPeerModel& peer) {
        return (!device.remoteDeviceID.empty() && device.remoteDeviceID == peer.device_id) ||
               (!device.deviceCode.empty() && device.deviceCode == peer.device_code) ||
               (!target.empty() &&
                (target == peer.device_code || target == peer.endpoint_id || target == peer.device_id));
    });
}

// A live session needs no password, as the diagnosis runs over its own connection. Otherwise a
// saved password that is not blank, or trust, is enough.
bool AppState::canDiagnoseWithoutPasswordPrompt(const ManagedRemoteDevice& device) const {
    if (liveSession(device.id)) return true;
    if (!trimmedText(device.savedPassword).empty()) return true;
    return isDeviceTrusted(device);
}

// The refusal is recognised by a piece of the error text, so the constant above has to follow the
// core's wording. Other failures give false and do not lead to a password prompt.
bool AppState::isDiagPasswordFailure(const LinkDiagReportModel& report) {
    if (report.ok) return false;
    return std::any_of(kCorePasswordRefusals.begin(), kCorePasswordRefusals.end(),
                       [&](std::string_view refusal) { return report.error.find(refusal) != std::string::npos; });
}

void AppState::selectDeviceForDiagnostics(const ManagedRemoteDevice& device, bool autoStart) {
    // Compared before the selection is overwritten. Selecting the same device again keeps what the
    // user has typed and the feedback on display.
    const bool same = diagSelectedDeviceID_ == device.id;
    setDiagSelectedDeviceID(device.id);
    if (!same) {
        setDiagOptimizationFeedback({});
        setDiagPasswordInput(device.savedPassword);
        // Remembers what was put into the field. As long as both are equal, diagPasswordUntouched
        // treats the field as not edited.
        diagPasswordPrefill_ = device.savedPassword;
    }
    // A run on this device is left alone: no prompt, and no restart even with autoStart.
    if (diagIsRunning_ && diagTestingDeviceID_ == device.id) {
        setDiagNeedsPasswordPrompt(false);
        return;
    }
    const auto report = diagReportsByDeviceID_.find(device.id);
    // An earlier password refusal asks for the password again even if one is saved, since that one
    // may be the one refused. A live session overrides this, because its diagnosis uses no
    // password.
    const bool lastFailedOnPassword =
        !liveSession(device.id) && report != diagReportsByDeviceID_.end() && isDiagPasswordFailure(report->second);
    setDiagNeedsPasswordPrompt(!canDiagnoseWithoutPasswordPrompt(device) || lastFailedOnPassword);
    if (autoStart && !diagNeedsPasswordPrompt_) startLinkDiagnostics(std::nullopt);
}

// Runs over the live session if the device has one with a bridge, otherwise against its target
// through diagBridge_. An explicit password takes the place of the input field and matters only
// for the target run.
void AppState::startLinkDiagnostics(const std::optional<std::string>& explicitPassword) {
    const auto device = selectedDiagnosticDevice();
    if (!device) return;
    cancelLinkDiagnostics();
    setDiagOptimizationFeedback({});
    // Read after cancelLinkDiagnostics has advanced the counter. A token taken before that would
    // already be out of date, and the run's own results would be dropped.
    const std::int64_t token = diagRunToken_;
    const QPointer<AppState> self(this);
    Executor& mainThread = services_.mainThread;
    // Progress texts arrive on a core thread: each one is handed to the main thread, where only
    // one of the current run that still runs moves the stage.
    const auto onProgress = [self, token, &mainThread](std::string text) {
        // The core thread only posts; the store pointer and the token are tested inside the task,
        // on the main thread. The executor is captured by reference and so has to outlive the
        // core's callbacks.
        mainThread.post([self, token, text = std::move(text)] {
            if (self && token == self->diagRunToken_ && self->diagIsRunning_) self->updateDiagStage(text);
        });
    };

    if (const auto live = liveSession(device->id); live && live->bridge()) {
        setDiagNeedsPasswordPrompt(false);
        setDiagIsRunning(true);
        setDiagTestingDeviceID(device->id);
        // The session is already connected, so the bar starts at the latency stage.
        setDiagStageKey("stage:latency");
        setDiagProgressValue(0.35);
        // Kept from the start of the run as a fallback, for when the session is gone or has no
        // telemetry by the time the report arrives.
        const std::optional<VideoStreamTelemetry> snapshot = live->primaryVideoTelemetry();
        // Lets cancelLinkDiagnostics find this session and cancel on its bridge's runtime, which
        // is a different one from diagBridge_'s.
        activeDiagSessionID_ = live->id();
        // The result callback holds the session weakly, so a pending diagnosis does not keep a
        // removed session alive.
        const std::weak_ptr<RemotePeerSessionApi> weakSession = live;
        const auto onResult = [self, token, &mainThread, weakSession, snapshot,
                               deviceID = device->id](LinkDiagReportModel report) {
            mainThread.post([self, token, weakSession, snapshot, deviceID, report = std::move(report)] {
                if (!self || token != self->diagRunToken_) return;
                std::optional<VideoStreamTelemetry> telemetry;
                if (const auto session = weakSession.lock()) telemetry = session->primaryVideoTelemetry();
                self->storeDiagResult(report, telemetry ? telemetry : snapshot, deviceID);
            });
        };
        // If the core did not start the run, no result is awaited and the running state is undone
        // here. The function still returns below without trying the target run.
        if (!live->bridge()->diagnoseActiveSession(onProgress, onResult).started()) {
            setDiagIsRunning(false);
            setDiagTestingDeviceID(std::nullopt);
            activeDiagSessionID_.reset();
        }
        return;
    }

    // What the selection prefilled counts as typed only once the user edited it: until then the
    // device's saved password, as it is now, is used and nothing is written back.
    const std::string& entered = explicitPassword ? *explicitPassword : diagPasswordInput_;
    // With "a" prefilled and still in the field, typed stays empty; if the book now holds "b",
    // then "b" is used. An explicit password that differs from the field counts as typed.
    const bool prefilled = diagPasswordUntouched() && entered == diagPasswordInput_;
    const std::string typed(prefilled ? std::string_view() : trimmedText(entered));
    const std::string saved(trimmedText(device->savedPassword));
    const std::string password = typed.empty() ? saved : typed;
    // An empty password is accepted for a trusted device only; otherwise the prompt opens and
    // nothing starts. The previous run has been cancelled by then in either case.
    if (password.empty() && !isDeviceTrusted(*device)) {
        setDiagNeedsPasswordPrompt(true);
        return;
    }
    // A typed password is remembered only once the host has not refused it.
    const std::optional<std::string> toRemember =
        !typed.empty() && diagRememberPassword_ && typed != device->savedPassword ? std::optional(typed) : std::nullopt;
    setDiagNeedsPasswordPrompt(false);
    setDiagIsRunning(true);
    setDiagTestingDeviceID(device->id);
    setDiagStageKey("stage:handshake");
    setDiagProgressValue(0.15);
    // Set before each target run, since the WAN settings may have changed since the last one.
    diagBridge_->setWanConfig(currentWanConfigModel());
    const auto onResult = [self, token, &mainThread, toRemember, deviceID = device->id](LinkDiagReportModel report) {
        mainThread.post([self, token, toRemember, deviceID, report = std::move(report)] {
            if (!self || token != self->diagRunToken_) return;
            self->storeDiagResult(report, std::nullopt, deviceID);
            const bool passwordRefused = isDiagPasswordFailure(report);
            if (toRemember && !passwordRefused) self->saveDiagPassword(deviceID, *toRemember);
            // The prompt opens only if the device is still selected; the user may have moved to
            // another while the run was going on. The stored report makes
            // selectDeviceForDiagnostics ask when they come back.
            if (self->diagSelectedDeviceID_ == deviceID && passwordRefused) self->setDiagNeedsPasswordPrompt(true);
        });
    };
    if (!diagBridge_->diagnoseTarget(sanitizeForUse(device->target), device->port, password, onProgress, onResult)
             .started()) {
        setDiagIsRunning(false);
        setDiagTestingDeviceID(std::nullopt);
    }
}

// Writes the password into the device's book entry and carries the other fields over unchanged. If
// the device has gone, nothing is written, so a deleted device is not filed again.
void AppState::saveDiagPassword(const std::string& deviceID, const std::string& password) {
    // The device as it is now: it may have changed, or gone, while the diagnosis ran.
    for (const ManagedRemoteDevice& device : services_.neighbours.deviceBook.devices()) {
        if (device.id != deviceID) continue;
        services_.neighbours.deviceBook.addOrUpdateDevice(ManagedDeviceUpdate{
            .id = device.id,
            .alias = device.alias,
            .target = sanitizeForUse(device.target),
            .port = device.port,
            .savedPassword = password,
            .groupTag = device.groupTag,
            .isFavorite = device.isFavorite,
            .notes = device.notes,
        });
        // Leaves the loop right after the update, as the book has just been changed.
        return;
    }
}

// False when nothing was prefilled. Text edited and then put back to the prefilled value counts as
// untouched again.
bool AppState::diagPasswordUntouched() const {
    return diagPasswordPrefill_ && *diagPasswordPrefill_ == diagPasswordInput_;
}

void AppState::wireDiagPasswordRefill() {
    diagBookToken_ = services_.neighbours.deviceBook.observe([self = QPointer<AppState>(this)](DeviceBookChange change) {
        if (self && change == DeviceBookChange::devices) self->refillUntouchedDiagPassword();
    });
}

// A saved password changed in the book re-fills a field the user has not edited.
void AppState::refillUntouchedDiagPassword() {
    // This test also ensures that diagPasswordPrefill_ holds a value, which the comparison below
    // dereferences.
    if (!diagPasswordUntouched()) return;
    const auto device = selectedDiagnosticDevice();
    if (!device || device->savedPassword == *diagPasswordPrefill_) return;
    // The prefill moves along with the field: if both were "a" and the book now has "b", both
    // become "b". The field thus still counts as untouched and follows the next change too.
    diagPasswordPrefill_ = device->savedPassword;
    setDiagPasswordInput(device->savedPassword);
}

// The text becomes the stage key as it is, known or not. A text that is not in kStages leaves the
// progress where it was.
void AppState::updateDiagStage(const std::string& text) {
    services_.logger.log(QuorviLogLevel::debug, "DIAG", "stage " + text);
    setDiagStageKey(text);
    for (const StageProgress& stage : kStages) {
        if (stage.stage == text) {
            setDiagProgressValue(stage.progress);
            return;
        }
    }
}

// Ends the run and files its report under the device, replacing the earlier one. Both kinds of run
// come through here; a target run passes no telemetry.
void AppState::storeDiagResult(const LinkDiagReportModel& report, std::optional<VideoStreamTelemetry> telemetry,
                               const std::string& deviceID) {
    services_.logger.log(QuorviLogLevel::debug, "DIAG",
                         "report of " + deviceID + " stored, ok=" + (report.ok ? "true" : "false"));
    activeDiagSessionID_.reset();
    // From here on, progress texts of this run that are still queued are ignored, since onProgress
    // tests this flag along with the token.
    setDiagIsRunning(false);
    setDiagTestingDeviceID(std::nullopt);
    setDiagProgressValue(1.0);
    auto reports = diagReportsByDeviceID_;
    reports[deviceID] = report;
    setDiagReportsByDeviceID(std::move(reports));
    auto telemetryMap = diagTelemetryByDeviceID_;
    // Without new telemetry the old entry is removed, so figures from an earlier live run do not
    // stand beside a newer report.
    if (telemetry)
        telemetryMap[deviceID] = *telemetry;
    else
        telemetryMap.erase(deviceID);
    setDiagTelemetryByDeviceID(std::move(telemetryMap));
    auto checkedAt = diagCheckedAtByDeviceID_;
    checkedAt[deviceID] = WallClock::system().now();
    setDiagCheckedAtByDeviceID(std::move(checkedAt));
}

// Safe to call with nothing running, and called at every start. Stored reports are not touched;
// only the state of the current run is reset.
void AppState::cancelLinkDiagnostics() {
    // The token moves first, so results and progress already posted to the main thread are dropped
    // even if the core finishes before the cancel takes hold.
    ++diagRunToken_;
    services_.core.cancel_diagnosis(diagBridge_->runtime());
    if (activeDiagSessionID_) {
        const auto held = sessions_.find(*activeDiagSessionID_);
        if (held != sessions_.end() && held->second->bridge())
            services_.core.cancel_diagnosis(held->second->bridge()->runtime());
    }
    activeDiagSessionID_.reset();
    setDiagIsRunning(false);
    setDiagTestingDeviceID(std::nullopt);
    setDiagStageKey({});
    setDiagProgressValue(0);
}

void AppState::applyDiagQualityOptimization(StreamQualityMode mode, bool preferHEVC) {
    const auto device = selectedDiagnosticDevice();
    if (!device) return;
    // Makes a session if the device has none, without connecting it, so a preset can be applied
    // ahead of the next connection.
    const std::shared_ptr<RemotePeerSessionApi> session = ensureSession(*device);
    if (!session) return;
    session->applyStreamQuality(mode, preferHEVC);
    const std::string_view nameKey = [mode] {
        switch (mode) {
            case StreamQualityMode::high: return "diag.preset_high_name";
            case StreamQualityMode::balanced: return "diag.preset_balanced_name";
            case StreamQualityMode::smooth: return "diag.preset_smooth_name";
            // The page offers no low preset; it names the mode as the automatic one.
            case StreamQualityMode::auto_:
            case StreamQualityMode::low: return "diag.preset_auto_name";
        }
        return "diag.preset_auto_name";
    }();
    const std::string name(L10n::t(nameKey));
    // The phase picks the feedback: a connected session reports the preset as applied now, any
    // other as saved for next time.
    const bool live = session->phase().kind == RemoteSessionPhase::Kind::connected;
    const std::string feedback = L10n::f(live ? "diag.opt_applied_live" : "diag.opt_saved_next", name);
    setDiagOptimizationFeedback(feedback);
    setStatusLog(feedback);
}

void AppState::purgeDiagnosticsCache(const std::string& deviceID) {
    // Without this, a result arriving later would put the entries removed below back.
    if (diagTestingDeviceID_ == deviceID) cancelLinkDiagnostics();
    auto reports = diagReportsByDeviceID_;
    auto telemetry = diagTelemetryByDeviceID_;
    auto checkedAt = diagCheckedAtByDeviceID_;
    // The counts are added instead of joined with ||, which would stop at the first hit and leave
    // the other maps uncleaned.
    const bool held = reports.erase(deviceID) + telemetry.erase(deviceID) + checkedAt.erase(deviceID) > 0;
    if (held) {
        setDiagReportsByDeviceID(std::move(reports));
        setDiagTelemetryByDeviceID(std::move(telemetry));
        setDiagCheckedAtByDeviceID(std::move(checkedAt));
    }
    if (diagSelectedDeviceID_ == deviceID) {
        setDiagSelectedDeviceID(std::nullopt);
        setDiagNeedsPasswordPrompt(false);
        setDiagPasswordInput({});
        // With the prefill gone the field no longer counts as untouched, so changes in the book do
        // not refill it until a device is selected again.
        diagPasswordPrefill_.reset();
        setDiagOptimizationFeedback({});
    }
}

}  // namespace quorvi::app
