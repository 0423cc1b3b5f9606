// What the multi-host application drawer shows: which session is active, the chip of every
// connecting or connected session, the header's refresh button and chevron, and the active
// session's content (connecting, its application tiles, or the loading line). Plain values;
// texts in the current language.
#pragma once

#include "app/mainwindow/SessionSnapshot.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

struct DrawerSessionChip {
    std::string sessionID{};
    std::string alias{};
    // Absent while the session has no link badge.
    std::optional<std::string> badge{};
    // "green" while connected, "orange" otherwise.
    std::string_view dot{};
    bool active = false;
};

struct DrawerAppTile {
    std::size_t appIndex = 0;
    std::string id{};
    std::string name{};
    std::string bundleID{};
    std::string windows{};
    // The session's composited icon at 28 × 28; without one the "app.dashed" symbol.
    bool hasCompositedIcon = false;
    std::string open{};
};

enum class DrawerContentKind { none, connecting, apps, loading };

struct DrawerContent {
    DrawerContentKind kind = DrawerContentKind::none;
    // The connecting or loading line.
    std::string text{};
    std::vector<DrawerAppTile> tiles{};
};

struct MultiHostAppDrawerModel {
    std::string title{};
    std::string dragHelp{};
    std::optional<std::string> activeSessionID{};
    std::vector<DrawerSessionChip> chips{};
    std::optional<std::string> refreshApps{};
    // Absent without a toggle action.
    std::optional<std::string_view> chevronSymbol{};
    std::string chevronHelp{};
    bool showsDivider = false;
    DrawerContent content{};
};

struct MultiHostAppDrawerInputs {
    // The session under the store's selected session id, when there is one.
    std::optional<SessionSnapshot> selected{};
    // The store's connecting and connected sessions in their order.
    std::vector<SessionSnapshot> connected{};
    bool isCollapsed = false;
    bool hasToggle = true;
};

// The session shown: the selected one while it is connected or connecting, else the first of
// `connected`, else none. The selection itself is left as it is.
const SessionSnapshot* activeDrawerSession(const MultiHostAppDrawerInputs& in);
// What one session's grid shows.
DrawerContent drawerContent(const SessionSnapshot& session);

MultiHostAppDrawerModel present(const MultiHostAppDrawerInputs& in);

}  // namespace quorvi::app
