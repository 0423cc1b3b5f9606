/*
 * Builds the list of applications a client is shown, with their windows, icons and flags, and
 * passes the client's actions on. One window snapshot feeds a build: regular running applications
 * come first, then the capturable windows of other processes, then, on request, installed
 * applications that are not running. The first two kinds are sorted together behind a full-desktop
 * entry. Each build also records the listed processes and windows, the kind of record the X11
 * actions check requests against. Icons, the installed list, the collator and the order of
 * recently activated processes are kept between builds.
 */
#include "app/sharing/HostAppLibraryCatalog.hpp"

#include "app/l10n/L10n.hpp"
#include "app/platform/WindowLayer.hpp"
#include "app/services/IconCompositor.hpp"
#include "app/sharing/AXWindowLookup.hpp"
#include "app/sharing/CGSWindowSpaceInspector.hpp"
#include "app/sharing/WindowCatalog.hpp"
#include "app/support/Trim.hpp"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QLocale>
#include <QPixmap>
#include <QStandardPaths>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <set>
#include <tuple>
#include <utility>

namespace quorvi::app {

namespace {

constexpr std::size_t kRecentLimit = 128;
constexpr const char* kFullDesktopKey = "__quorvi_full_desktop__";
constexpr double kIconPixels = 128;
constexpr double kListMinWidth = 100, kListMinHeight = 80;
constexpr int kNoPosition = INT_MAX;
constexpr int kGroupWithoutPosition = 9999;
constexpr const char* kProxyPrefix = "quorvi-proxy-";
// Applications that are never quit: the desktop's own and the full desktop.
constexpr std::array<const char*, 2> kNeverQuit = {"com.apple.finder", kFullDesktopKey};

bool neverQuit(const std::string& bundleID) {
    return std::any_of(kNeverQuit.begin(), kNeverQuit.end(), [&](const char* id) { return bundleID == id; });
}

// The right and bottom edges are excluded, so a point on the border of two adjoining screens
// belongs to one only: with screens starting at 0 and 1920, each 1920 wide, x = 1920 lies in the
// second.
bool containsPoint(const platform::Rect& r, double x, double y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

bool containsIgnoringCase(const std::string& text, const char* part) {
    return QString::fromStdString(text).contains(QLatin1String(part), Qt::CaseInsensitive);
}

// An executable file: the path itself when it has a '/', else the first in `folders`.
bool executableFound(const std::string& name, const std::vector<std::string>& folders) {
    // An entry without a TryExec value sets no condition, so it passes.
    if (name.empty()) return true;
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    for (const auto& folder : folders) {
        const std::string path = folder + "/" + name;
        // Folders usually carry the execute permission too, so access() alone would accept a
        // directory of that name.
        if (::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path)) return true;
    }
    return false;
}

// A list entry with its sort keys: group 0 holds recently activated applications, 1 those placed
// by an on-screen window or by the capturable pass, 2 the rest; rank orders within a group. pids
// holds the processes behind the entry, for the record of what was listed.
struct Candidate {
    RemoteAppSummary summary;
    int group = 0;
    int rank = 0;
    std::vector<std::int32_t> pids;
};

}  // namespace

// An absolute path is read as a file and nothing else is tried if that fails. Any other name goes
// through the icon theme first and then the pixmaps folders.
std::optional<QImage> desktopEntryIcon(const std::string& icon) {
    if (icon.empty()) return std::nullopt;
    const QString name = QString::fromStdString(icon);
    if (name.startsWith('/')) {
        QImageReader reader(name);
        QImage image = reader.read();
        if (image.isNull()) return std::nullopt;
        return image;
    }
    // Themes are read through the GUI application (there is none in a plain command-line tool).
    if (!QGuiApplication::instance()) return std::nullopt;
    // Runs once per process. It stands after the application check so that an early call without a
    // GUI application does not use up that single run.
    static const bool themesSet = [] {
        // The icon folders of the data folders, whatever the platform's theme knows of them.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = folder + QStringLiteral("/icons");
            if (!paths.contains(icons)) paths.append(icons);
        }
        QIcon::setThemeSearchPaths(paths);
        // hicolor is the fallback theme of the icon theme standard, used here when the platform
        // names no theme.
        if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("hicolor"));
        return true;
    }();
    (void)themesSet;
    const QIcon themed = QIcon::fromTheme(name);
    if (!themed.isNull()) {
        const QPixmap pixmap = themed.pixmap(QSize(static_cast<int>(kIconPixels), static_cast<int>(kIconPixels)));
        if (!pixmap.isNull()) return pixmap.toImage();
    }
    // Entries may name a file of the pixmaps folders.
    for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("pixmaps"),
                                                           QStandardPaths::LocateDirectory))
        for (const char* ext : {".png", ".svg", ".xpm"}) {
            // The extension is appended to the name as given, so "foo" is tried as foo.png,
            // foo.svg and foo.xpm in each folder. A file that does not decode lets the search go
            // on.
            const QString path = folder + '/' + name + QLatin1String(ext);
            if (!QFileInfo::exists(path)) continue;
            QImage image = QImageReader(path).read();
            if (!image.isNull()) return image;
        }
    return std::nullopt;
}

// The returned functions hold references to windows and workspace, so both must outlive them; the
// locale is copied.
sharing::LiveDockIconExtractor::Sources desktopLiveIconSources(platform::WindowServer& windows,
                                                               platform::Workspace& workspace, std::string locale) {
    return {
        .windowIcon = [&windows](std::uint32_t windowID) { return windows.windowIcon(windowID); },
        .ownerIcon = [&windows, &workspace, locale](std::int32_t pid) -> std::optional<QImage> {
            // The same entries serve for matching the process and for finding its icon, so the
            // path comparison below works on one consistent set.
            const auto entries = workspace.desktopEntries();
            for (const auto& app : platform::runningApplications(windows.snapshot(), entries, locale)) {
                if (app.pid != pid || !app.entryPath) continue;
                for (const auto& entry : entries)
                    if (entry.path == *app.entryPath) return desktopEntryIcon(entry.icon);
                return std::nullopt;
            }
            return std::nullopt;
        },
        .entryName = sharing::LiveDockIconExtractor::entryNames(windows, workspace, locale),
    };
}

HostAppLibraryCatalog::HostAppLibraryCatalog(Dependencies deps)
    : deps_(std::move(deps)), owners_(deps_.processes, deps_.selfPID) {}

// Moves the process to the front: with [7, 3, 9], activating 9 gives [9, 7, 3]. Erasing first
// keeps each pid in the list once, and past 128 the longest unused one drops off.
void HostAppLibraryCatalog::recordActivated(std::int32_t pid) {
    if (pid <= 0) return;
    std::erase(recentPIDs_, pid);
    recentPIDs_.insert(recentPIDs_.begin(), pid);
    if (recentPIDs_.size() > kRecentLimit) recentPIDs_.resize(kRecentLimit);
}

// rawIcon runs only when nothing is cached. An icon that fails to encode is not stored, so the
// next build tries again, and an empty id is not stored because unrelated applications would then
// share one icon.
std::string HostAppLibraryCatalog::cachedIconB64(const std::string& bundleID,
                                                 const std::function<std::optional<QImage>()>& rawIcon) {
    if (const auto it = iconCacheByBundleID_.find(bundleID); it != iconCacheByBundleID_.end() && !it->second.empty())
        return it->second;
    std::string encoded = IconCompositor::encodeIconToBase64PNG(rawIcon(), kIconPixels);
    if (!encoded.empty() && !bundleID.empty()) iconCacheByBundleID_[bundleID] = encoded;
    return encoded;
}

// Relies on entryIcons_, which buildAppList() refills before its first use. Without a usable entry
// icon it falls back to the icon of the first window, and 0 means there is no window.
std::optional<QImage> HostAppLibraryCatalog::applicationIcon(const std::optional<std::string>& entryPath,
                                                             std::uint32_t firstWindow) {
    if (entryPath)
        if (const auto it = entryIcons_.find(*entryPath); it != entryIcons_.end())
            if (auto image = desktopEntryIcon(it->second)) return image;
    if (firstWindow != 0) return deps_.windows.windowIcon(firstWindow);
    return std::nullopt;
}

// Rebuilt only when the language changes. The returned reference points into collator_, so a call
// with another language ends its use. Numeric mode sorts "App 2" before "App 10".
const QCollator& HostAppLibraryCatalog::collator(const std::string& language) {
    if (!collator_ || collatorLanguage_ != language) {
        collator_.emplace(QLocale(QString::fromStdString(language)));
        collator_->setNumericMode(true);
        collator_->setCaseSensitivity(Qt::CaseInsensitive);
        collatorLanguage_ = language;
    }
    return *collator_;
}

RemoteAppSummary HostAppLibraryCatalog::fullDesktopEntry() {
    RemoteAppSummary entry;
    entry.bundle_id = kFullDesktopKey;
    entry.name = L10n::f("device.full_desktop_name", deps_.hostName.empty() ? std::string("Linux") : deps_.hostName);
    entry.window_count = 1;
    // Cached under the full-desktop key like any application's icon, so the image is encoded only
    // once if that succeeds.
    entry.icon_png_b64 = cachedIconB64(kFullDesktopKey, [this] { return deps_.desktopImage; });
    entry.english_name = "Full Desktop";
    entry.cannot_quit = true;
    return entry;
}

void HostAppLibraryCatalog::refreshInstalledCacheIfNeeded(const std::string& locale) {
    const SteadyTime now = deps_.clock.now();
    // An empty cache is scanned again at every call; the interval holds back only a scan that
    // would replace a filled one.
    if (!installedCache_.empty() && lastInstalledScanAt_ && now - *lastInstalledScanAt_ < kInstalledRescanInterval)
        return;
    lastInstalledScanAt_ = now;
    std::vector<CachedInstalledApp> fresh;
    // Starting with our own id lets the one insert test below drop both our entry and repeated
    // ids.
    std::set<std::string> seen{deps_.selfBundleID};
    for (const platform::DesktopEntry& e : deps_.workspace.desktopEntries()) {
        // The insert comes last in the chain, so a hidden entry does not claim its id and a later
        // visible one with the same id can still be listed. Among visible duplicates the first
        // wins.
        if (e.noDisplay || e.id.empty() || e.id.starts_with(kProxyPrefix) || !seen.insert(e.id).second) continue;
        if (!executableFound(e.tryExec, deps_.searchPath)) continue;
        CachedInstalledApp app;
        app.bundleID = e.id;
        app.englishName = e.name;
        app.name = platform::localisedName(e.localisedNames, locale).value_or(e.name);
        app.iconB64 = cachedIconB64(e.id, [&e] { return desktopEntryIcon(e.icon); });
        fresh.push_back(std::move(app));
    }
    const QCollator& order = collator(deps_.uiLanguage ? deps_.uiLanguage() : std::string("en"));
    std::stable_sort(fresh.begin(), fresh.end(), [&](const CachedInstalledApp& a, const CachedInstalledApp& b) {
        return order.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    // Replaced only once the new list is complete and sorted.
    installedCache_ = std::move(fresh);
}

// Besides returning the list, a build replaces lastListed_ and entryIcons_ and may fill the icon
// cache. The order of the steps matters: runningSet grows through the first two passes so that no
// application appears again in a later one.
std::vector<RemoteAppSummary> HostAppLibraryCatalog::buildAppList(bool includeInstalled, std::uint32_t virtualDisplayID) {
    const std::string language = deps_.uiLanguage ? deps_.uiLanguage() : std::string("en");
    const std::string locale = platform::desktopLocale(language);
    const std::int32_t self = deps_.selfPID;
    const std::string& selfBundle = deps_.selfBundleID;

    // One window list: of owners this user may be shown (not us, our proxies or other users).
    owners_.forget();
    std::vector<platform::WindowInfo> all = deps_.windows.snapshot();
    std::erase_if(all, [&](const platform::WindowInfo& w) { return !owners_.admits(w.pid); });
    // Gathered before the desktop windows are dropped below, since their owners must still be
    // marked as not to be quit.
    std::set<std::int32_t> desktopOwners;
    for (const auto& w : all)
        if (w.type == platform::WindowType::desktop && w.pid) desktopOwners.insert(*w.pid);
    std::vector<platform::WindowInfo> windows;
    windows.reserve(all.size());
    for (auto& w : all)
        if (w.type != platform::WindowType::desktop) windows.push_back(std::move(w));

    // Numbers the viewable windows in snapshot order. Those without an id still use up a number:
    // ids 5, 0, 8 give 5 the position 0 and 8 the position 2.
    std::map<std::uint32_t, int> onScreenOrder;
    {
        int index = 0;
        for (const auto& w : windows) {
            if (!w.viewable) continue;
            if (w.id != 0) onScreenOrder.emplace(w.id, index);
            ++index;
        }
    }
    std::map<std::uint32_t, std::string> titles;
    std::map<std::int32_t, std::vector<std::uint32_t>> windowsByProcess;
    for (const auto& w : windows) {
        if (w.layer != platform::kNormalLayer || w.id == 0 || !w.pid || *w.pid <= 0 || *w.pid == self) continue;
        // Written as negated comparisons so that a NaN size is rejected too. A window of exactly
        // 100 x 80 is kept.
        if (!(w.bounds.width >= kListMinWidth) || !(w.bounds.height >= kListMinHeight)) continue;
        if (!w.title.empty()) titles[w.id] = w.title;
        windowsByProcess[*w.pid].push_back(w.id);
    }

    const std::optional<platform::DesktopState> desktops = deps_.windows.desktops();
    const auto spaces = desktops ? std::optional(sharing::CGSWindowSpaceInspector::snapshotOf(*desktops)) : std::nullopt;
    const std::vector<platform::ScreenInfo> screens = deps_.screens.activeScreens();
    // The main screen is the first one flagged as main, or simply the first screen when none is.
    // The virtual bounds stay empty unless the caller named a display that is active and has a
    // width.
    std::optional<platform::Rect> mainBounds, virtualBounds;
    for (const auto& s : screens) {
        if (s.main && !mainBounds) mainBounds = platform::Rect{s.x, s.y, s.width, s.height};
        if (virtualDisplayID != 0 && s.id == virtualDisplayID && s.width > 0)
            virtualBounds = platform::Rect{s.x, s.y, s.width, s.height};
    }
    if (!mainBounds && !screens.empty())
        mainBounds = platform::Rect{screens.front().x, screens.front().y, screens.front().width, screens.front().height};
    // Without a callback this is false, so windows come only from the fallback by process below;
    // the capture permission further down is the reverse, and counts as given when its callback is
    // absent.
    const bool trusted = deps_.accessibilityTrusted && deps_.accessibilityTrusted();

    // The first match wins: minimised, full screen, on another desktop, then the screen that holds
    // the window's centre. On a main screen 1920 wide, a window at x = 1800 and 400 wide has its
    // centre at 2000 and counts as outside. The virtual display is tested first because its
    // windows usually lie outside the main screen as well.
    const auto locationHint = [&](const platform::WindowInfo& w) -> std::string {
        if (w.minimised) return "已最小化";
        if (w.fullScreen) return "全屏";
        if (spaces && desktops) {
            // A window for which no desktop is known goes on to the screen tests instead of being
            // reported as elsewhere.
            const auto ids = sharing::CGSWindowSpaceInspector::spaceIDsOf(w, *desktops);
            if (!ids.empty() && std::none_of(ids.begin(), ids.end(),
                                             [&](std::uint64_t id) { return spaces->currentSpaceIDs.contains(id); }))
                return "其他桌面";
        }
        const double cx = w.bounds.x + w.bounds.width / 2, cy = w.bounds.y + w.bounds.height / 2;
        if (virtualBounds && containsPoint(*virtualBounds, cx, cy)) return "虚拟屏";
        if (mainBounds && !containsPoint(*mainBounds, cx, cy)) return "外接屏";
        return "";
    };

    // Fill the entry cache of icon names for this list.
    const std::vector<platform::DesktopEntry> entries = deps_.workspace.desktopEntries();
    entryIcons_.clear();
    for (const auto& e : entries) entryIcons_[e.path] = e.icon;

    const std::vector<platform::RunningApplication> running = platform::runningApplications(windows, entries, locale);
    std::set<std::string> runningSet;
    std::vector<Candidate> candidates;
    const auto& zoomSpec = deps_.viewport.activeSpec();
    const std::string deviceKind = zoomSpec ? zoomSpec->deviceKind : std::string("phone");
    const MobileZoomBook& zoomBook = deps_.viewport.zoomBook();
    for (const auto& app : running) {
        // Processes skipped here for not being regular do not enter runningSet, so their windows
        // can still be listed by the capturable pass.
        if (app.pid < 1 || app.pid == self || !app.regular || app.bundleId.empty() || app.bundleId == selfBundle) continue;
        runningSet.insert(app.bundleId);
        Candidate c;
        RemoteAppSummary& s = c.summary;
        s.bundle_id = app.bundleId;
        s.name = app.name.empty() ? app.bundleId : app.name;
        s.english_name = app.englishName.empty() ? s.name : app.englishName;
        // Shared by both window passes, so that an application lists each window id once.
        std::set<std::uint32_t> taken;
        // A title that is blank after trimming is replaced by the application's name, so no window
        // here is listed with an empty title unless that name is blank.
        const auto titled = [&](std::string title) {
            title = std::string(trimmedText(title));
            return title.empty() ? s.name : title;
        };
        if (trusted)
            for (const auto& w : windows) {
                // w.pid is optional: a window without an owner compares unequal and is skipped.
                if (!w.managed || w.pid != app.pid || !sharing::AXWindowLookup::isStandardOrDialogWindow(w)) continue;
                if (w.id == 0 || !taken.insert(w.id).second) continue;
                RemoteAppWindowBrief b;
                b.window_id = w.id;
                b.is_minimized = w.minimised;
                b.is_fullscreen = w.fullScreen;
                const auto mapped = titles.find(w.id);
                b.title = titled(!w.title.empty() ? w.title : mapped != titles.end() ? mapped->second : std::string());
                b.location_hint = locationHint(w);
                s.windows.push_back(std::move(b));
            }
        // Used only when the first pass gave no window. It takes just the windows on screen and
        // leaves the minimised, full-screen and location fields at their defaults.
        if (s.windows.empty())
            if (const auto own = windowsByProcess.find(app.pid); own != windowsByProcess.end())
                for (std::uint32_t id : own->second) {
                    if (!onScreenOrder.contains(id) || !taken.insert(id).second) continue;
                    RemoteAppWindowBrief b;
                    b.window_id = id;
                    const auto mapped = titles.find(id);
                    b.title = titled(mapped != titles.end() ? mapped->second : std::string());
                    s.windows.push_back(std::move(b));
                }
        const auto position = [&](std::uint32_t id) {
            const auto it = onScreenOrder.find(id);
            return it == onScreenOrder.end() ? kNoPosition : it->second;
        };
        // Windows that are not on screen have the position INT_MAX and so come last, ordered by
        // id.
        std::stable_sort(s.windows.begin(), s.windows.end(), [&](const auto& a, const auto& b) {
            return std::pair(position(a.window_id), a.window_id) < std::pair(position(b.window_id), b.window_id);
        });
        // Recent use beats stacking: a process third in recentPIDs_ gets group 0 and rank 2, ahead
        // of every application that was not recently activated.
        if (const auto recent = std::find(recentPIDs_.begin(), recentPIDs_.end(), app.pid); recent != recentPIDs_.end()) {
            c.group = 0;
            c.rank = static_cast<int>(recent - recentPIDs_.begin());
        } else if (!s.windows.empty() && position(s.windows.front().window_id) != kNoPosition) {
            // After the sort above the front window has the lowest position, so testing it alone
            // tells whether any window is on screen.
            c.group = 1;
            c.rank = position(s.windows.front().window_id);
        } else {
            c.group = 2;
            c.rank = kNoPosition;
        }
        s.zoom_steps = zoomBook.targetSteps(s.bundle_id, deviceKind);
        s.is_zoomable = MobileZoomBook::supportedBundleIDs().contains(s.bundle_id);
        const std::uint32_t firstWindow = app.windows.empty() ? 0 : app.windows.front();
        s.icon_png_b64 = cachedIconB64(s.bundle_id, [&] { return applicationIcon(app.entryPath, firstWindow); });
        // The process that draws the desktop is protected whatever its application id is.
        s.cannot_quit = neverQuit(s.bundle_id) || desktopOwners.contains(app.pid);
        s.window_count = static_cast<std::uint32_t>(s.windows.size());
        s.pid = static_cast<std::uint32_t>(app.pid);
        c.pids = {app.pid};
        candidates.push_back(std::move(c));
    }

    // The capturable windows of every other process, grouped by the id their process goes by.
    if (!deps_.capturePermitted || deps_.capturePermitted()) {
        // The groups below keep pointers into this vector, so it must not change while they are in
        // use.
        const auto capturable = sharing::capturableWindows(windows, running, self);
        std::vector<std::string> groupOrder;
        std::map<std::string, std::vector<const sharing::ShareableWindowItem*>> groups;
        for (const auto& item : capturable) {
            if (runningSet.contains(item.bundleID) || item.bundleID == selfBundle) continue;
            auto& group = groups[item.bundleID];
            // The map would sort the groups by id; groupOrder keeps the order in which they first
            // appeared.
            if (group.empty()) groupOrder.push_back(item.bundleID);
            group.push_back(&item);
        }
        for (const std::string& bundle : groupOrder) {
            const auto& group = groups[bundle];
            const sharing::ShareableWindowItem& first = *group.front();
            // Keeps the installed pass below from listing this application a second time.
            runningSet.insert(bundle);
            Candidate c;
            RemoteAppSummary& s = c.summary;
            s.bundle_id = bundle;
            s.pid = first.pid > 0 ? static_cast<std::uint32_t>(first.pid) : 0;
            const platform::RunningApplication* owner = nullptr;
            for (const auto& app : running)
                if (app.pid == first.pid) owner = &app;
            const bool namedByTitle = containsIgnoringCase(bundle, "AppEx") && !first.title.empty();
            if (namedByTitle) {
                // A helper's window stands for itself: the icon the desktop shows for it.
                sharing::HelperIconRequest request;
                request.windowID = first.windowID;
                request.pid = first.pid;
                // Asked for by window and not put into the cache by application id, since windows
                // of the same helper may show different icons.
                const auto live = sharing::LiveDockIconExtractor::captureBatch({request}, deps_.liveIcons);
                if (const auto it = live.find(first.windowID); it != live.end() && it->second.iconB64)
                    s.icon_png_b64 = *it->second.iconB64;
            }
            // Reached for ordinary groups and for helpers without a live icon. The cache is keyed
            // by application, and a process missing from the running list gets no icon from here.
            if (!s.icon_png_b64 || s.icon_png_b64->empty())
                s.icon_png_b64 = cachedIconB64(bundle, [&]() -> std::optional<QImage> {
                    if (!owner) return std::nullopt;
                    return applicationIcon(owner->entryPath, owner->windows.empty() ? 0 : owner->windows.front());
                });
            s.name = namedByTitle ? first.title : first.appName;
            for (const auto* item : group) {
                RemoteAppWindowBrief b;
                b.window_id = item->windowID;
                b.title = item->title;
                s.windows.push_back(std::move(b));
                // A group may span several processes; each is kept once, so that the record below
                // covers all of them.
                if (std::find(c.pids.begin(), c.pids.end(), item->pid) == c.pids.end()) c.pids.push_back(item->pid);
            }
            s.english_name = first.appName;
            s.window_count = static_cast<std::uint32_t>(s.windows.size());
            const auto position = onScreenOrder.find(first.windowID);
            c.group = 1;
            // A group whose first window is not on screen gets 9999, which puts it behind group 1
            // entries of lower rank but still ahead of all of group 2.
            c.rank = position == onScreenOrder.end() ? kGroupWithoutPosition : position->second;
            candidates.push_back(std::move(c));
        }
    }

    const QCollator& order = collator(language);
    // Group decides first, then rank, then the name in the user's language. Group 0 rank 5 thus
    // precedes group 1 rank 0, and names matter only for equal ranks, as throughout group 2.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if (a.group != b.group) return a.group < b.group;
        if (a.rank != b.rank) return a.rank < b.rank;
        return order.compare(QString::fromStdString(a.summary.name), QString::fromStdString(b.summary.name)) < 0;
    });

    std::vector<RemoteAppSummary> out;
    out.reserve(candidates.size() + 1);
    // Added outside the candidates, so the full desktop gets no recency rank here and no place in
    // the record of listed processes.
    out.push_back(fullDesktopEntry());
    ListedApplications listed;
    std::uint32_t rank = 0;
    for (Candidate& c : candidates) {
        c.summary.mru_rank = ++rank;
        ListedApplication entry;
        entry.bundleID = c.summary.bundle_id;
        // The start time tells this process from a later one with the same pid. A process whose
        // start time cannot be read is left out of the record although its entry is still shown,
        // and the X11 quit action then refuses it.
        for (std::int32_t pid : c.pids)
            if (const auto ticks = deps_.processes.startTicks(pid)) entry.processes.push_back({pid, *ticks});
        // The window ids must be copied before the summary is moved into the result below.
        for (const auto& w : c.summary.windows) entry.windows.push_back(w.window_id);
        listed.applications.push_back(std::move(entry));
        out.push_back(std::move(c.summary));
    }
    // Swapped in whole at the end, so the previous record stays in force until the new one is
    // complete.
    lastListed_ = std::move(listed);

    if (includeInstalled) {
        refreshInstalledCacheIfNeeded(locale);
        for (const CachedInstalledApp& app : installedCache_) {
            // Leaves out what either pass above has listed. Installed-only entries do not enter
            // lastListed_, because they stand for no process or window.
            if (runningSet.contains(app.bundleID)) continue;
            RemoteAppSummary s;
            s.bundle_id = app.bundleID;
            s.name = app.name;
            s.english_name = app.englishName;
            s.icon_png_b64 = app.iconB64;
            s.is_installed_only = true;
            s.cannot_quit = neverQuit(app.bundleID);
            s.zoom_steps = zoomBook.targetSteps(app.bundleID, deviceKind);
            s.is_zoomable = MobileZoomBook::supportedBundleIDs().contains(app.bundleID);
            out.push_back(std::move(s));
        }
    }
    return out;
}

// This and the two methods below only forward; the checks on ids and processes are left to the
// action object.
void HostAppLibraryCatalog::openNewWindow(const std::string& bundleID, std::int32_t pid) {
    deps_.actions.openNewWindow(bundleID, pid);
}

void HostAppLibraryCatalog::closeWindowSafely(std::uint32_t windowID, std::int32_t fallbackPID) {
    deps_.actions.closeWindowSafely(windowID, fallbackPID);
}

void HostAppLibraryCatalog::quitApplication(const std::string& bundleID, std::int32_t pid, bool force) {
    deps_.actions.quitApplication(bundleID, pid, force);
}

}  // namespace quorvi::app
