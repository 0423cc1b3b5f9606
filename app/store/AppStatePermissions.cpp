// The host's permissions as the central store keeps them: the permission guide's re-checks, the
// start of a host that waited for them, and the relaunch the guide offers. Where the display
// server decides the permissions (X11), the texts say what it lacks and the guide's buttons open
// the hosting help instead of the system's settings.
#include "app/store/AppState.hpp"

#include "app/l10n/L10n.hpp"

#include <filesystem>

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

// What the display lacks of what the store misses, for the texts: the first that applies of no
// display, a Wayland session, missing extensions, a refused read of the screen.
struct DisplayGap {
    enum class Kind { noDisplay, wayland, extensions, refused };
    Kind kind = Kind::refused;
    std::string extensions;  // "Composite, DAMAGE", "XTEST", ... (extensions)
};

DisplayGap displayGapOf(const platform::DisplayShortfall& shortfall, bool screenMissing, bool inputMissing) {
    using Kind = DisplayGap::Kind;
    if (shortfall.noDisplay) return {Kind::noDisplay, {}};
    if (shortfall.wayland) return {Kind::wayland, {}};
    std::string names;
    for (const std::string& name : shortfall.missingExtensions) {
        if (!(name == "XTEST" ? inputMissing : screenMissing)) continue;
        if (!names.empty()) names += ", ";
        names += name;
    }
    if (!names.empty()) return {Kind::extensions, names};
    if (screenMissing && shortfall.captureRefused) return {Kind::refused, {}};
    // The display offers everything now, though the store's flags have not caught up: name what
    // the missing permission needs; the next re-check sets the flags.
    return {Kind::extensions, inputMissing && !screenMissing ? "XTEST" : "Composite, DAMAGE"};
}

}  // namespace

std::string AppState::displayPermissionSummary(const platform::DisplayShortfall& shortfall) const {
    const DisplayGap gap = displayGapOf(shortfall, !hasScreenRecordingPermission_ && !hasDirectCapturePermission_,
                                        !hasAccessibilityPermission_);
    switch (gap.kind) {
    case DisplayGap::Kind::noDisplay:
        return std::string(L10n::t("perm.x11_no_display"));
    case DisplayGap::Kind::wayland:
        return std::string(L10n::t("perm.x11_wayland"));
    case DisplayGap::Kind::extensions:
        return L10n::f("perm.x11_missing_ext", gap.extensions);
    case DisplayGap::Kind::refused:
        break;
    }
    return std::string(L10n::t("perm.x11_capture_refused"));
}

std::string AppState::displayPermissionFeedback(const platform::DisplayShortfall& shortfall) const {
    const DisplayGap gap = displayGapOf(shortfall, !hasScreenRecordingPermission_ && !hasDirectCapturePermission_,
                                        !hasAccessibilityPermission_);
    switch (gap.kind) {
    case DisplayGap::Kind::wayland:
        return std::string(L10n::t("perm.x11_feedback_wayland"));
    case DisplayGap::Kind::extensions:
        return L10n::f("perm.x11_feedback_ext", gap.extensions);
    case DisplayGap::Kind::noDisplay:
    case DisplayGap::Kind::refused:
        break;
    }
    return std::string(L10n::t("perm.x11_feedback_refused"));
}

void AppState::showDisplayPermissionHelp(const platform::DisplayShortfall& shortfall) {
    if (!hasAllHostPermissions()) setPermissionCheckFeedback(displayPermissionFeedback(shortfall));
    std::error_code error;
    const auto& help = services_.hostingHelpFile;
    if (!help.empty() && std::filesystem::is_regular_file(help, error))
        services_.fileReveal.openDocument(help);
    else
        services_.logger.warn("APP", "hosting help not found: " + help.string());
}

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
    if (const auto shortfall = services_.permissions.displayShortfall()) {
        setPermissionCheckFeedback(displayPermissionFeedback(*shortfall));
        return;
    }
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

void AppState::cancelPermissionGuide() {
    setShowingPermissionGuideSheet(false);
    setPendingStartHostAfterPermission(false);
    antiFraudConfirmedForCurrentAttempt_ = false;
    setPermissionCheckFeedback("");
}

void AppState::openNextMissingPermissionSettings() {
    if (!hasScreenRecordingPermission_ && !hasDirectCapturePermission_)
        openScreenRecordingSettings();
    else if (!hasAccessibilityPermission_)
        openAccessibilitySettings();
}

// Where the display decides, the guide's buttons open the hosting help and say what the display
// lacks; otherwise, with no settings pane to open here, they say what to change in the settings.
void AppState::openScreenRecordingSettings() {
    if (const auto shortfall = services_.permissions.displayShortfall()) return showDisplayPermissionHelp(*shortfall);
    setPermissionCheckFeedback(std::string(L10n::t("perm.feedback_screen")));
}

void AppState::openAccessibilitySettings() {
    if (const auto shortfall = services_.permissions.displayShortfall()) return showDisplayPermissionHelp(*shortfall);
    setPermissionCheckFeedback(std::string(L10n::t("perm.feedback_ax")));
}

void AppState::relaunchApplication() {
    prepareForImmediateExit();
    if (services_.relaunchProcess) services_.relaunchProcess();
}

}  // namespace quorvi::app
