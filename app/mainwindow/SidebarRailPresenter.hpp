// What the sidebar rail shows, from the store's counters, the device book's size, the updater's
// release and the selected tab: plain values, texts in the current language, colours by the name
// of the state they carry.
#pragma once

#include "app/store/SidebarTab.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

struct SidebarRailInputs {
    // The version as built, with or without its leading "v".
    std::string version{};
    // The last release check: none, or whether it found a newer release and its tag.
    bool releaseHasUpdate = false;
    std::string releaseTagName{};
    SidebarTab selectedTab = SidebarTab::remoteHome;
    std::int64_t deviceCount = 0;
    std::int64_t onlineDeviceCount = 0;
    std::int64_t connectedHostCount = 0;
    std::int64_t totalOpenRemoteWindows = 0;
    bool isHostRunning = false;
};

struct SidebarTabRow {
    SidebarTab tab{};
    std::string title{};
    // The symbol name SymbolIcon maps to an icon.
    std::string_view symbol{};
    bool selected = false;
    // A divider stands above this row.
    bool dividerBefore = false;
};

struct DevicesBadgeModel {
    std::string text{};
    // "grey" while nothing is online, else "green".
    std::string_view tone{};
    std::string tip{};
};

struct SidebarRailModel {
    std::string productName{};
    std::string versionText{};
    // The update notice's text while a newer release is known; otherwise the tagline is shown.
    std::optional<std::string> updatePill{};
    std::string tagline{};
    std::vector<SidebarTabRow> tabs{};
    // On the Devices row, only while the book holds devices.
    std::optional<DevicesBadgeModel> devicesBadge{};
    std::string_view hostDotTone{};  // "green" / "orange"
    std::string hostText{};
    std::string hostButtonText{};
    bool hostButtonProminent = false;
    std::string_view sessionDotTone{};  // "blue" / "grey"
    std::string sessionSummary{};
    // Shown only while a client session is connected.
    std::optional<std::string> disconnectAllText{};
};

// "v" in front of a version that does not begin with one.
std::string displayVersion(std::string_view version);
std::string_view sidebarTabSymbol(SidebarTab tab);

SidebarRailModel present(const SidebarRailInputs& inputs);

}  // namespace quorvi::app
