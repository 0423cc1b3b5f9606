// What the host card of the Remote Control page shows, from the store's host values: the pill,
// the border, the device code, the password (masked or in a field), the change menu, the controls
// row and the last row (the status line, or the orange permission warning). Plain values; texts
// in the current language; colours by the name of the state they carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvi::app {

struct HostCardInputs {
    bool isHostRunning = false;
    bool hasAllHostPermissions = false;
    std::string hostPIN{};
    bool isHostPasswordRevealed = false;
    std::string myFormattedDeviceCode{};
    std::string coordStatusText{};
    std::string hostLinkBadge{};
    std::string missingHostPermissionSummary{};
};

struct HostPillModel {
    std::string text{};
    // "green" while hosting (a dot before the text), else "accent" (the power symbol).
    std::string_view tone{};
    std::string_view symbol{};
};

struct HostPasswordModel {
    bool revealed = false;
    // Revealed: the password itself, for a field bound to it; masked: one "•" a character, six
    // at least.
    std::string text{};
    // The revealed field takes typing only while hosting is off.
    bool editable = true;
    std::string placeholder{};
    std::string_view toggleSymbol{};
    std::string toggleHelp{};
};

struct HostChangeMenuModel {
    std::string help{};
    std::string sixDigits{};
    std::string strong{};
};

// The controls while hosting.
struct HostRunningControls {
    std::string copyCodePin{};
    std::string ticket{};
    std::string ticketHelp{};
    std::string stop{};
    std::string stopHelp{};
};

// The controls while hosting is off.
struct HostIdleControls {
    std::string start{};
    std::string copyInvite{};
    std::string copyInviteHelp{};
};

struct HostStatusRow {
    std::string_view symbol{};
    std::string_view symbolTone{};  // "green" / "secondary"
    std::string text{};
    // "· " and the client's link, in blue; absent while no client is connected.
    std::optional<std::string> badge{};
};

struct HostPermissionWarning {
    std::string text{};
    // The guide opens with a host start waiting for the permissions (only while hosting is off).
    bool startHostWhenReady = false;
};

struct HostCardModel {
    std::string title{};
    HostPillModel pill{};
    // "green" while hosting, else "neutral".
    std::string_view border{};
    std::string codeLabel{};
    std::string code{};
    std::string copyCodeHelp{};
    // The copies need a real code: off while the identity has not been read.
    bool copiesEnabled = false;
    std::string pinLabel{};
    HostPasswordModel password{};
    std::optional<HostChangeMenuModel> changeMenu{};
    std::optional<HostRunningControls> running{};
    std::optional<HostIdleControls> idle{};
    // Exactly one of the two.
    std::optional<HostStatusRow> status{};
    std::optional<HostPermissionWarning> warning{};
};

// The mask of a password: "•" repeated by its characters (UTF-8 code points), six at least.
std::string passwordMask(std::string_view password);

HostCardModel present(const HostCardInputs& inputs);

}  // namespace quorvi::app
