// What the panel of one active client session shows on the Remote Control page: the header (dot,
// alias, link badge, window count, the audio, mute-host, refresh, full-desktop and last buttons,
// each enabled by the phase) and the lower section (the connecting line, the syncing line or the
// strip of the host's applications). Plain values; texts in the current language.
#pragma once

#include "app/mainwindow/SessionSnapshot.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

struct SessionAppChip {
    std::size_t appIndex = 0;
    std::string name{};
    std::string bundleID{};
    // The session's composited icon for the bundle id; without one the generic "app.fill" symbol.
    bool hasCompositedIcon = false;
    std::string_view fallbackSymbol{};
};

struct SessionConnectingLine {
    std::string status{};
    // From the first whole second on.
    std::optional<std::string> elapsed{};
};

struct ActiveSessionQuickPanelModel {
    // "green" while connected, "orange" in every other phase.
    std::string_view dot{};
    std::string alias{};
    // Absent (no capsule at all) while the session has no badge.
    std::optional<std::string> badge{};
    std::string windows{};
    std::string audioText{};
    std::string_view audioSymbol{};
    std::string audioHelp{};
    bool audioEnabled = false;
    std::string muteHostText{};
    std::string muteHostHelp{};
    bool muteHostChecked = false;
    bool muteHostEnabled = false;
    std::string refreshText{};
    std::string fullDesktopText{};
    // Refresh and Full Desktop.
    bool actionsEnabled = false;
    std::string lastButton{};
    // Exactly one of the three sections.
    std::optional<SessionConnectingLine> connecting{};
    std::optional<std::string> syncing{};
    std::vector<SessionAppChip> chips{};
};

ActiveSessionQuickPanelModel present(const SessionSnapshot& session);

}  // namespace quorvi::app
