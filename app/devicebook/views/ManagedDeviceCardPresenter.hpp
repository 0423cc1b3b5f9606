// What one saved-device card shows: its frame, the identity row, the status row (the session's
// state or the device's presence, the saved-password tag, the notes) and the buttons that fit the
// session's phase. Plain values; texts in the current language.
#pragma once

#include "app/devicebook/DeviceBookStoreApi.hpp"
#include "app/mainwindow/SessionSnapshot.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

enum class DeviceCardBorder { faint, connected, selected };

enum class DeviceCardStatusKind { connected, connecting, error, presence };

struct DeviceCardStatus {
    DeviceCardStatusKind kind = DeviceCardStatusKind::presence;
    std::string text{};
    // The dot's tone ("green", "grey"); none for the connecting and error rows.
    std::optional<std::string_view> dot{};
    // "green", "orange", "red" or "secondary".
    std::string_view tone{};
    // The whole text as tooltip for the connecting and error rows.
    std::optional<std::string> tooltip{};
    // "(12s)" from the first whole second of connecting on.
    std::optional<std::string> elapsed{};
};

enum class DeviceCardAction { connectApps, connectDesktop, selectSession, disconnect, diagnose, edit };

struct DeviceCardButton {
    DeviceCardAction action{};
    // Empty for the link-check button, which shows its symbol alone.
    std::string text{};
    std::string_view symbol{};
    std::string help{};
    bool prominent = false;
    bool destructive = false;
    // Takes the width left over in the row.
    bool stretch = false;
};

struct DeviceCardMenu {
    std::string accessibleName{};
    std::string diagnose{};
    std::string edit{};
    std::string copyAddress{};
    std::string remove{};
};

struct ManagedDeviceCardModel {
    DeviceCardBorder border = DeviceCardBorder::faint;
    // The session is connected: the icon tile turns green.
    bool connected = false;
    std::string alias{};
    std::string group{};
    std::string formattedTarget{};
    bool favorite = false;
    std::string_view starSymbol{};
    std::string starName{};
    DeviceCardStatus status{};
    std::optional<std::string> savedPasswordTag{};
    std::optional<std::string> notes{};
    std::vector<DeviceCardButton> buttons{};
    DeviceCardMenu menu{};
    // The card redraws once a second only while this holds.
    bool ticking = false;
};

struct ManagedDeviceCardInputs {
    ManagedRemoteDevice device{};
    std::optional<SessionSnapshot> session{};
    DeviceOnlineState onlineState = DeviceOnlineState::offline;
    bool isSelectedSession = false;
};

ManagedDeviceCardModel present(const ManagedDeviceCardInputs& in);

}  // namespace quorvi::app
