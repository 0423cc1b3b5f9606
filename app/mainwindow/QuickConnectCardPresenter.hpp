// What the quick-connect card of the Remote Control page shows: its texts, the saved-devices menu
// (and what choosing an item fills in), the state of the connect buttons and the step banner of
// the session it follows. Plain values; texts in the current language.
#pragma once

#include "app/devicebook/DeviceBookStoreApi.hpp"
#include "app/mainwindow/SessionSnapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

struct QuickConnectCardInputs {
    // The device book in the store's order.
    std::vector<ManagedRemoteDevice> devices{};
    bool isQuickPasswordRevealed = false;
    // The session the banner follows (the store's quick status session), if any.
    std::optional<SessionSnapshot> followed{};
};

// One item of the saved-devices menu and the two values choosing it fills in.
struct QuickConnectMenuItem {
    std::string deviceID{};
    std::string text{};
    std::string fillTarget{};
    std::string fillPassword{};
};

struct QuickConnectMenuModel {
    std::string label{};
    std::vector<QuickConnectMenuItem> items{};
};

// The connecting line: the title with the alias, the elapsed counter from the first whole second,
// the session's status text (wrapping) and Cancel.
struct QuickConnectConnectingLine {
    std::string title{};
    std::optional<std::string> elapsed{};
    std::string status{};
    std::string cancel{};
};

// The error line: the message as the session carries it, in red, and the close button.
struct QuickConnectErrorLine {
    std::string message{};
};

// Exactly one of the two, or neither (no banner at all) for an idle or connected session.
struct QuickConnectBannerModel {
    std::optional<QuickConnectConnectingLine> connecting{};
    std::optional<QuickConnectErrorLine> error{};
    bool empty() const { return !connecting && !error; }
};

struct QuickConnectCardModel {
    std::string title{};
    // Absent while the device book is empty.
    std::optional<QuickConnectMenuModel> menu{};
    std::string targetLabel{};
    std::string targetPlaceholder{};
    std::string passwordLabel{};
    std::string passwordPlaceholder{};
    bool passwordRevealed = false;
    std::string_view eyeSymbol{};
    std::string eyeHelp{};
    std::string connectText{};
    std::string desktopText{};
    std::string desktopHelp{};
    // Both buttons; off only while the followed session connects.
    bool buttonsEnabled = true;
    QuickConnectBannerModel banner{};
    std::string autoSaveNote{};
};

// What choosing a saved device puts into the target field: a device code grouped; a target on the
// default port, or holding a port of its own, as typed (without white space); a connection string
// likewise; any other target with ":" and its port.
std::string quickConnectFillTarget(std::string_view target, std::uint16_t port);

// The banner of a session: by its phase alone (the elapsed seconds are taken at the tick).
QuickConnectBannerModel presentBanner(const SessionSnapshot& session);

QuickConnectCardModel present(const QuickConnectCardInputs& inputs);

}  // namespace quorvi::app
