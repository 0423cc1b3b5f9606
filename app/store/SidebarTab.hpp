// The sections of the main window's sidebar, in the order they are listed; the raw value is the
// section's id.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvi::app {

enum class SidebarTab { remoteHome, deviceList, linkDiagnostics, securityPermissions, networkLogs, generalSettings };

inline constexpr std::array kAllSidebarTabs{SidebarTab::remoteHome,          SidebarTab::deviceList,
                                            SidebarTab::linkDiagnostics,     SidebarTab::securityPermissions,
                                            SidebarTab::networkLogs,         SidebarTab::generalSettings};

std::string_view sidebarTabRaw(SidebarTab tab);
// Exact, case-sensitive match of a raw value.
std::optional<SidebarTab> sidebarTabFromRaw(std::string_view raw);
std::string_view sidebarTabTitleKey(SidebarTab tab);
// The title in the current interface language, read anew on each call.
std::string_view sidebarTabTitle(SidebarTab tab);

}  // namespace quorvi::app
