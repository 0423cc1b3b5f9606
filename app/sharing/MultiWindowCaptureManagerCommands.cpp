// The sharing commands: share an application (launching or reopening it when needed), share and
// focus one of its windows, share the whole desktop, stop one window or the desktop, stop
// everything, and the count of clicks into shared windows' content.
#include "app/sharing/MultiWindowCaptureManager.hpp"

#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/l10n/L10n.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/ContentClickRule.hpp"
#include "app/sharing/HiddenWindowTracker.hpp"
#include "app/sharing/PassesIdleAwaiter.hpp"
#include "app/sharing/WindowClassification.hpp"

#include <algorithm>
#include <exception>

namespace quorvi::app {
namespace {

// Gives text such as "QuorviCapture error 7", which goes both into the log line and into the
// status message shown by a failed desktop start.
std::string describe(const CaptureStartError& error) {
    return error.domain + " error " + std::to_string(error.code);
}

// The answer of a start whose engine may be let go meanwhile (a broken promise is a failure).
CaptureStartResult waitForStart(std::future<CaptureStartResult>& started) {
    // get() blocks until the start is answered, so this has to run through onQueue and not
    // directly on the main thread.
    try {
        return started.get();
    } catch (const std::exception&) {
        // An engine destroyed before it answers makes get() throw. Turned into an ordinary error
        // result, it lets the waiting command take its normal failure branch instead of unwinding.
        return std::unexpected(CaptureStartError{"QuorviCapture", MultiWindowCaptureManager::kStoppedMeanwhileError});
    }
}

}  // namespace

// The context carries no cancel token, unlike the one taskContext builds for polling: a command
// runs to its end unless the manager itself goes. The liveness test holds a weak pointer by value
// and not this, so it can still be asked after the manager is destroyed.
TaskContext MultiWindowCaptureManager::commandContext() const {
    TaskContext ctx;
    ctx.executor = &deps_.mainThread;
    std::weak_ptr<MultiWindowCaptureManager*> weak = self_;
    ctx.ownerAlive = [weak] { return !weak.expired(); };
    return ctx;
}

// Takes the engine out of the map and hands its ownership to the caller, who then has to stop it.
// Because the entry goes before any waiting starts, code that runs during the stop no longer finds
// the engine. Null when the window has none.
std::unique_ptr<ScreenCaptureEngineApi> MultiWindowCaptureManager::takeEngine(std::uint32_t windowID) {
    const auto it = engines_.find(windowID);
    if (it == engines_.end()) return nullptr;
    auto engine = std::move(it->second);
    engines_.erase(it);
    return engine;
}

// Drops what was measured or fetched for a window whose capture ends, so that a later capture of
// the same id does not start from old insets, sizes or icon attempts.
void MultiWindowCaptureManager::forgetWindowGeometry(std::uint32_t windowID) {
    windowContentInsets_.erase(windowID);
    windowCroppedSizes_.erase(windowID);
    windowIconStates_.erase(windowID);
}

// With several processes under one id the lowest pid wins, so repeated calls agree whatever order
// the applications are listed in: of 4120 and 977 it gives 977. Entries without a positive pid are
// passed over.
std::optional<std::int32_t> MultiWindowCaptureManager::runningInstance(const std::string& bundleID) {
    if (!workspace()) return std::nullopt;
    std::optional<std::int32_t> lowest;
    for (const auto& app : workspace()->state("en").applications) {
        if (app.bundleId != bundleID || app.pid <= 0) continue;
        if (!lowest || app.pid < *lowest) lowest = app.pid;
    }
    return lowest;
}

// A window on another layer than 0 does not count: an application that shows nothing but such
// windows is treated as having none on screen, and runShare then reopens it. A window whose owner
// is unknown matches no pid.
bool MultiWindowCaptureManager::ownsOnScreenWindow(std::int32_t pid) {
    const auto onScreen =
        deps_.windows.snapshot({.onScreenOnly = true, .excludeDesktopElements = true, .onlyWindow = std::nullopt});
    return std::ranges::any_of(onScreen, [pid](const platform::WindowInfo& w) { return w.pid == pid && w.layer == 0; });
}

// ---- sharing an application ----

void MultiWindowCaptureManager::addSharedApp(const std::string& bundleID) {
    // The 0 stands for "no particular window": runShare then ends after its discovery pass and
    // moves no focus to a chosen window.
    if (bundleID.empty()) return;
    runShare(commandContext(), bundleID, 0);
}

void MultiWindowCaptureManager::focusAndShareSpecificWindow(const std::string& bundleID, std::uint32_t windowID) {
    if (bundleID.empty()) return;
    // The records are changed before the share begins, so that its discovery pass already finds
    // this window as the primary one and does not leave it out as stopped or minimised.
    if (windowID != 0) {
        primaryWindowByBundle_[bundleID] = windowID;
        suppressedWindows_.erase(windowID);
        minimizedWindows_.erase(windowID);
    }
    runShare(commandContext(), bundleID, windowID);
}

// Works in three stages: gets the application to show a window, runs a forced discovery pass and
// waits for it, then focuses the window asked for. The arguments are taken by value because the
// coroutine outlives the call at its first wait, when a reference to the caller's string might be
// dead.
MainTask MultiWindowCaptureManager::runShare([[maybe_unused]] TaskContext ctx, std::string bundleID,
                                             std::uint32_t windowID) {
    if (bundleID == kFullDesktopBundleID) {
        // The desktop alone: no discovery and no polling.
        runFullDesktopSharing(commandContext());
        co_return;
    }
    // Sharing an application lets the discovery pass move windows to the virtual display again, if
    // that mode is on.
    isRelocationPaused_ = false;
    sharing::dropHiddenRecordsForSharedApp(bundleID, suppressedWindows_, minimizedWindows_);
    // Has to happen before syncAppWindows: with an empty set a pass clears its records and ends,
    // and windows are matched to applications against this set.
    sharedBundleIDs_.insert(bundleID);

    if (const auto pid = runningInstance(bundleID)) {
        // X11 applications are never hidden as a whole: nothing to unhide.
        deps_.accessibility.activateProcess(*pid, 0);
        if (accessibilityTrusted()) {
            // All minimised windows are raised first and waited for once, so the delay does not
            // grow with their number. With none restored there is no wait.
            bool restored = false;
            for (const auto& element : deps_.accessibility.allWindows(*pid)) {
                if (!sharing::AXWindowLookup::isMinimized(element)) continue;
                deps_.accessibility.raise(element);
                restored = true;
            }
            if (restored) co_await sleepFor(deps_.timers, kUnminimizeSettle);
        }
        // A running process may still have nothing on screen, even after the raising above, and
        // then there would be nothing to capture.
        if (!ownsOnScreenWindow(*pid)) {
            warn("app has no on-screen window, sending reopen bundle_id=" + bundleID + " pid=" + std::to_string(*pid));
            // A managed window elsewhere (minimised, on another desktop) is brought up; without one
            // the application is started once more, as its entry says.
            if (!deps_.accessibility.windows(*pid).empty()) {
                deps_.accessibility.activateProcess(*pid, 0);
            } else if (const auto entry = installedEntry(bundleID)) {
                workspace()->launch(*entry, "");
            }
            co_await sleepFor(deps_.timers, kReopenSettle);
        }
    } else if (const auto entry = installedEntry(bundleID)) {
        info("addSharedApp: cold-launching installed app bundle_id=" + bundleID + " url=" + entry->path);
        workspace()->launch(*entry, "");
        // Waits for the first window of the new process, at most kLaunchChecks times
        // kLaunchCheckInterval. Running out of checks is not an error: the pass below runs anyway,
        // and polling picks up a window that appears later.
        for (int check = 0; check < kLaunchChecks; ++check) {
            co_await sleepFor(deps_.timers, kLaunchCheckInterval);
            const auto started = runningInstance(bundleID);
            // The pid is looked up afresh at each check, since the process may not be listed yet.
            // Without accessibility rights a window must be on screen to end the wait; with them a
            // managed window elsewhere is enough.
            if (started && (ownsOnScreenWindow(*started) ||
                            (accessibilityTrusted() && !deps_.accessibility.windows(*started).empty()))) {
                break;
            }
        }
    } else {
        // The id stays in the shared set all the same, so an application started later by other
        // means is found by polling.
        warn("addSharedApp: app not running or installed bundle_id=" + bundleID);
    }

    syncAppWindows(true);
    // If a pass was already running, the request above is queued behind it. The wait ends after
    // that queued pass too, so the primary window read below comes from a pass that knew this
    // application.
    co_await PassesIdleAwaiter(&passRunning_, &passIdleWaiters_);
    // A mobile client follows the newly shared application.
    if (mobileActiveWindowID_) {
        const auto primary = primaryWindowByBundle_.find(bundleID);
        if (primary != primaryWindowByBundle_.end() && primary->second != *mobileActiveWindowID_) {
            mobileActiveWindowID_ = primary->second;
            applyMobileWindowPauseState();
        }
    }
    ensurePolling();

    if (windowID == 0 || !accessibilityTrusted()) co_return;
    // The window to focus: its owner as the window server names it, else the running instance.
    const auto listed = deps_.windows.snapshot({.onScreenOnly = false, .excludeDesktopElements = false,
                                                .onlyWindow = windowID});
    // The frame goes along to the accessibility lookup as a further hint beside the id. Both
    // values stay empty when the window server does not list the window, and then the pid of the
    // running instance is used.
    std::optional<std::int32_t> pid;
    std::optional<platform::Rect> frame;
    if (!listed.empty()) {
        frame = listed.front().bounds;
        pid = listed.front().pid;
    }
    if (!pid) pid = runningInstance(bundleID);
    if (!pid || *pid <= 0) co_return;
    const auto element = deps_.accessibility.find(*pid, windowID, frame);
    if (!element) co_return;
    // A minimised window has to come back before it can take the focus, hence a first raise and a
    // pause, and then activation and a second raise.
    if (sharing::AXWindowLookup::isMinimized(*element)) {
        deps_.accessibility.raise(*element);
        co_await sleepFor(deps_.timers, kFocusUnminimizeSettle);
    }
    deps_.accessibility.activateProcess(*pid, windowID);
    deps_.accessibility.raise(*element);
    // runStopWindow looks here first when it picks the window to bring forward after another one
    // is stopped.
    lastInteractedWindowID_ = windowID;
    syncAppWindows(true);
    co_await PassesIdleAwaiter(&passRunning_, &passIdleWaiters_);
}

// Compares ids for an exact match. Both callers treat an empty answer as "not installed" and
// launch nothing.
std::optional<platform::DesktopEntry> MultiWindowCaptureManager::installedEntry(const std::string& bundleID) {
    // Only an id of the entry index: a name from the client is never taken as a path or a command.
    if (!workspace()) return std::nullopt;
    for (auto& entry : workspace()->desktopEntries()) {
        if (entry.id == bundleID) return std::move(entry);
    }
    return std::nullopt;
}

// ---- the whole desktop ----

MainTask MultiWindowCaptureManager::runFullDesktopSharing([[maybe_unused]] TaskContext ctx) {
    // Without discovery sources the list is empty, which ends in the same status message as a
    // machine with no active display.
    const auto screens =
        deps_.discovery ? deps_.discovery->screens.activeScreens() : std::vector<platform::ScreenInfo>{};
    const auto main = std::ranges::find_if(screens, [](const platform::ScreenInfo& s) { return s.main; });
    if (screens.empty()) {
        if (onStatus_) onStatus_(std::string(L10n::t("log.host_no_main_display")));
        co_return;
    }
    // When no screen is flagged as the main one, the first in the list is shared.
    const platform::ScreenInfo display = main != screens.end() ? *main : screens.front();

    // An earlier desktop capture is stopped completely before the new engine is made, so the two
    // do not run side by side under the same id. The engine stays alive in this coroutine's frame
    // while the stop is waited for.
    if (auto earlier = takeEngine(fullDesktopWindowID)) {
        co_await onQueue(commandWaits_, [&earlier] { earlier->stopCapture().wait(); });
    }

    // Shared by both ways a start can fail, with no engine made or a start that reports an error.
    // The flag is lowered before the topology is published, so that what is sent matches the
    // state.
    auto fail = [this](const std::string& description) {
        isSharingFullDesktop_ = false;
        deps_.logger.log(QuorviLogLevel::error, "CAPTURE", "startFullDesktopSharing failed error=" + description);
        if (onStatus_) onStatus_(L10n::f("log.host_desktop_failed", description));
        // The client must not keep a desktop entry (nor the injector its window) for a stream
        // that is not there.
        publishTopology(lastAppWindows_, {}, true);
    };
    auto engine = deps_.engines.makeEngine();
    if (!engine) {
        fail(describe(CaptureStartError{"QuorviCapture", kNoEngineError}));
        co_return;
    }
    engine->setDynamicResolutionEnabled(dynamicResolutionEnabled_);
    engine->setNetworkTier(networkTier_, linkRTTMs_);
    engine->setClientQuality(clientQuality_);
    if (onEncodedFrame_) {
        // The callback holds its own copy of the handler and not this, so a frame touches nothing
        // of the manager, and a handler set later does not reach this engine.
        engine->setOnEncodedFrame([handler = onEncodedFrame_](EncodedFrame f) {
            // Limits a side to what 16 bits can hold: -1 becomes 0 and 70000 becomes 65535, where
            // a plain cast would wrap it round to 4464.
            const auto side = [](int v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 0xFFFF)); };
            handler(static_cast<std::uint8_t>(f.codec), f.keyframe ? 1 : 0, f.windowID, f.timeMicros,
                    side(f.advertisedWidth), side(f.advertisedHeight), f.data);
        });
    }
    // State, engine entry and topology are in place before the start is asked for, so the client
    // knows the desktop entry when the first frame arrives. If the start fails, this is undone
    // below.
    fullDesktopSize_ = TopologySize{display.width, display.height};
    isSharingFullDesktop_ = true;
    // Ownership moves into the map on the next line. This pointer starts the capture and
    // afterwards serves to tell whether the entry is still the same engine.
    ScreenCaptureEngineApi* const ours = engine.get();
    engines_[fullDesktopWindowID] = std::move(engine);
    // A mobile client that was following a window is switched over to the desktop; one that
    // follows nothing is left so.
    if (mobileActiveWindowID_) {
        mobileActiveWindowID_ = fullDesktopWindowID;
        applyMobileWindowPauseState();
    }
    publishTopology(lastAppWindows_, {}, true);

    auto started = ours->startDesktopCapture(platform::Rect{display.x, display.y, display.width, display.height},
                                             fullDesktopWindowID, targetFPS_, kEngineScaleFactor, true);
    const CaptureStartResult result = co_await onQueue(commandWaits_, [&started] { return waitForStart(started); });
    // A stop, a later desktop start or stopAll may have taken the engine meanwhile: then it is
    // theirs to stop, and the state is theirs too.
    const auto slot = engines_.find(fullDesktopWindowID);
    // The pointer is compared here and not followed, because the engine may have been destroyed
    // during the wait.
    const bool stillOurs = slot != engines_.end() && slot->second.get() == ours;
    if (!result) {
        // Whoever took the engine has already set the state and published it. Reporting a failure
        // now would lower the flag of a newer desktop share.
        if (!stillOurs) co_return;
        // The entry is sure to be there: it was checked just above, and nothing has been waited
        // for in between.
        auto failed = takeEngine(fullDesktopWindowID);
        co_await onQueue(commandWaits_, [&failed] { failed->stopCapture().wait(); });
        fail(describe(result.error()));
        co_return;
    }
    if (!stillOurs) co_return;
    const int width = static_cast<int>(display.width);
    const int height = static_cast<int>(display.height);
    info("started full_desktop display=" + std::to_string(display.id) + " res=" + std::to_string(width) + "x" +
         std::to_string(height) + " fps=" + std::to_string(targetFPS_));
    if (onStatus_) onStatus_(L10n::f("log.host_desktop_started", width, height));
}

// The flag is lowered before the wait, so a discovery pass that runs meanwhile already sets the
// audio scope without the desktop. Shared applications and their engines are left as they are.
MainTask MultiWindowCaptureManager::runStopDesktop([[maybe_unused]] TaskContext ctx) {
    isSharingFullDesktop_ = false;
    if (auto engine = takeEngine(fullDesktopWindowID)) {
        co_await onQueue(commandWaits_, [&engine] { engine->stopCapture().wait(); });
    }
    publishTopology(lastAppWindows_, {}, true);
    if (onStatus_) onStatus_(std::string(L10n::t("log.host_desktop_stopped")));
}

// ---- stopping ----

void MultiWindowCaptureManager::stopWindow(std::uint32_t windowID) {
    // The desktop has no owner application and needs no suppression record, so it does not go
    // through the window path.
    if (windowID == fullDesktopWindowID) {
        runStopDesktop(commandContext());
        return;
    }
    runStopWindow(commandContext(), windowID);
}

// Stops one window, then the whole application if that was its primary or last normal window, and
// otherwise brings the next window forward. With applications left it ends in a forced pass,
// without any in a cleared state.
MainTask MultiWindowCaptureManager::runStopWindow([[maybe_unused]] TaskContext ctx, std::uint32_t windowID) {
    const sharing::PidBundleMap pids = resolveSharedPIDToBundleMap();
    // Kept as a copy, because a discovery pass can replace lastAppWindows_ during the waits below.
    std::optional<sharing::ShareableWindow> stopped;
    for (const auto& w : lastAppWindows_) {
        if (w.windowID() == windowID) stopped = w;
    }
    const std::string bundle =
        stopped ? sharing::resolvedSharedBundleID(*stopped, pids, sharedBundleIDs_).value_or("") : std::string();
    // Written before the engine is stopped: a pass that runs during that wait leaves out
    // suppressed windows, and would otherwise start a new engine for this one.
    suppressedWindows_[windowID] = sharing::suppressedRecordFor(stopped ? &*stopped : nullptr, bundle, 0,
                                                                interactionSeq_, contentClickSeqByBundle_);
    if (auto engine = takeEngine(windowID)) {
        co_await onQueue(commandWaits_, [&engine] { engine->stopCapture().wait(); });
    }
    forgetWindowGeometry(windowID);

    const sharing::WindowIDSet none;
    // The answer depends on the shared set as it is at the moment of the call: once an application
    // has left the set, its windows no longer belong to it.
    const auto belongsTo = [&](const sharing::ShareableWindow& w, const std::string& b) {
        return sharing::resolvedSharedBundleID(w, pids, sharedBundleIDs_) == b;
    };
    // The applications that stop: the one whose primary window this is, and the window's own when
    // it was the last normal window of it.
    std::set<std::string> stopping;
    // With windows 11 (primary) and 12, stopping 11 stops the application and 12 with it. Stopping
    // 12 stops 12 alone, as 11 is still there as a normal window.
    for (const auto& [b, primary] : primaryWindowByBundle_) {
        if (primary == windowID) stopping.insert(b);
    }
    if (stopped && !bundle.empty() && sharing::isNormalAppWindow(*stopped, none, none) &&
        std::ranges::none_of(lastAppWindows_, [&](const sharing::ShareableWindow& w) {
            return w.windowID() != windowID && sharing::isNormalAppWindow(w, none, none) && belongsTo(w, bundle);
        })) {
        stopping.insert(bundle);
    }
    for (const auto& app : stopping) {
        // Which windows are the application's is decided before it leaves the shared set.
        std::vector<std::uint32_t> windows;
        for (const auto& w : lastAppWindows_) {
            if (belongsTo(w, app)) windows.push_back(w.windowID());
        }
        primaryWindowByBundle_.erase(app);
        sharedBundleIDs_.erase(app);
        // The record written above goes as well, so the application starts with no stopped windows
        // when it is shared again.
        std::erase_if(suppressedWindows_, [&](const auto& entry) { return entry.second.bundleID == app; });
        for (const std::uint32_t id : windows) {
            if (auto engine = takeEngine(id)) {
                co_await onQueue(commandWaits_, [&engine] { engine->stopCapture().wait(); });
            }
            forgetWindowGeometry(id);
        }
    }

    // The next window of the same application comes to the front.
    if (!bundle.empty() && !stopping.contains(bundle) && accessibilityTrusted()) {
        std::vector<sharing::ShareableWindow> candidates;
        for (const auto& w : lastAppWindows_) {
            if (w.windowID() != windowID && sharing::isNormalAppWindow(w, none, none) &&
                !suppressedWindows_.contains(w.windowID()) && belongsTo(w, bundle)) {
                candidates.push_back(w);
            }
        }
        // Gives the end iterator when the id is not among the candidates. That is how the last
        // used window drops out when it belongs to another application or is the one being
        // stopped.
        const auto withID = [&](std::uint32_t id) {
            return std::ranges::find_if(candidates, [id](const auto& w) { return w.windowID() == id; });
        };
        // The order of choice is the window used last, then the primary one, then the first
        // candidate.
        auto chosen = withID(lastInteractedWindowID_);
        if (chosen == candidates.end()) {
            const auto primary = primaryWindowByBundle_.find(bundle);
            if (primary != primaryWindowByBundle_.end()) chosen = withID(primary->second);
        }
        if (chosen == candidates.end() && !candidates.empty()) chosen = candidates.begin();
        if (chosen != candidates.end() && chosen->owner) {
            const std::int32_t pid = chosen->owner->pid;
            if (const auto element = deps_.accessibility.find(pid, chosen->windowID(), chosen->frame())) {
                // When the stopped window is unknown, its process is taken to be that of the next
                // window, so the focus test below decides alone.
                const std::int32_t stoppedPID = stopped && stopped->owner ? stopped->owner->pid : pid;
                // Activating moves the focus to another application: only when the stopped window's
                // process had it, or the next window is another process's.
                if (stoppedPID != pid || deps_.accessibility.focusedWindowID(stoppedPID)) {
                    deps_.accessibility.activateProcess(pid, 0);
                }
                deps_.accessibility.raise(*element);
                co_await sleepFor(deps_.timers, kNextWindowSettle);
            }
        }
    }

    // Other applications are still shared: a forced pass brings engines and topology in line with
    // what is left.
    if (!sharedBundleIDs_.empty()) {
        syncAppWindows(true);
        co_await PassesIdleAwaiter(&passRunning_, &passIdleWaiters_);
        co_return;
    }
    // Nothing shared any more.
    stopDiscoveryTasks();
    // Without these records the next share starts from nothing: an empty window list alone keeps a
    // pass from being skipped as unchanged. A desktop capture is not touched here.
    lastAppWindows_.clear();
    minimizedWindows_.clear();
    knownOpenAXWindowIDs_.clear();
    knownStandardAXWindowIDs_.clear();
    knownOffSpaceCGWindowIDs_.clear();
    publishTopology({}, {}, false);
    if (virtualDisplayManager_) virtualDisplayManager_->destroyVirtualDisplay();
}

// Returns without waiting for the engines. The counter goes up first because a running pass has no
// token to cancel: it compares the count after its waits and ends when it differs.
void MultiWindowCaptureManager::stopAll() {
    ++stopAllCount_;
    stopDiscoveryTasks();
    deps_.audio.stop();
    std::vector<std::unique_ptr<ScreenCaptureEngineApi>> stopped;
    // The engines leave the map at once, so code that runs afterwards finds no capture although
    // the actual stopping still goes on.
    for (auto& [id, engine] : engines_) stopped.push_back(std::move(engine));
    engines_.clear();
    // Stopped one after the other, off the main thread.
    retire(std::move(stopped));
    primaryWindowByBundle_.clear();
    suppressedWindows_.clear();
    minimizedWindows_.clear();
    windowIconStates_.clear();
    windowContentInsets_.clear();
    windowCroppedSizes_.clear();
    contentClickSeqByBundle_.clear();
    sharedBundleIDs_.clear();
    knownOpenAXWindowIDs_.clear();
    knownStandardAXWindowIDs_.clear();
    knownOffSpaceCGWindowIDs_.clear();
    lastAppWindows_.clear();
    lastTopology_.clear();
    mobileActiveWindowID_.reset();
    isSharingFullDesktop_ = false;
    // A resend still waiting on the timer would otherwise fire after everything had been stopped.
    resendTimer_.cancel();
    resendDeferred_ = false;
}

// ---- clicks ----

void MultiWindowCaptureManager::notifyWindowLeftClickReleased(std::uint32_t windowID, double relX, double relY,
                                                              double windowWidth, double windowHeight) {
    // Finds the application that owns the clicked window, lets the click rule decide, and if the
    // click counts raises that application's number and schedules new passes.
    if (windowID == 0) return;
    const sharing::PidBundleMap pids = resolveSharedPIDToBundleMap();
    std::optional<std::string> bundle;
    for (const auto& w : lastAppWindows_) {
        if (w.windowID() == windowID) bundle = sharing::resolvedSharedBundleID(w, pids, sharedBundleIDs_);
    }
    // A window that opened since the last pass is not in the list yet, so the window server is
    // asked for its owner, and the process map then gives the application.
    if (!bundle) {
        const auto listed = deps_.windows.snapshot({.onScreenOnly = false, .excludeDesktopElements = false,
                                                    .onlyWindow = windowID});
        if (!listed.empty() && listed.front().pid) {
            const auto it = pids.find(*listed.front().pid);
            if (it != pids.end()) bundle = it->second;
        }
    }
    if (!bundle || bundle->empty()) return;
    const auto primary = primaryWindowByBundle_.find(*bundle);
    const bool isPrimary = primary != primaryWindowByBundle_.end() && primary->second == windowID;
    if (!sharing::countsAsContentClick(*bundle, isPrimary, relX, relY, windowWidth, windowHeight)) return;
    // This count is handed to representSuppressedWindows in the next full pass, beside the records
    // of the stopped windows.
    ++contentClickSeqByBundle_[*bundle];
    schedulePostInteractionSync();
}

}  // namespace quorvi::app
