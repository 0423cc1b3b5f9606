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
#include "app/sharing/HostAppActions.hpp"
#include "app/sharing/HostAppLibraryCatalogApi.hpp"
#include "app/sharing/ListedApplications.hpp"
#include "app/sharing/LiveDockIconExtractor.hpp"
#include "app/sharing/WindowOwnerFilter.hpp"
#include "app/support/Clock.hpp"

#include <QCollator>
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
        const platform::Screens& screens;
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
        // Where a desktop entry's TryExec is looked for when it is a bare name.
        std::vector<std::string> searchPath;
        // The capture permission: without it no other process's windows are listed on their own.
        std::function<bool()> capturePermitted;
        // The icons the desktop shows for single windows: those of helper processes' windows listed
        // on their own under their titles.
        sharing::LiveDockIconExtractor::Sources liveIcons{};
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

    // How long a scan of the installed applications is used before the next list reads them anew.
    static constexpr Duration kInstalledRescanInterval = std::chrono::seconds(45);

private:
    struct CachedInstalledApp {
        std::string bundleID;
        std::string name;
        std::string englishName;
        std::string iconB64;
    };

    RemoteAppSummary fullDesktopEntry();
    void refreshInstalledCacheIfNeeded(const std::string& locale);
    // The cached icon of `bundleID`, else `rawIcon()` encoded (and kept when it encodes).
    std::string cachedIconB64(const std::string& bundleID, const std::function<std::optional<QImage>()>& rawIcon);
    std::optional<QImage> applicationIcon(const std::optional<std::string>& entryPath, std::uint32_t firstWindow);
    // Names in the UI language's order (the collator made once per language).
    const QCollator& collator(const std::string& language);

    Dependencies deps_;
    sharing::WindowOwnerFilter owners_;
    std::vector<std::int32_t> recentPIDs_;
    std::vector<CachedInstalledApp> installedCache_;
    std::optional<SteadyTime> lastInstalledScanAt_;
    std::map<std::string, std::string> iconCacheByBundleID_;
    // Icon names by desktop entry file, from the last read of the entries.
    std::map<std::string, std::string> entryIcons_;
    ListedApplications lastListed_;
    std::string collatorLanguage_;
    std::optional<QCollator> collator_;
};

// The icon a desktop entry's Icon names: an absolute path to an image, else a name in the icon
// themes (the current one, else hicolor) or the pixmaps folders; themes only with a GUI application.
std::optional<QImage> desktopEntryIcon(const std::string& icon);

// A window's live icon on this desktop: its own _NET_WM_ICON, else the icon of the desktop entry its
// owner runs as; its name that entry's name in `locale`.
sharing::LiveDockIconExtractor::Sources desktopLiveIconSources(platform::WindowServer& windows,
                                                               platform::Workspace& workspace, std::string locale);

}  // namespace quorvi::app
