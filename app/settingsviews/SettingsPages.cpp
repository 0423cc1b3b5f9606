/*
 * Registers one factory for each of three sidebar tabs; a page is built only when its factory is
 * called, with the parent and state passed at that moment.
 */
#include "app/settingsviews/SettingsPages.hpp"

#include "app/settingsviews/GeneralSettingsView.hpp"
#include "app/settingsviews/NetworkAndLogsView.hpp"
#include "app/settingsviews/SecurityAndPermissionsView.hpp"

namespace quorvi::app {

void addSettingsPages(PageFactories& pages, const SettingsPageServices& services) {
    // Each lambda copies `services`: the struct itself may be temporary, but its reference members
    // still point at the caller's objects.
    pages[SidebarTab::generalSettings] = [services](const PageContext& context, QWidget* parent) -> QWidget* {
        return new GeneralSettingsView(context.state, services.languages, parent);
    };
    pages[SidebarTab::securityPermissions] = [services](const PageContext& context, QWidget* parent) -> QWidget* {
        return new SecurityAndPermissionsView(context.state, services.languages, parent);
    };
    pages[SidebarTab::networkLogs] = [services](const PageContext& context, QWidget* parent) -> QWidget* {
        return new NetworkAndLogsView(context.state, services.languages,
                                      NetworkPageServices{services.urlOpener, services.sourceRepositoryURL}, parent);
    };
}

}  // namespace quorvi::app
