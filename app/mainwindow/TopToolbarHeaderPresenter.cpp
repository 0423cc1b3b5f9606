/*
 * Turns the selected tab into the header's texts, with the subtitle looked up under the tab's
 * title key plus ".sub".
 */
#include "app/mainwindow/TopToolbarHeaderPresenter.hpp"

#include "app/l10n/L10n.hpp"

namespace quorvi::app {

TopToolbarHeaderModel present(const TopToolbarHeaderInputs& in) {
    TopToolbarHeaderModel model;
    model.title = std::string(sidebarTabTitle(in.selectedTab));
    model.subtitle = std::string(L10n::t(std::string(sidebarTabTitleKey(in.selectedTab)) + ".sub"));
    // Left unset on other tabs, which makes the view hide the button.
    if (in.selectedTab == SidebarTab::remoteHome || in.selectedTab == SidebarTab::deviceList)
        model.addDeviceText = std::string(L10n::t("btn.add_device"));
    return model;
}

}  // namespace quorvi::app
