/*
 * Turns a saved device, its optional session and its presence into the plain values a card
 * displays. The session's phase is worked out first, and the border, status row, tags and buttons
 * all follow from it. Connected and connecting each have their own button set; other states share
 * the one that offers to connect. Nothing is kept between calls, so the same inputs in the same
 * language give the same model.
 */
#include "app/devicebook/views/ManagedDeviceCardPresenter.hpp"

#include "app/devicebook/DeviceBookStore.hpp"
#include "app/l10n/L10n.hpp"

namespace quorvi::app {
namespace {

using Kind = RemoteSessionPhase::Kind;

// The offline case leaves the switch for the shared return below, which also covers a value
// outside the enumerators.
DeviceCardStatus presenceStatus(DeviceOnlineState state) {
    switch (state) {
        case DeviceOnlineState::lanOnline:
            return {.kind = DeviceCardStatusKind::presence, .text = std::string(L10n::t("online.lan")), .dot = "green",
                    .tone = "green"};
        case DeviceOnlineState::wanOnline:
            return {.kind = DeviceCardStatusKind::presence, .text = std::string(L10n::t("online.wan")), .dot = "green",
                    .tone = "green"};
        case DeviceOnlineState::offline: break;
    }
    return {.kind = DeviceCardStatusKind::presence, .text = std::string(L10n::t("online.offline")), .dot = "grey",
            .tone = "secondary"};
}

// The text is copied but the symbol is kept as a view, so pass a literal or something else that
// outlives the model.
DeviceCardButton button(DeviceCardAction action, std::string_view key, std::string_view symbol = {}) {
    return {.action = action, .text = std::string(L10n::t(key)), .symbol = symbol};
}

}  // namespace

ManagedDeviceCardModel present(const ManagedDeviceCardInputs& in) {
    const ManagedRemoteDevice& d = in.device;
    // An idle session reads as none at all.
    const std::optional<Kind> phase =
        in.session && in.session->phase.kind != Kind::idle ? std::optional(in.session->phase.kind) : std::nullopt;
    // An empty optional compares unequal to every kind, so without a session both flags are false.
    // When either is true, in.session is set and the branches below may dereference it.
    const bool connected = phase == Kind::connected;
    const bool connecting = phase == Kind::connecting;

    ManagedDeviceCardModel model{
        .border = connected ? (in.isSelectedSession ? DeviceCardBorder::selected : DeviceCardBorder::connected)
                            : DeviceCardBorder::faint,
        .connected = connected,
        .alias = d.alias,
        .group = std::string(L10n::displayGroupTag(d.groupTag)),
        .formattedTarget = formattedTarget(d),
        .favorite = d.isFavorite,
        .starSymbol = d.isFavorite ? "star.fill" : "star",
        .starName = std::string(L10n::t("editor.favorite_toggle")),
        .menu = {.accessibleName = std::string(L10n::t("devices.menu_a11y")),
                 .diagnose = std::string(L10n::t("devices.menu_diagnose")),
                 .edit = std::string(L10n::t("devices.menu_edit")),
                 .copyAddress = std::string(L10n::t("devices.menu_copy_addr")),
                 .remove = std::string(L10n::t("devices.menu_delete"))},
        .ticking = connecting,
    };

    if (connected) {
        // An empty badge falls back to the general connected text, so the placeholder always
        // receives one of the two.
        const std::string& badge = in.session->linkBadge;
        model.status = {.kind = DeviceCardStatusKind::connected,
                        .text = L10n::f("devices.controlling_badge",
                                        badge.empty() ? L10n::t("devices.connected") : std::string_view(badge)),
                        .dot = "green",
                        .tone = "green"};
    } else if (connecting) {
        // At 0 seconds there is no elapsed text; at 12 it reads "(12s)".
        const std::int64_t s = in.session->elapsedConnectingSeconds;
        // The dot stays unset here and in the error row, and the view hides it when there is none.
        // The message doubles as the tooltip.
        model.status = {.kind = DeviceCardStatusKind::connecting,
                        .text = in.session->statusMessage,
                        .tone = "orange",
                        .tooltip = in.session->statusMessage,
                        .elapsed = s >= 1 ? std::optional("(" + std::to_string(s) + "s)") : std::nullopt};
    } else if (phase == Kind::error) {
        const std::string& message = in.session->phase.message;
        model.status = {.kind = DeviceCardStatusKind::error, .text = message, .tone = "red", .tooltip = message};
    } else {
        // Presence counts only when no phase above applies, so a running or failed session hides
        // whether the device is online.
        model.status = presenceStatus(in.onlineState);
    }

    // Needs the absence of any phase, so an error hides the tag too, while the notes give way only
    // to connecting.
    if (!d.savedPassword.empty() && !phase) model.savedPasswordTag = std::string(L10n::t("devices.saved_pw_tag"));
    if (!d.notes.empty() && !connecting) model.notes = d.notes;

    if (connected) {
        // The action only selects the session; the count in the text is the number of remote apps
        // in this snapshot.
        DeviceCardButton apps{.action = DeviceCardAction::selectSession,
                              .text = L10n::f("devices.pick_apps_count", in.session->remoteApps.size()),
                              .symbol = "square.grid.2x2",
                              .prominent = true,
                              .stretch = true};
        DeviceCardButton disconnect = button(DeviceCardAction::disconnect, "btn.disconnect");
        disconnect.destructive = true;
        model.buttons = {std::move(apps), button(DeviceCardAction::connectDesktop, "devices.remote_desktop"),
                         std::move(disconnect)};
    } else if (connecting) {
        // Cancelling an attempt uses the same action as ending a connection, so both buttons reach
        // the same callback.
        DeviceCardButton cancel = button(DeviceCardAction::disconnect, "btn.cancel_connect", "xmark.circle");
        cancel.destructive = true;
        cancel.stretch = true;
        model.buttons = {std::move(cancel), button(DeviceCardAction::edit, "btn.edit")};
    } else {
        // This set also serves the error phase, where connecting again is the retry.
        DeviceCardButton connect = button(DeviceCardAction::connectApps, "devices.one_click_connect", "bolt.fill");
        connect.prominent = true;
        connect.stretch = true;
        // Left without text, so the view shows the symbol alone and uses the help as tooltip and
        // accessible name.
        DeviceCardButton diagnose{.action = DeviceCardAction::diagnose,
                                  .symbol = "waveform.path.ecg",
                                  .help = std::string(L10n::t("devices.menu_diagnose"))};
        model.buttons = {std::move(connect), button(DeviceCardAction::connectDesktop, "devices.remote_desktop", "display"),
                         std::move(diagnose), button(DeviceCardAction::edit, "btn.edit")};
    }
    return model;
}

}  // namespace quorvi::app
