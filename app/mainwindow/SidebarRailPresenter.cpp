/*
 * Turns the rail's counters and flags into the texts and tone names that the view copies to its
 * widgets. present() keeps no state: the same inputs give the same model until the language
 * changes. Parts that may be absent, such as the update notice and the badge, are optionals left
 * empty.
 */
#include "app/mainwindow/SidebarRailPresenter.hpp"

#include "app/l10n/L10n.hpp"

namespace quorvi::app {

// "1.4" becomes "v1.4", "v1.4" stays as it is, and an empty version gives just "v".
std::string displayVersion(std::string_view version) {
    std::string shown;
    shown.reserve(version.size() + 1);
    if (!version.starts_with('v')) shown.push_back('v');
    shown.append(version);
    return shown;
}

std::string_view sidebarTabSymbol(SidebarTab tab) {
    switch (tab) {
        case SidebarTab::remoteHome: return "desktopcomputer.and.arrow.down";
        case SidebarTab::deviceList: return "laptopcomputer.and.iphone";
        case SidebarTab::linkDiagnostics: return "waveform.path.ecg";
        case SidebarTab::securityPermissions: return "shield.lefthalf.filled";
        case SidebarTab::networkLogs: return "antenna.radiowaves.left.and.right";
        case SidebarTab::generalSettings: return "gearshape";
    }
    // Reached only by a value outside the enumerators above. With no default case in the switch, a
    // compiler can warn when a new tab has no symbol.
    return "gearshape";
}

SidebarRailModel present(const SidebarRailInputs& in) {
    SidebarRailModel model;
    model.productName = "Quorvi";
    model.versionText = displayVersion(in.version);
    if (in.releaseHasUpdate) model.updatePill = L10n::f("sidebar.new_version_pill", in.releaseTagName);
    model.tagline = std::string(L10n::t("brand.tagline"));
    for (const SidebarTab tab : kAllSidebarTabs)
        model.tabs.push_back(SidebarTabRow{.tab = tab,
                                           .title = std::string(sidebarTabTitle(tab)),
                                           .symbol = sidebarTabSymbol(tab),
                                           .selected = tab == in.selectedTab,
                                           .dividerBefore = tab == SidebarTab::securityPermissions});
    // With five devices the badge reads "2/5" while two are online and just "5" while none is. An
    // empty book gives no badge at all, and the tip carries all three counts.
    if (in.deviceCount > 0) {
        const bool anyOnline = in.onlineDeviceCount >= 1;
        model.devicesBadge = DevicesBadgeModel{
            .text = anyOnline ? std::to_string(in.onlineDeviceCount) + "/" + std::to_string(in.deviceCount)
                              : std::to_string(in.deviceCount),
            .tone = anyOnline ? "green" : "grey",
            .tip = L10n::f("sidebar.devices_badge_tip", in.onlineDeviceCount, in.deviceCount, in.connectedHostCount),
        };
    }
    model.hostDotTone = in.isHostRunning ? "green" : "orange";
    model.hostText = std::string(L10n::t(in.isHostRunning ? "sidebar.host_running" : "sidebar.host_stopped"));
    model.hostButtonText = std::string(L10n::t(in.isHostRunning ? "btn.turn_off" : "btn.turn_on"));
    // The button stands out only while the host is stopped, when it offers to turn it on.
    model.hostButtonProminent = !in.isHostRunning;
    model.sessionDotTone = in.connectedHostCount >= 1 ? "blue" : "grey";
    model.sessionSummary = L10n::f("sidebar.concurrent_summary", in.connectedHostCount, in.totalOpenRemoteWindows);
    // Left empty without a connected host, which is how the view knows to hide the button.
    if (in.connectedHostCount >= 1) model.disconnectAllText = std::string(L10n::t("sidebar.disconnect_all"));
    return model;
}

}  // namespace quorvi::app
