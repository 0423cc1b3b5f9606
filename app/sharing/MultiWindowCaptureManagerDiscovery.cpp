// The sharing manager's discovery pass: brings what is shared in line with what the shared
// applications show (the processes that belong to them, the windows they have, which of those are
// captured, each window's engine) and publishes the topology; and the tasks that run it (polling
// while applications are shared, re-syncs after client input). Passes run one at a time.
#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/l10n/L10n.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/HiddenWindowTracker.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "app/sharing/PassesIdleAwaiter.hpp"
#include "app/sharing/OffScreenRescue.hpp"
#include "app/sharing/PopoverRules.hpp"
#include "app/sharing/SharedProcessMap.hpp"
#include "app/sharing/WindowClassification.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kCategory = "CAPTURE";
// The two marks separate the three parts of a pass signature, so that a value moving from one part
// to the next changes the whole. With 5 on screen it reads 5, -999999, -888888; with 5 in the
// accessibility part it reads -999999, 5, -888888.
constexpr std::int64_t kOnScreenSentinel = -999999;
constexpr std::int64_t kAllSpacesSentinel = -888888;
constexpr std::int64_t kMaxIconAttempts = 3;
// The delays are waited one after the other and not from a common start: without the time of the
// passes themselves, the three passes begin at 45, 185 and 445 ms.
constexpr Duration kFirstResyncDelay = 45ms, kSecondResyncDelay = 140ms, kThirdResyncDelay = 260ms;

// Cuts off the fraction for log lines, so 12.9 gives "12". NaN and infinity give "0", because
// converting them to an integer is undefined.
std::string integer(double v) {
    return std::isfinite(v) ? std::to_string(static_cast<std::int64_t>(v)) : std::string("0");
}

// Resumes the pass with the result of one engine start. Holds only pointers: the pass's frame
// outlives the start (or is destroyed with the callback when the manager goes).
class EngineStartAwaiter {
public:
    // The window and the result slot are passed by address and must stay valid until the start
    // answers. Both live in the waiting pass's own frame.
    EngineStartAwaiter(MultiWindowCaptureManager* manager, const platform::WindowInfo* window, bool normal,
                       std::optional<CaptureStartResult>* out)
        : manager_(manager), window_(window), normal_(normal), out_(out) {}
    bool await_ready() const noexcept { return false; }
    // The callback takes the resumer and the result pointer by value and not this, so it does not
    // depend on the awaiter object. The resumer is shared so that the callback can be copied.
    void await_suspend(MainTaskHandle handle) {
        auto resumer = std::make_shared<detail::TaskResumer>(handle);
        auto* out = out_;
        manager_->startEngine(*window_, normal_, [resumer, out](CaptureStartResult result) {
            *out = std::move(result);
            // The result has to be in its slot before this call, since the pass reads it as soon
            // as it goes on.
            resumer->resume();
        });
    }
    void await_resume() const noexcept {}

private:
    MultiWindowCaptureManager* manager_;
    const platform::WindowInfo* window_;
    bool normal_;
    std::optional<CaptureStartResult>* out_;
};
// Breaks the build if someone adds a member that needs a destructor, such as a string or a
// function object, to what is meant to hold plain pointers and flags.
static_assert(std::is_trivially_destructible_v<EngineStartAwaiter>);


// Resumes the pass once the virtual display is ready or its time is up.
class VirtualDisplayReadyAwaiter {
public:
    VirtualDisplayReadyAwaiter(VirtualDisplayManagerApi* display, bool* ready) : display_(display), ready_(ready) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(MainTaskHandle handle) {
        auto resumer = std::make_shared<detail::TaskResumer>(handle);
        bool* ready = ready_;
        // Follows the same pattern as the engine start: the flag is written first and the pass
        // resumed after it. It stays false when the display is not ready within the three seconds
        // allowed.
        display_->ensureVirtualDisplayReady(kVirtualDisplayReadySeconds, [resumer, ready](bool isReady) {
            *ready = isReady;
            resumer->resume();
        });
    }
    void await_resume() const noexcept {}

private:
    static constexpr double kVirtualDisplayReadySeconds = 3;
    VirtualDisplayManagerApi* display_;
    bool* ready_;
};
static_assert(std::is_trivially_destructible_v<VirtualDisplayReadyAwaiter>);

}  // namespace

// What one pass sees of the desktop, from three sources. Its signature is compared with that of
// the last full pass to tell whether there is work to do.
struct MultiWindowCaptureManager::PassSnapshots {
    sharing::OnScreenWindowSnapshot onScreen;
    sharing::CGAllSpacesSnapshot allSpaces;
    sharing::OpenAXWindowsSnapshot accessibility;

    sharing::Signature signature() const {
        sharing::Signature s = onScreen.signature;
        s.push_back(kOnScreenSentinel);
        s.insert(s.end(), accessibility.signature.begin(), accessibility.signature.end());
        s.push_back(kAllSpacesSentinel);
        s.insert(s.end(), allSpaces.signature.begin(), allSpaces.signature.end());
        return s;
    }
};

// Adds a cancel token to what commandContext gives. Polling and the re-syncs get the token of a
// source the manager keeps; a pass gets a fresh token with no source behind it, so it is ended
// through stopAllCount_ instead.
TaskContext MultiWindowCaptureManager::taskContext(const CancelToken& token) const {
    TaskContext ctx;
    ctx.executor = &deps_.mainThread;
    ctx.token = token;
    std::weak_ptr<MultiWindowCaptureManager*> weak = self_;
    ctx.ownerAlive = [weak] { return !weak.expired(); };
    return ctx;
}

// ---- running passes ----

void MultiWindowCaptureManager::syncAppWindows(bool forcePublish) {
    // With no discovery sources there is nothing to look at, so the last known windows are
    // published again and no pass begins.
    if (deps_.discovery == nullptr) {
        publishTopology(lastAppWindows_, {}, forcePublish);
        return;
    }
    // However many requests arrive during a pass, one further pass answers them, and it is forced
    // if at least one of them was: requests with false, true and false lead to a single forced
    // pass.
    if (passRunning_) {
        passRequested_ = true;
        passRequestedForce_ = passRequestedForce_ || forcePublish;
        return;
    }
    passRunning_ = true;
    runDiscoveryPass(taskContext(CancelToken()), forcePublish);
}

// Called from the destructor of a local in the pass, so skipped and abandoned passes come through
// here too and are counted as completed.
void MultiWindowCaptureManager::finishPass() {
    passRunning_ = false;
    ++completedPasses_;
    // The requests are cleared before the next pass starts, so that one arriving during it is
    // noted anew. The waiters are not woken on this path: they wait until no pass is left to run.
    if (passRequested_) {
        const bool force = passRequestedForce_;
        passRequested_ = false;
        passRequestedForce_ = false;
        passRunning_ = true;
        runDiscoveryPass(taskContext(CancelToken()), force);
        return;
    }
    // Moved out first, because resumed code may ask for another pass and wait for it, which would
    // add to the very list being walked.
    auto waiters = std::move(passIdleWaiters_);
    passIdleWaiters_.clear();
    for (auto& resume : waiters) resume();
}

// Does nothing while polling is already running, so that sharing a second application does not
// start a second loop.
void MultiWindowCaptureManager::ensurePolling() {
    if (pollTask_) return;
    pollTask_ = std::make_unique<CancelSource>();
    runPolling(taskContext(pollTask_->token()));
}

// A new click cancels the series still under way and starts again with the shortest delay, so
// after a burst of clicks the delays count from the last one.
void MultiWindowCaptureManager::schedulePostInteractionSync() {
    interactionSyncTask_ = std::make_unique<CancelSource>();  // the one it replaces is cancelled
    runPostInteractionSyncs(taskContext(interactionSyncTask_->token()));
}

// Dropping the sources cancels polling and the re-syncs. A pass already running is not reached by
// this and goes on.
void MultiWindowCaptureManager::stopDiscoveryTasks() {
    pollTask_.reset();
    interactionSyncTask_.reset();
}

// Ends only through its token or with the manager. The interval counts from the end of a pass, so
// slow passes do not pile up, and it comes first because the command that starts polling has just
// run a pass itself.
MainTask MultiWindowCaptureManager::runPolling([[maybe_unused]] TaskContext ctx) {
    for (;;) {
        co_await sleepFor(deps_.timers, kPollInterval);
        syncAppWindows(false);
        co_await PassesIdleAwaiter(&passRunning_, &passIdleWaiters_);
    }
}

// Windows and menus opened by a click may take a moment to show, so three passes follow at growing
// distances. Unforced, they are skipped when nothing has changed.
MainTask MultiWindowCaptureManager::runPostInteractionSyncs([[maybe_unused]] TaskContext ctx) {
    for (const Duration delay : {kFirstResyncDelay, kSecondResyncDelay, kThirdResyncDelay}) {
        co_await sleepFor(deps_.timers, delay);
        syncAppWindows(false);
        co_await PassesIdleAwaiter(&passRunning_, &passIdleWaiters_);
    }
}

// ---- the process map and the snapshots ----

sharing::PidBundleMap MultiWindowCaptureManager::resolveSharedPIDToBundleMap() {
    // With nothing shared the views are not refreshed either, so callers cannot count on fresh
    // views after an empty answer.
    if (deps_.discovery == nullptr || sharedBundleIDs_.empty()) return {};
    DiscoverySources& d = *deps_.discovery;
    // Comes first because the window owners and running applications read below are taken from
    // these views.
    d.views.refresh(d.workspace.desktopEntries(), d.locale);
    // Only window owners are ever looked up in the map: their executables alone are read.
    std::set<std::int32_t> windowOwners;
    for (const auto& w : d.views.windows())
        if (w.pid) windowOwners.insert(*w.pid);
    std::vector<sharing::RunningProcess> running;
    for (const auto& app : d.views.runningApplications()) {
        // The path stays empty unless the application's own id is its shared id, which spares
        // reading the executable of processes that cannot name a folder.
        sharing::RunningProcess p{app.pid, app.bundleId, std::nullopt};
        // Only an application's own process can name its folder.
        if (sharing::canonicalSharedBundleID(app.bundleId, sharedBundleIDs_) == app.bundleId)
            p.executablePath = d.processes.executablePath(app.pid);
        running.push_back(std::move(p));
    }
    // The parent map and further paths are handed over as functions, so that building the inputs
    // does not yet read them.
    sharing::SharedProcessInputs in{
        .sharedBundleIDs = sharedBundleIDs_,
        .running = running,
        .selfPID = d.selfPID,
        .parentMap = [&d] { return d.processes.parentMap(); },
        .executablePath = [&d](std::int32_t pid) { return d.processes.executablePath(pid); },
        .searchPath = d.searchPath,
        .executableCandidates = &windowOwners};
    return sharing::resolveSharedPIDToBundleMap(in);
}

// The order is fixed: the list over all desktops needs the ids visible on screen, and the
// accessibility list needs the memory figures from the list over all desktops. The views are not
// refreshed here, so the pass does that beforehand.
MultiWindowCaptureManager::PassSnapshots MultiWindowCaptureManager::takeSnapshots(const sharing::PidBundleMap& pids) {
    DiscoverySources& d = *deps_.discovery;
    PassSnapshots s;
    s.onScreen = d.views.currentOnScreenWindowSnapshot();
    s.allSpaces = d.views.snapshotSharedCGAllSpacesWindows(pids, s.onScreen.visibleIDs);
    // When no test for accessibility rights is supplied, they count as not granted.
    const bool trusted = d.accessibilityTrusted ? d.accessibilityTrusted() : false;
    s.accessibility = d.views.snapshotOpenSharedAXWindows(
        pids, s.allSpaces.memoryUsageByID, trusted,
        sharing::MinimizedWindowBook{minimizedWindows_, interactionSeq_, primaryWindowByBundle_,
                                     contentClickSeqByBundle_},
        [this](const std::string& line) { info(line); });
    return s;
}

// A due icon keeps the pass from being skipped, as a retry would otherwise wait until some window
// changed. Once a window has more than three attempts it no longer counts.
bool MultiWindowCaptureManager::iconRetryDue() const {
    const double now = sharing::helperIconSeconds(deps_.timers.now());
    return std::ranges::any_of(windowIconStates_, [now](const auto& entry) {
        return entry.second.attempts <= kMaxIconAttempts && entry.second.nextRetryAt <= now;
    });
}

// Gathers the inputs for the icon pass and keeps its outcome in windowIconStates_. The sets of
// standard and off-space ids must already be those of the current pass.
void MultiWindowCaptureManager::refreshHelperWindowIcons(const std::vector<sharing::ShareableWindow>& windows,
                                                         const sharing::PidBundleMap& pidToSharedBundle) {
    DiscoverySources& d = *deps_.discovery;
    const auto& running = d.views.runningApplications();
    sharing::HelperIconPass pass{
        .windows = windows,
        .pidToSharedBundle = pidToSharedBundle,
        .sharedBundleIDs = sharedBundleIDs_,
        .standardIDs = knownStandardAXWindowIDs_,
        .offSpaceIDs = knownOffSpaceCGWindowIDs_,
        .primaryWindowByBundle = primaryWindowByBundle_,
        .primaryApplication = [&running](const std::string& bundle) -> std::optional<sharing::PrimaryApplication> {
            // Answers with the first running application of exactly that id, or with nothing when
            // it is not running. The list is held by reference, which is enough as the function is
            // used within the call below.
            for (const auto& app : running)
                if (app.bundleId == bundle) return sharing::PrimaryApplication{app.name, app.entryPath};
            return std::nullopt;
        },
        .captureBatch = [&d](const std::vector<sharing::HelperIconRequest>& requests) {
            return sharing::LiveDockIconExtractor::captureBatch(requests, d.icons);
        },
        .debugLog = [this](const std::string& line) { deps_.logger.log(QuorviLogLevel::debug, kCategory, line); },
        .now = sharing::helperIconSeconds(deps_.timers.now())};
    sharing::refreshHelperWindowIcons(pass, windowIconStates_);
}

// ---- rescue and surfacing ----

bool MultiWindowCaptureManager::rescueAndSurface(PassSnapshots& snaps) {
    // Pulls back windows that no physical display holds and brings forward windows new on another
    // desktop. A true result tells the pass to let the desktop settle and take new snapshots,
    // because the frames in hand are then out of date.
    DiscoverySources& d = *deps_.discovery;
    auto& ax = snaps.accessibility;
    const auto screens = d.screens.activeScreens();
    // The virtual display is left out of the physical ones, so a window lying on it counts as
    // being off screen in the test below. The id is 0 when there is no virtual display manager.
    const std::uint32_t virtualID = virtualDisplayManager_ ? virtualDisplayManager_->displayID() : 0;
    const std::vector<platform::Rect> displays = platform::physicalDisplayBounds(screens, virtualID);
    platform::Rect mainDisplay{0, 0, 0, 0};
    for (const auto& s : screens) {
        if (s.main) {
            mainDisplay = platform::Rect{s.x, s.y, s.width, s.height};
            break;
        }
    }
    bool moved = false;
    // Hidden windows of the current desktop join the items.
    for (const auto& hidden : snaps.allSpaces.currentSpaceCandidates) {
        // Windows already listed as open are among the items, and minimised ones are hidden on
        // purpose.
        if (ax.openIDs.contains(hidden.windowID) || minimizedWindows_.contains(hidden.windowID)) continue;
        if (const auto element = deps_.accessibility.find(hidden.pid, hidden.windowID, hidden.frame)) {
            ax.items.push_back(sharing::OpenAXWindowItem{hidden.windowID, hidden.pid, hidden.bundleID, *element,
                                                         hidden.frame,
                                                         sharing::AXWindowLookup::isStandardOrDialogWindow(*element)});
        }
    }
    // Numbers the rescued windows of this pass 0, 1, 2 and so on. rescuePosition gets the number,
    // so it can tell several windows rescued together apart.
    int rescued = 0;
    for (const auto& item : ax.items) {
        if (suppressedWindows_.contains(item.windowID)) continue;
        // While a mobile client uses the virtual display, its windows are meant to be there.
        // Without this test they would be pulled back to a physical display.
        if (virtualDisplayManager_ && virtualDisplayManager_->isMobileViewportActive() &&
            virtualDisplayManager_->isWindowOnVirtualDisplay(item.frame))
            continue;
        if (!sharing::anyDisplayHoldsWindow(displays, item.frame)) {
            // The bounds of the application's primary window, if it has one, help to choose the
            // display, so that a stray window can come back near the rest of its application.
            std::optional<platform::Rect> primaryBounds;
            if (const auto primary = primaryWindowByBundle_.find(item.bundleID); primary != primaryWindowByBundle_.end())
                primaryBounds = deps_.accessibility.cgBounds(primary->second);
            const platform::Rect target = sharing::rescueDisplay(displays, primaryBounds, mainDisplay);
            const platform::Rect usable = sharing::rescueUsableArea(target);
            double w = item.frame.width, h = item.frame.height;
            // The window manager applies a size later: the one asked for is placed.
            if (const auto shrunk = sharing::rescueShrunkSize(usable, w, h)) {
                // The new size is taken over only when the request was accepted. Otherwise the
                // position is worked out for the size the window still has.
                if (d.control.moveResize(item.windowID, platform::Rect{item.frame.x, item.frame.y, shrunk->x, shrunk->y})) {
                    w = shrunk->x;
                    h = shrunk->y;
                }
            }
            const platform::Point at = sharing::rescuePosition(usable, w, h, rescued++);
            d.control.moveResize(item.windowID, platform::Rect{at.x, at.y, w, h});
            info("rescued off-screen window win=" + std::to_string(item.windowID) + " pid=" + std::to_string(item.pid) +
                 " from=" + integer(item.frame.x) + "," + integer(item.frame.y) + " to=" + integer(at.x) + "," +
                 integer(at.y));
            // This branch is for windows that lie within a display and still are not visible. One
            // that the last pass already knew as open is left alone, so the same window is not
            // pulled forward again in pass after pass.
            moved = true;
        } else if (!snaps.onScreen.visibleIDs.contains(item.windowID) && !knownOpenAXWindowIDs_.contains(item.windowID)) {
            deps_.accessibility.activateProcess(item.pid, 0);
            deps_.accessibility.raise(item.element);
            info("surfaced cross-space window win=" + std::to_string(item.windowID) + " pid=" +
                 std::to_string(item.pid));
            moved = true;
        }
    }
    for (const auto& offSpace : snaps.allSpaces.offSpaceCandidates) {
        // A window that exists only on a full-screen space is not brought forward.
        if (offSpace.isFullScreenSpaceOnly) continue;
        // Only a window new to us comes forward: one the last pass saw open (on the desktop shown
        // then, which the user has since left) stays where it is.
        if (suppressedWindows_.contains(offSpace.windowID) || knownOffSpaceCGWindowIDs_.contains(offSpace.windowID) ||
            knownOpenAXWindowIDs_.contains(offSpace.windowID) || ax.openIDs.contains(offSpace.windowID))
            continue;
        // Activating the process needs no accessibility element, so it is done even when the
        // lookup after it finds none and the raise is left out.
        deps_.accessibility.activateProcess(offSpace.pid, 0);
        if (const auto element = deps_.accessibility.find(offSpace.pid, offSpace.windowID, offSpace.frame))
            deps_.accessibility.raise(*element);
        info("surfaced CGS off-space window win=" + std::to_string(offSpace.windowID) + " pid=" +
             std::to_string(offSpace.pid));
        moved = true;
    }
    return moved;
}

// ---- the virtual display ----

bool MultiWindowCaptureManager::relocateToVirtualDisplay(const std::vector<sharing::ShareableWindow>& content,
                                                         const sharing::PidBundleMap& pids) {
    // The caller has checked that the manager is there. Nothing in this function waits, so the
    // pointers into content collected below stay valid throughout.
    VirtualDisplayManagerApi& display = *virtualDisplayManager_;
    // The same windows are grouped twice: as pointers for the moving, and as copies because the
    // choice of a primary window takes a list of windows.
    std::map<std::string, std::vector<const sharing::ShareableWindow*>> groups;
    std::map<std::string, std::vector<sharing::ShareableWindow>> groupWindows;
    for (const auto& w : content) {
        if (!sharing::isNormalAppWindow(w, knownStandardAXWindowIDs_, knownOffSpaceCGWindowIDs_)) continue;
        const auto bundle = sharing::resolvedSharedBundleID(w, pids, sharedBundleIDs_);
        if (!bundle || bundle->empty()) continue;
        groups[*bundle].push_back(&w);
        groupWindows[*bundle].push_back(w);
    }
    bool moved = false;
    const auto move = [&](const sharing::ShareableWindow& w) {
        return display.moveWindowToVirtualDisplay(w.owner->pid, w.windowID(), w.frame());
    };
    for (const auto& [bundle, group] : groups) {
        // A recorded primary window is used as it is. Choosing one here is for this move alone and
        // is not recorded; choosePrimaryWindows does that later in the pass.
        std::optional<std::uint32_t> primaryID;
        if (const auto it = primaryWindowByBundle_.find(bundle); it != primaryWindowByBundle_.end()) {
            primaryID = it->second;
        } else if (const auto pick = sharing::pickPreferredPrimaryWindow(groupWindows[bundle], bundle, {})) {
            primaryID = pick->windowID();
        }
        const sharing::ShareableWindow* primary = nullptr;
        for (const auto* w : group)
            if (primaryID && w->windowID() == *primaryID) primary = w;
        // If the move of the primary fails, the whole group stays where it is, so the application
        // is not split over two displays. A primary already on the virtual display needs no move,
        // and its group goes on to the next step.
        if (primary != nullptr && primary->owner && !display.isWindowOnVirtualDisplay(primary->frame())) {
            // The other windows follow their primary only.
            if (!move(*primary)) continue;
            moved = true;
        }
        for (const auto* w : group) {
            if (w == primary || !w->owner || display.isWindowOnVirtualDisplay(w->frame())) continue;
            if (move(*w)) moved = true;
        }
    }
    return moved;
}

// ---- candidates and primaries ----

std::vector<sharing::ShareableWindow> MultiWindowCaptureManager::discoveryCandidates(
    const std::vector<sharing::ShareableWindow>& content, const PassSnapshots& snaps, bool offScreen,
    const sharing::PidBundleMap& pids) {
    const auto& visible = snaps.onScreen.visibleIDs;
    // A normal window known to be open may be off screen, but only when the pass found such
    // windows; otherwise this is the visible set and adds nothing.
    const auto& allowed = offScreen ? snaps.allSpaces.allWindowIDs : visible;
    std::vector<sharing::ShareableWindow> out;
    for (const auto& w : content) {
        const std::uint32_t id = w.windowID();
        if (suppressedWindows_.contains(id)) continue;
        const bool normal = sharing::isNormalAppWindow(w, knownStandardAXWindowIDs_, knownOffSpaceCGWindowIDs_);
        // With no visible ids there is nothing to test against, so windows are let through to the
        // later checks. Otherwise a window must be visible, or be a normal one that the second
        // test admits.
        if (!visible.empty() || normal) {
            bool seen = visible.empty() || visible.contains(id);
            // With only 5 visible and 9 open on another desktop, a normal window 9 is kept if the
            // list over all desktops has it. A popover 9 is dropped, since popovers count only
            // while visible.
            if (normal && (knownOpenAXWindowIDs_.contains(id) || knownOffSpaceCGWindowIDs_.contains(id)) &&
                allowed.contains(id))
                seen = true;
            if (!seen) continue;
        }
        if (!sharing::resolvedSharedBundleID(w, pids, sharedBundleIDs_)) continue;
        // What is not a normal window has to qualify by its layer and its size.
        if (normal || sharing::isCapturablePopover(w.layer(), w.frame(), maxCapturablePopoverLayer))
            out.push_back(w);
    }
    return out;
}

// Keeps primary windows steady from pass to pass: a recorded one is replaced when it has left the
// candidates, or when it belongs to a helper process and the main process now has a window.
void MultiWindowCaptureManager::choosePrimaryWindows(const std::vector<sharing::ShareableWindow>& candidates,
                                                     const sharing::PidBundleMap& pids) {
    std::map<std::string, std::vector<sharing::ShareableWindow>> groups;
    for (const auto& w : candidates) {
        if (!sharing::isNormalAppWindow(w, knownStandardAXWindowIDs_, knownOffSpaceCGWindowIDs_)) continue;
        auto key = sharing::resolvedSharedBundleID(w, pids, sharedBundleIDs_);
        if (!key && w.owner) key = w.owner->bundleIdentifier;
        groups[key.value_or(std::string())].push_back(w);
    }
    // An application left without a normal window loses its primary, so that no id of a vanished
    // window stays recorded.
    std::erase_if(primaryWindowByBundle_, [&](const auto& entry) {
        const auto it = groups.find(entry.first);
        return it == groups.end() || it->second.empty();
    });
    const auto appNameOf = [&](const std::string& bundle) {
        for (const auto& app : deps_.discovery->views.runningApplications())
            if (app.bundleId == bundle) return app.name;
        return std::string();
    };
    for (const auto& [bundle, group] : groups) {
        if (bundle.empty()) continue;
        const auto pick = [&]() -> std::optional<std::uint32_t> {
            const auto chosen = sharing::pickPreferredPrimaryWindow(group, bundle, appNameOf(bundle));
            if (!chosen) return std::nullopt;
            return chosen->windowID();
        };
        const auto entry = primaryWindowByBundle_.find(bundle);
        // Stays at the end of the group both when nothing is recorded and when the recorded window
        // is no longer among the candidates. Either case leads to a fresh choice at the bottom of
        // the loop.
        const auto member = entry == primaryWindowByBundle_.end()
                                ? group.end()
                                : std::ranges::find_if(group, [&](const auto& w) { return w.windowID() == entry->second; });
        if (member != group.end()) {
            // A window of the main process is kept even if the choice would now fall on another
            // one.
            if (sharing::isMainBundleProcessWindow(*member, bundle)) continue;
            const bool mainProcessPresent = std::ranges::any_of(group, [&](const auto& w) {
                return w.owner && w.owner->bundleIdentifier == bundle && sharing::isMainBundleProcessWindow(w, bundle);
            });
            // A helper's window gives way only to an application whose own process shows a window;
            // until then it stays primary.
            if (mainProcessPresent) {
                if (const auto id = pick()) entry->second = *id;
            }
            continue;
        }
        if (const auto id = pick()) primaryWindowByBundle_[bundle] = *id;
    }
}

// ---- the pass ----

MainTask MultiWindowCaptureManager::runDiscoveryPass([[maybe_unused]] TaskContext ctx, bool forcePublish) {
    // Ends the pass however it ends, unless the manager is gone with it.
    struct Finish {
        // The destructor runs at every way out of the coroutine, including when its frame is
        // destroyed while waiting. Through the weak pointer it does nothing once the manager is
        // gone.
        std::weak_ptr<MultiWindowCaptureManager*> weak;
        ~Finish() {
            if (const auto self = weak.lock()) (*self)->finishPass();
        }
    } finish{self_};
    // Cannot be null here: syncAppWindows starts or queues passes only when there are discovery
    // sources.
    DiscoverySources& d = *deps_.discovery;
    // Everything stopped while the pass waited: what it found is no longer wanted.
    const std::uint64_t generation = stopAllCount_;
    const auto stoppedMeanwhile = [this, generation] { return stopAllCount_ != generation; };

    // With no application shared the records are emptied and the topology is published without
    // applications. The audio scope still follows the desktop, which may be shared on its own.
    if (sharedBundleIDs_.empty()) {
        deps_.audio.updateScope(isSharingFullDesktop_, {});
        minimizedWindows_.clear();
        knownOpenAXWindowIDs_.clear();
        knownStandardAXWindowIDs_.clear();
        knownOffSpaceCGWindowIDs_.clear();
        publishTopology({}, {}, false);
        co_return;
    }

    // Snapshots and the skip test.
    deps_.audio.updateScope(isSharingFullDesktop_, sharedBundleIDs_);
    sharing::PidBundleMap pids = resolveSharedPIDToBundleMap();
    if (pids.empty()) d.views.refresh(d.workspace.desktopEntries(), d.locale);
    PassSnapshots snaps = takeSnapshots(pids);
    const bool iconDue = iconRetryDue();
    // The pass is skipped only if this equals the stored signature and nothing else calls for
    // work: no forced request, no window just unminimised, no icon due. With no windows from the
    // last pass, or nothing seen on screen, equality proves too little and the pass goes on.
    const sharing::Signature signature = snaps.signature();
    if (!forcePublish && !snaps.accessibility.unminimizedAny && !iconDue && !lastAppWindows_.empty() &&
        !snaps.onScreen.signature.empty() && signature == lastCGWindowSignature_) {
        ++skippedPasses_;
        co_return;
    }

    // Windows beyond the displays come back; new ones on other desktops come forward.
    bool moved = false;
    // In the virtual-display scheme windows are placed by relocateToVirtualDisplay further down.
    // Rescuing them here as well would move them back and forth.
    const bool virtualScheme = useVirtualDisplayMode_ && !isRelocationPaused_;
    if (!virtualScheme && (!snaps.accessibility.items.empty() || !snaps.allSpaces.currentSpaceCandidates.empty() ||
                           !snaps.allSpaces.offSpaceCandidates.empty()))
        moved = rescueAndSurface(snaps);
    // Windows restored from the minimised state need the pause too, as their frames are still
    // changing. Both lists are then taken again in full.
    if (moved || snaps.accessibility.unminimizedAny) {
        co_await sleepFor(deps_.timers, kSettleDelay);
        // stopAll can run during the pause, and going on would fill in again the records it has
        // just emptied.
        if (stoppedMeanwhile()) co_return;
        d.views.refresh(d.workspace.desktopEntries(), d.locale);
        snaps = takeSnapshots(pids);
    } else {
        d.views.refresh(d.workspace.desktopEntries(), d.locale);
        // Nothing was moved, so the accessibility list and the list over all desktops still hold.
        // Only the cheaper view of the screen is brought up to date.
        snaps.onScreen = d.views.currentOnScreenWindowSnapshot();
    }
    // Replaced only now, because rescueAndSurface compares with the sets of the last pass to tell
    // which windows are new.
    knownOpenAXWindowIDs_ = snaps.accessibility.openIDs;
    knownStandardAXWindowIDs_ = snaps.accessibility.standardIDs;
    knownOffSpaceCGWindowIDs_ = snaps.allSpaces.offSpaceIDs;

    // The capturable windows.
    const auto notVisible = [&](std::uint32_t id) {
        return !suppressedWindows_.contains(id) && !snaps.onScreen.visibleIDs.contains(id);
    };
    // With 5 and 9 open and only 5 visible, 9 makes this true. It then decides both the window
    // list asked for below and the set of ids discoveryCandidates admits. Stopped windows do not
    // count.
    const bool offScreen = std::ranges::any_of(snaps.accessibility.openIDs, notVisible) ||
                           std::ranges::any_of(snaps.allSpaces.offSpaceIDs, notVisible);
    std::vector<sharing::ShareableWindow> content = d.views.shareableWindows(!offScreen);
    // Adds processes that the map missed but whose own id leads to a shared application, so that
    // their windows are matched in the steps that follow.
    for (const auto& w : content) {
        if (!w.owner || w.owner->pid == 0) continue;
        if (const auto c = sharing::canonicalSharedBundleID(w.owner->bundleIdentifier, sharedBundleIDs_))
            pids[w.owner->pid] = *c;
    }
    // Taken after the rescue, so that the moves made by this pass do not look like a change to the
    // next one.
    lastCGWindowSignature_ = snaps.signature();

    // In the virtual-display scheme the shared windows move onto the display, primaries first.
    if (useVirtualDisplayMode_ && !isRelocationPaused_ && virtualDisplayManager_ != nullptr) {
        bool ready = false;
        co_await VirtualDisplayReadyAwaiter(virtualDisplayManager_, &ready);
        if (stoppedMeanwhile()) co_return;
        // The manager pointer is looked at again because it may have changed during the wait. The
        // relocation stands last in the condition, so it runs only when the display is ready.
        if (ready && virtualDisplayManager_ != nullptr && relocateToVirtualDisplay(content, pids)) {
            co_await sleepFor(deps_.timers, kRelocationSettleDelay);
            if (stoppedMeanwhile()) co_return;
            d.views.refresh(d.workspace.desktopEntries(), d.locale);
            content = d.views.shareableWindows(!offScreen);
            // The moved windows have new frames, and everything derived from the old snapshots is
            // replaced, the stored signature included. Otherwise candidates would be judged by the
            // old positions.
            snaps = takeSnapshots(pids);
            knownOpenAXWindowIDs_ = snaps.accessibility.openIDs;
            knownStandardAXWindowIDs_ = snaps.accessibility.standardIDs;
            knownOffSpaceCGWindowIDs_ = snaps.allSpaces.offSpaceIDs;
            lastCGWindowSignature_ = snaps.signature();
        }
    }

    // Stopped windows that came back, the candidates and their primaries.
    sharing::WindowIDSet present = knownOpenAXWindowIDs_;
    // A window counts as present if one of three sources has it: the accessibility list, the
    // off-space list or the shareable windows. One source alone may miss a window that is still
    // there.
    present.insert(knownOffSpaceCGWindowIDs_.begin(), knownOffSpaceCGWindowIDs_.end());
    for (const auto& w : content) present.insert(w.windowID());
    sharing::SuppressionPass suppression{
        .shareableWindows = content,
        .pidToSharedBundle = pids,
        .sharedBundleIDs = sharedBundleIDs_,
        .memoryUsageByID = snaps.allSpaces.memoryUsageByID,
        .presentIDs = present,
        .standardIDs = knownStandardAXWindowIDs_,
        .offSpaceIDs = knownOffSpaceCGWindowIDs_,
        .interactionSeq = interactionSeq_,
        .primaryWindowByBundle = primaryWindowByBundle_,
        .contentClickSeqByBundle = contentClickSeqByBundle_,
        .normalWindowZOrder = [&d] { return d.views.normalWindowZOrder(); },
        .focusedOrMainWindowID = [this](std::int32_t pid) { return deps_.accessibility.focusedOrMainWindowID(pid); }};
    // Has to come before the candidates are chosen: it may release stopped windows, and
    // discoveryCandidates leaves out those that are still suppressed. The primaries in turn are
    // chosen from these candidates.
    sharing::representSuppressedWindows(suppressedWindows_, suppression);
    const std::vector<sharing::ShareableWindow> candidates = discoveryCandidates(content, snaps, offScreen, pids);
    sharing::WindowIDSet candidateIDs;
    for (const auto& w : candidates) candidateIDs.insert(w.windowID());
    choosePrimaryWindows(candidates, pids);

    // Engines of windows that went away.
    sharing::WindowIDSet existing;
    // The ids are copied, since the loop below removes engines from the map and waits in between.
    // The desktop is left out because it is no candidate and would be stopped as a vanished
    // window.
    for (const auto& [id, engine] : engines_)
        if (id != fullDesktopWindowID) existing.insert(id);
    for (const std::uint32_t gone : existing) {
        if (candidateIDs.contains(gone)) continue;
        // Looked up again for each id: a stop command may have taken the engine while this loop
        // waited for another one.
        if (auto it = engines_.find(gone); it != engines_.end()) {
            std::unique_ptr<ScreenCaptureEngineApi> engine = std::move(it->second);
            engines_.erase(it);
            // The owning pointer stays in the pass's frame until the stop has been waited for, so
            // the engine outlives the call made on the queue.
            ScreenCaptureEngineApi* stopping = engine.get();
            co_await onQueue(startWaits_, [&stopping] { stopping->stopCapture().wait(); });
            if (stoppedMeanwhile()) co_return;
        }
        windowContentInsets_.erase(gone);
        windowCroppedSizes_.erase(gone);
        windowIconStates_.erase(gone);
    }

    // Records of vanished windows, and insets of resized popovers.
    std::erase_if(windowIconStates_, [&](const auto& entry) { return !candidateIDs.contains(entry.first); });
    // Concerns popovers that are already being captured. The old frame comes from lastAppWindows_,
    // so this has to be done before that list is replaced just below.
    for (const auto& w : candidates) {
        if (!existing.contains(w.windowID()) ||
            sharing::isNormalAppWindow(w, knownStandardAXWindowIDs_, knownOffSpaceCGWindowIDs_))
            continue;
        const auto before = std::ranges::find_if(lastAppWindows_, [&](const auto& p) { return p.windowID() == w.windowID(); });
        if (before != lastAppWindows_.end() && sharing::popoverSizeChanged(before->frame(), w.frame())) {
            windowCroppedSizes_.erase(w.windowID());
            windowContentInsets_.erase(w.windowID());
        }
    }

    lastAppWindows_ = candidates;
    refreshHelperWindowIcons(candidates, pids);
    // Published before the new engines start, so that the client can know a window before its
    // first frame comes.
    publishTopology(candidates, pids, forcePublish);

    // Engines of new windows. Other work runs while a start is waited for: what the client
    // stopped, and what another start began, are read afresh before each start.
    int started = 0;
    // Walks the pass's own copy of the windows, which stays whole even if lastAppWindows_ is
    // changed during one of the waits.
    for (const auto& w : candidates) {
        const std::uint32_t id = w.windowID();
        if (existing.contains(id)) {
            // A running engine is kept and merely told the current size. The lookup can come back
            // empty, as the window may have been stopped while another start was waited for.
            if (auto* engine = engineFor(id)) engine->updateWindowLogicalSize(w.frame().width, w.frame().height);
            continue;
        }
        // Checked right before each start: during an earlier wait the window may have been
        // stopped, got an engine from elsewhere, or lost its application from the shared set.
        if (suppressedWindows_.contains(id) || engines_.contains(id) || sharedBundleIDs_.empty()) continue;
        const bool normal = sharing::isNormalAppWindow(w, knownStandardAXWindowIDs_, knownOffSpaceCGWindowIDs_);
        if (normal) {
            auto bundle = sharing::resolvedSharedBundleID(w, pids, sharedBundleIDs_);
            if (!bundle && w.owner) bundle = w.owner->bundleIdentifier;
            // A primary chosen above can have been removed by a stop during a wait. The first
            // normal window to be started then takes its place.
            if (bundle && !bundle->empty() && !primaryWindowByBundle_.contains(*bundle))
                primaryWindowByBundle_[*bundle] = id;
        }
        // Stays empty until the callback has written into it, which keeps a missing answer apart
        // from a start that reports an error.
        std::optional<CaptureStartResult> result;
        co_await EngineStartAwaiter(this, &w.info, normal, &result);
        if (stoppedMeanwhile()) co_return;
        const std::string appName = w.owner ? w.owner->applicationName : std::string("App");
        // Two tests in one: that there is an answer at all, and that this answer is a success.
        if (result && *result) {
            ++started;
            info("started win=" + std::to_string(id) + " app=" + appName + " layer=" + std::to_string(w.layer()) +
                 " normal=" + (normal ? "true" : "false") + " frame=" + integer(w.frame().x) + "," +
                 integer(w.frame().y) + " " + integer(w.frame().width) + "x" + integer(w.frame().height));
            if (onStatus_) {
                // A window without a title is reported under the name of its application.
                const std::string title = w.title().empty() ? appName : w.title();
                onStatus_(L10n::f("log.host_window_started", appName, title));
            }
        } else {
            const std::string reason =
                result ? result->error().domain + " error " + std::to_string(result->error().code) : "no result";
            // One failed start does not end the pass; the loop goes on with the next window.
            warn("startEngine failed win=" + std::to_string(id) + " error=" + reason);
        }
    }

    // A client that asked for everything afresh may have no earlier picture to build on, so each
    // running stream, the desktop's included, is asked for a complete one.
    if (forcePublish) forEachEngine([](std::uint32_t, ScreenCaptureEngineApi& e) { e.requestKeyframe(); });
    // Sent again once engines have started or when the pass was forced. An unforced pass that
    // started nothing has already published the same windows above.
    if (forcePublish || started > 0) publishTopology(candidates, pids, forcePublish);
}

}  // namespace quorvi::app
