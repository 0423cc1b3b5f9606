/*
 * Turns a snapshot of permission flags, feedback text and trusted peers into the ready-to-draw
 * model of the security page. Nothing is kept between calls: present() makes each permission line
 * through row(), then adds the feedback, the group title and the peer rows. Texts are looked up
 * through L10n during the call, so a language change needs a new call.
 */
#include "app/settingsviews/SecurityAndPermissionsPresenter.hpp"

#include "app/l10n/L10n.hpp"

namespace quorvi::app {
namespace {

PermissionRowModel row(PermissionRowKind kind, std::string_view titleKey, bool granted) {
    return PermissionRowModel{
        .kind = kind,
        .granted = granted,
        .text = L10n::f("settings.perm_status_row", L10n::t(titleKey),
                        L10n::t(granted ? "settings.perm_authorized" : "settings.perm_unauthorized")),
        .showsGrant = !granted,
    };
}

}  // namespace

// Direct capture feeds two rows: with it granted and screen recording denied, both show as
// granted, while screen recording alone leaves the direct capture row ungranted.
SecurityAndPermissionsModel present(const SecurityAndPermissionsInputs& inputs) {
    SecurityAndPermissionsModel model;
    // Screen recording counts as granted where the shareable windows could be listed directly.
    model.permissions = {
        row(PermissionRowKind::screenRecording, "settings.perm_screen",
            inputs.hasScreenRecordingPermission || inputs.hasDirectCapturePermission),
        row(PermissionRowKind::directCapture, "settings.perm_direct", inputs.hasDirectCapturePermission),
        row(PermissionRowKind::accessibility, "settings.perm_ax", inputs.hasAccessibilityPermission),
    };
    if (!inputs.permissionCheckFeedback.empty()) model.feedback = inputs.permissionCheckFeedback;
    model.trustedTitle = L10n::f("settings.trusted_group", static_cast<std::int64_t>(inputs.trustedPeers.size()));
    if (inputs.trustedPeers.empty()) model.trustedEmpty = std::string(L10n::t("settings.trusted_empty"));
    for (const TrustedPeerModel& peer : inputs.trustedPeers) {
        TrustedPeerRowModel trusted{.deviceID = peer.device_id, .name = peer.device_name};
        // An empty code leaves the optional unset, so no bare "()" is shown.
        if (!peer.device_code.empty()) trusted.code = "(" + peer.formattedCode() + ")";
        model.trusted.push_back(std::move(trusted));
    }
    return model;
}

}  // namespace quorvi::app
