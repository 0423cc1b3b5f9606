/*
 * Turns the device book, the password reveal flag and the followed session into the plain values
 * the card shows. present fills the whole card model and calls presentBanner for the followed
 * session and quickConnectFillTarget for each saved device. Nothing is kept between calls, so
 * equal inputs in the same language give equal models.
 */
#include "app/mainwindow/QuickConnectCardPresenter.hpp"

#include "app/devicebook/DeviceBookStore.hpp"
#include "app/devicebook/DeviceCodeFormatter.hpp"
#include "app/l10n/L10n.hpp"

namespace quorvi::app {
namespace {

constexpr std::uint16_t kDefaultHostPort = 39481;

std::string quickCardText(std::string_view key) { return std::string(L10n::t(key)); }

}  // namespace

std::string quickConnectFillTarget(std::string_view target, std::uint16_t port) {
    // No port is added when it is the default or the target already contains a colon, so
    // "studio:7000" saved with port 5000 keeps 7000.
    if (port == kDefaultHostPort || target.find(':') != std::string_view::npos ||
        isDeviceCodeLike(target) || target.starts_with("quorvi://"))
        return formatInput(target);
    // Reached only with a non-default port and a target without a colon: "studio" with port 5000
    // gives "studio:5000".
    return std::string(target) + ":" + std::to_string(port);
}

QuickConnectBannerModel presentBanner(const SessionSnapshot& session) {
    using Kind = RemoteSessionPhase::Kind;
    QuickConnectBannerModel banner;
    if (session.phase.kind == Kind::connecting) {
        banner.connecting = QuickConnectConnectingLine{
            .title = L10n::f("home.connecting_to", session.alias),
            .elapsed = session.elapsedConnectingSeconds >= 1
                           ? std::optional<std::string>(L10n::f("home.waited_sec", session.elapsedConnectingSeconds))
                           : std::nullopt,
            .status = session.statusMessage,
            .cancel = quickCardText("btn.cancel"),
        };
    } else if (session.phase.kind == Kind::error) {
        banner.error = QuickConnectErrorLine{session.phase.message};
    }
    // For any other phase neither line was set, so empty() is true.
    return banner;
}

QuickConnectCardModel present(const QuickConnectCardInputs& in) {
    QuickConnectCardModel model;
    model.title = quickCardText("client.card_title");
    if (!in.devices.empty()) {
        QuickConnectMenuModel menu{.label = quickCardText("client.pick_from_book"), .items = {}};
        menu.items.reserve(in.devices.size());
        // Both fill values are worked out here for each device, so choosing an item later needs no
        // lookup in the book.
        for (const ManagedRemoteDevice& device : in.devices)
            menu.items.push_back(QuickConnectMenuItem{
                .deviceID = device.id,
                .text = device.alias + " (" + formattedTarget(device) + ")",
                .fillTarget = quickConnectFillTarget(device.target, device.port),
                .fillPassword = device.savedPassword,
            });
        model.menu = std::move(menu);
    }
    model.targetLabel = quickCardText("client.target_label");
    model.targetPlaceholder = quickCardText("client.target_placeholder");
    model.passwordLabel = quickCardText("client.pw_label");
    model.passwordPlaceholder = quickCardText("client.pw_placeholder");
    model.passwordRevealed = in.isQuickPasswordRevealed;
    // The model holds a string_view, which stays valid because both names are literals.
    model.eyeSymbol = in.isQuickPasswordRevealed ? "eye.slash" : "eye";
    model.eyeHelp = quickCardText(in.isQuickPasswordRevealed ? "client.pw_hide_help" : "client.pw_show_help");
    // Without a followed session this is false, which leaves the buttons enabled and the first one
    // with its usual text.
    const bool connecting = in.followed && in.followed->phase.kind == RemoteSessionPhase::Kind::connecting;
    model.connectText = quickCardText(connecting ? "client.connecting" : "client.connect_pick_apps");
    model.desktopText = quickCardText("client.open_desktop");
    model.desktopHelp = quickCardText("client.open_desktop_help");
    model.buttonsEnabled = !connecting;
    if (in.followed) model.banner = presentBanner(*in.followed);
    model.autoSaveNote = quickCardText("client.auto_save_hint");
    return model;
}

}  // namespace quorvi::app
