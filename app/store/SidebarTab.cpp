/*
 * Keeps each sidebar tab's raw string and title key in one table, read by index from a tab and by
 * search from a string.
 */
#include "app/store/SidebarTab.hpp"

#include "app/l10n/L10n.hpp"

namespace quorvi::app {
namespace {

struct TabRow {
    SidebarTab tab;
    std::string_view raw;
    std::string_view titleKey;
};

// Rows must stay in the order of the enum's values, because rowOf() uses the value as an index
// without checking the row's `tab`.
constexpr std::array<TabRow, 6> kRows{{
    {SidebarTab::remoteHome, "remote", "tab.remote_home"},
    {SidebarTab::deviceList, "devices", "tab.device_list"},
    {SidebarTab::linkDiagnostics, "diagnostics", "tab.link_diagnostics"},
    {SidebarTab::securityPermissions, "security", "tab.security_permissions"},
    {SidebarTab::networkLogs, "network", "tab.network_logs"},
    {SidebarTab::generalSettings, "settings", "tab.general_settings"},
}};

const TabRow& rowOf(SidebarTab tab) { return kRows[static_cast<std::size_t>(tab)]; }

}  // namespace

std::string_view sidebarTabRaw(SidebarTab tab) { return rowOf(tab).raw; }

// The match is exact and case-sensitive; "Remote" or an unknown string gives nothing.
std::optional<SidebarTab> sidebarTabFromRaw(std::string_view raw) {
    for (const TabRow& row : kRows)
        if (row.raw == raw) return row.tab;
    return std::nullopt;
}

std::string_view sidebarTabTitleKey(SidebarTab tab) { return rowOf(tab).titleKey; }

std::string_view sidebarTabTitle(SidebarTab tab) { return L10n::t(rowOf(tab).titleKey); }

}  // namespace quorvi::app
