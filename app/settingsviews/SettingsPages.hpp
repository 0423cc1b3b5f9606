// The three settings tabs' pages for the main panel's page router.
#pragma once

#include "app/mainwindow/PageRouter.hpp"
#include "app/platform/UrlOpener.hpp"

#include <string>

namespace quorvi::app {

class AppLanguageManager;

struct SettingsPageServices {
    AppLanguageManager& languages;
    platform::UrlOpener& urlOpener;
    // The build's public source repository; empty: none.
    std::string sourceRepositoryURL;
};

// Adds the general, security and network pages; the services must outlive every page made.
void addSettingsPages(PageFactories& pages, const SettingsPageServices& services);

}  // namespace quorvi::app
