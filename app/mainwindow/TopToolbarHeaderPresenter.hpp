// What the header above the page shows: the selected tab's title and subtitle, and the add-device
// button on the two tabs that list devices.
#pragma once

#include "app/store/SidebarTab.hpp"

#include <optional>
#include <string>

namespace quorvi::app {

struct TopToolbarHeaderInputs {
    SidebarTab selectedTab = SidebarTab::remoteHome;
};

struct TopToolbarHeaderModel {
    std::string title{};
    std::string subtitle{};
    std::optional<std::string> addDeviceText{};
};

TopToolbarHeaderModel present(const TopToolbarHeaderInputs& inputs);

}  // namespace quorvi::app
