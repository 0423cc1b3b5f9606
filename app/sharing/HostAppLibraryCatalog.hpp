// The host's applications as a client sees them: the whole desktop, the running applications with
// their windows, icons, names and recent-use order, the windows of other processes the host could
// capture, and on request the installed applications. The actions a client takes on a listed
// application are carried out by the `HostAppActions` given at construction. Main thread only.
#pragma once

#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/platform/ProcessTable.hpp"
#include "app/platform/Screens.hpp"
#include "app/platform/WindowServer.hpp"
#include "app/platform/Workspace.hpp"
#include "app/sharing/AXWindowLookup.hpp"
#include "app/sharing/HostAppActions.hpp"
#include "app/sharing/HostAppLibraryCatalogApi.hpp"
#include "app/sharing/ListedApplications.hpp"
#include "app/sharing/WindowOwnerFilter.hpp"
#include "app/support/Clock.hpp"

#include <QImage>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {

class HostAppLibraryCatalog final : public HostAppLibraryCatalogApi {
public:
    // Every service must outlive the catalog and be used on the main thread only.
    struct Dependencies {
        platform::WindowServer& windows;
        platform::Workspace& workspace;
        platform::ProcessTable& processes;
        platform::Screens& screens;
        sharing::AXWindowLookup& accessibility;
        // Which window owners may be shown (the sharing manager's filter).
        sharing::WindowOwnerFilter& owners;
        MobileViewportCoordinatorApi& viewport;
        HostAppActions& actions;
        const SteadyClock& clock;
        std::function<bool()> accessibilityTrusted;
        // The UI language's code ("de", "zh-Hans").
        std::function<std::string()> uiLanguage;
        // This host's name, shown in the full desktop's entry.
        std::string hostName;
        // The full desktop's picture; none gives it an empty icon.
        std::optional<QImage> desktopImage;
        std::int32_t selfPID = 0;
        // This program's desktop-file id.
        std::string selfBundleID = "quorvi";
    };

    explicit HostAppLibraryCatalog(Dependencies deps);

    std::vector<RemoteAppSummary> buildAppList(bool includeInstalled, std::uint32_t virtualDisplayID) override;
    void openNewWindow(const std::string& bundleID, std::int32_t pid) override;
    void closeWindowSafely(std::uint32_t windowID, std::int32_t fallbackPID) override;
    void quitApplication(const std::string& bundleID, std::int32_t pid, bool force) override;

    // The process became the active application: it goes to the front of the recent-use order.
    void recordActivated(std::int32_t pid);
    // Most recent first, at most 128.
    const std::vector<std::int32_t>& recentPIDs() const { return recentPIDs_; }
    // What the last list showed.
    const ListedApplications& lastListed() const { return lastListed_; }

private:
    RemoteAppSummary fullDesktopEntry();

    Dependencies deps_;
    std::vector<std::int32_t> recentPIDs_;
    std::map<std::string, std::string> iconCacheByBundleID_;
    ListedApplications lastListed_;
};

}  // namespace quorvi::app
