/*
 * Turns the store's host values into a ready-to-show card model, with every state decision made
 * here and none of it remembered between calls. Two inputs steer it: whether hosting runs picks
 * the pill, border, controls and editability, and whether all permissions are held picks the last
 * row. The result is built afresh from its arguments and the current language, so a change of
 * either needs a new call.
 */
#include "app/mainwindow/ThisDeviceHostCardPresenter.hpp"

#include "app/l10n/L10n.hpp"
#include "app/store/AppState.hpp"

#include <algorithm>

namespace quorvi::app {
namespace {

std::string hostCardText(std::string_view value) { return std::string(value); }

// Counts the bytes that are not UTF-8 continuation bytes (those of the form 10xxxxxx): "é1" is the
// bytes C3 A9 31, and only A9 is skipped, which gives 2.
std::size_t codePoints(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string passwordMask(std::string_view password) {
    // The floor of six hides how short a brief or empty password is: 0 or 4 characters give 6
    // dots, 8 give 8.
    const std::size_t dots = std::max<std::size_t>(6, codePoints(password));
    std::string mask;
    // The bullet U+2022 takes three bytes in UTF-8.
    mask.reserve(dots * 3);
    for (std::size_t i = 0; i < dots; ++i) mask += "\u2022";
    return mask;
}

HostCardModel present(const HostCardInputs& in) {
    const bool on = in.isHostRunning;
    HostCardModel model;
    model.title = hostCardText(L10n::t("host.card_title"));
    model.pill = on ? HostPillModel{hostCardText(L10n::t("host.pill_running")), "green", {}}
                    : HostPillModel{hostCardText(L10n::t("host.pill_start")), "accent", "power"};
    model.border = on ? "green" : "neutral";
    model.codeLabel = hostCardText(L10n::t("host.device_code_label"));
    model.code = in.myFormattedDeviceCode;
    model.copyCodeHelp = hostCardText(L10n::t("host.copy_code_help"));
    // The code equals this constant until a real one is there, and then nothing worth copying is
    // on the card.
    model.copiesEnabled = in.myFormattedDeviceCode != AppState::kUnformattedDeviceCode;
    model.pinLabel = hostCardText(L10n::t("host.pin_label"));
    model.password = HostPasswordModel{
        .revealed = in.isHostPasswordRevealed,
        .text = in.isHostPasswordRevealed ? in.hostPIN : passwordMask(in.hostPIN),
        .editable = !on,
        .placeholder = hostCardText(L10n::t("host.pin_placeholder")),
        .toggleSymbol = in.isHostPasswordRevealed ? "eye.slash" : "eye",
        .toggleHelp = hostCardText(L10n::t("host.toggle_pin_help")),
    };
    // Exactly one of the running and idle controls is filled. The change menu goes with the idle
    // ones, so the password can't be regenerated from the card while hosting.
    if (on) {
        model.running = HostRunningControls{
            .copyCodePin = hostCardText(L10n::t("host.copy_code_pin")),
            .ticket = hostCardText(L10n::t("host.ticket_btn")),
            .ticketHelp = hostCardText(L10n::t("host.ticket_help")),
            .stop = hostCardText(L10n::t("btn.turn_off")),
            .stopHelp = hostCardText(L10n::t("host.stop_help")),
        };
    } else {
        model.changeMenu = HostChangeMenuModel{
            .help = hostCardText(L10n::t("host.pin_change_help")),
            .sixDigits = hostCardText(L10n::t("host.pin_refresh_6")),
            .strong = hostCardText(L10n::t("host.pin_refresh_8")),
        };
        model.idle = HostIdleControls{
            .start = hostCardText(L10n::t("host.pill_start")),
            .copyInvite = hostCardText(L10n::t("host.copy_invite")),
            .copyInviteHelp = hostCardText(L10n::t("host.copy_invite_help")),
        };
    }
    // Permissions decide this row, not the host's state: a running host that lacks one shows the
    // warning in place of its status.
    if (in.hasAllHostPermissions) {
        HostStatusRow row{
            .symbol = on ? "checkmark.shield.fill" : "info.circle",
            .symbolTone = on ? "green" : "secondary",
            .text = on ? in.coordStatusText : hostCardText(L10n::t("host.idle_hint")),
        };
        if (!in.hostLinkBadge.empty()) row.badge = "\u00B7 " + in.hostLinkBadge;
        model.status = std::move(row);
    } else {
        model.warning = HostPermissionWarning{
            .text = L10n::f("host.missing_perm_banner", in.missingHostPermissionSummary),
            .startHostWhenReady = !on,
        };
    }
    return model;
}

}  // namespace quorvi::app
