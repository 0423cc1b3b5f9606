// The host's permissions as the central store keeps them: the permission guide's re-checks, the
// start of a host that waited for them, and the relaunch the guide offers.
#include "app/store/AppState.hpp"

#include "app/l10n/L10n.hpp"

namespace quorvi::app {
namespace {

constexpr Duration kWarningAfterGuide = std::chrono::milliseconds(250);

// The feedback line after an explicit re-check, by what is missing; empty when nothing is.
std::string_view feedbackKey(bool screen, bool accessibility) {
    if (screen && accessibility) return {};
    if (screen) return "perm.feedback_ax";
    if (accessibility) return "perm.feedback_screen";
    return "perm.feedback_both";
}

}  // namespace

void AppState::pollPermissionsInGuideSheet(bool checkScreenCaptureKit) {
    setHasAccessibilityPermission(services_.permissions.accessibilityTrusted());
    if (services_.permissions.screenCapturePreflight())
        setHasScreenRecordingPermission(true);
    else if (checkScreenCaptureKit)
        checkDirectCapturePermission();
    if (!hasAllHostPermissions()) return;
    setPermissionCheckFeedback("");
    const bool wasPending = pendingStartHostAfterPermission_;
    setPendingStartHostAfterPermission(false);
    setShowingPermissionGuideSheet(false);
    if (!wasPending || isHostRunning_) return;
    if (!suppressAntiFraudWarning_ && !antiFraudConfirmedForCurrentAttempt_) {
        services_.timers
            .after(kWarningAfterGuide,
                   [self = QPointer<AppState>(this)] {
                       if (self) self->setShowingAntiFraudSheet(true);
                   })
            .detach();
        return;
    }
    antiFraudConfirmedForCurrentAttempt_ = false;
    startHost();
    setStatusLog(std::string(L10n::t("log.host_auto_started")));
}

void AppState::recheckPermissionsAndStartIfReady() {
    pollPermissionsInGuideSheet(true);
    if (hasAllHostPermissions()) return;
    const std::string_view key =
        feedbackKey(hasScreenRecordingPermission_ || hasDirectCapturePermission_, hasAccessibilityPermission_);
    setPermissionCheckFeedback(key.empty() ? std::string() : std::string(L10n::t(key)));
}

void AppState::openPermissionGuide(bool startHostWhenReady) {
    refreshPermission();
    setPermissionCheckFeedback("");
    setPendingStartHostAfterPermission(startHostWhenReady);
    setShowingPermissionGuideSheet(true);
}

void AppState::openNextMissingPermissionSettings() {
    if (!hasScreenRecordingPermission_ && !hasDirectCapturePermission_)
        openScreenRecordingSettings();
    else if (!hasAccessibilityPermission_)
        openAccessibilitySettings();
}

// An X server grants capture and input by its extensions; there is no pane to open, so the guide
// shows what the server lacks.
void AppState::openScreenRecordingSettings() {
    setPermissionCheckFeedback(std::string(L10n::t("perm.feedback_screen")));
}

void AppState::openAccessibilitySettings() { setPermissionCheckFeedback(std::string(L10n::t("perm.feedback_ax"))); }

void AppState::relaunchApplication() {
    prepareForImmediateExit();
    if (services_.relaunchProcess) services_.relaunchProcess();
}

}  // namespace quorvi::app
