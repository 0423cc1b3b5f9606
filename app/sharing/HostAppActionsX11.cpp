/*
 * Carries out requests to open a new window of an application, close a window or quit a process.
 * Each public method first checks its request on the spot against the workspace, the window server
 * or the list shown to the client, then hands the part that must wait to a coroutine paced by
 * timers. The coroutines take their arguments by value, so nothing of the caller's has to outlive
 * the first wait, and run with a context tied to this object's lifetime. Outcomes go to the
 * capture manager, which is told of a new window or asked to sync its windows after a quit.
 */
#include "app/sharing/HostAppActionsX11.hpp"

#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/platform/ProcessTable.hpp"
#include "app/platform/Workspace.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/MultiWindowCaptureManagerApi.hpp"

#include <algorithm>
#include <csignal>

namespace quorvi::app {

namespace {

constexpr const char* kNewWindowAction = "new-window";

}  // namespace

// self_ is the one strong reference to this token, so weak copies of it expire when the object is
// destroyed.
X11HostAppActions::X11HostAppActions(Dependencies deps)
    : deps_(std::move(deps)), self_(std::make_shared<X11HostAppActions*>(this)) {}

X11HostAppActions::~X11HostAppActions() = default;

TaskContext X11HostAppActions::context() const {
    TaskContext ctx;
    ctx.executor = &deps_.mainThread;
    std::weak_ptr<X11HostAppActions*> weak = self_;
    // The test holds a weak reference only: it neither keeps the actions alive nor reads through a
    // pointer to them after destruction.
    ctx.ownerAlive = [weak] { return !weak.expired(); };
    return ctx;
}

void X11HostAppActions::warn(const std::string& message) { deps_.logger.warn("CAPTURE", message); }

// A running pid wins even when its application is not bundleID, and the result then carries the
// real id. Callers must compare it: pid 500 running "b", asked for as "a", returns {500, "b"}.
std::optional<X11HostAppActions::Running> X11HostAppActions::findApplication(const std::string& bundleID,
                                                                               std::int32_t pid) {
    const auto state = deps_.workspace.state("en");
    const auto& apps = state.applications;
    if (pid > 0) {
        const auto it = std::find_if(apps.begin(), apps.end(), [&](const auto& a) { return a.pid == pid; });
        if (it != apps.end()) return Running{it->pid, it->bundleId};
    }
    const auto it = std::find_if(apps.begin(), apps.end(), [&](const auto& a) { return a.bundleId == bundleID; });
    if (it == apps.end()) return std::nullopt;
    return Running{it->pid, it->bundleId};
}

// Takes windows of every kind, unlike newWindow(), so that one already there is never mistaken for
// a new one.
std::set<std::uint32_t> X11HostAppActions::applicationWindows(const std::string& bundleID) {
    std::set<std::uint32_t> ids;
    for (const auto& app : deps_.workspace.state("en").applications) {
        if (app.bundleId != bundleID) continue;
        for (const auto& element : deps_.accessibility.allWindows(app.pid)) {
            if (const auto id = sharing::AXWindowLookup::windowID(element); id && *id != 0) ids.insert(*id);
        }
    }
    return ids;
}

// Returns 0 when nothing new has shown yet; a window number of 0 is skipped for that reason.
std::uint32_t X11HostAppActions::newWindow(const std::string& bundleID, const std::set<std::uint32_t>& before) {
    // A relaunch may answer from another process of the application than the one asked.
    for (const auto& app : deps_.workspace.state("en").applications) {
        if (app.bundleId != bundleID) continue;
        for (const auto& element : deps_.accessibility.allWindows(app.pid)) {
            if (!sharing::AXWindowLookup::isStandardOrDialogWindow(element)) continue;
            const auto id = sharing::AXWindowLookup::windowID(element);
            if (id && *id != 0 && !before.contains(*id)) return *id;
        }
    }
    return 0;
}

bool X11HostAppActions::triggerNewWindowMenu(const std::string& bundleID) {
    for (const auto& entry : deps_.workspace.desktopEntries()) {
        if (entry.id != bundleID) continue;
        const bool hasAction = std::any_of(entry.actions.begin(), entry.actions.end(),
                                           [](const auto& a) { return a.id == kNewWindowAction; });
        // The first entry with this id decides; a later entry with the same id is not tried.
        return hasAction && deps_.workspace.launch(entry, kNewWindowAction);
    }
    return false;
}

// ---- new window -----------------------------------------------------------------------------------

void X11HostAppActions::openNewWindow(const std::string& bundleID, std::int32_t pid) {
    if (bundleID.empty()) return;
    auto app = findApplication(bundleID, pid);
    // The client's pid may have ended or been reused by another application, so the second lookup
    // goes by application id alone.
    if (!app || app->bundleID != bundleID) app = findApplication(bundleID, 0);
    if (!app) {
        // Not running: sharing it starts it.
        deps_.captureManager.addSharedApp(bundleID);
        return;
    }
    runOpenNewWindow(context(), bundleID, *app);
}

MainTask X11HostAppActions::runOpenNewWindow([[maybe_unused]] TaskContext ctx, std::string bundleID, Running app) {
    // Must be taken before anything is launched, or a window that opens quickly would count as
    // old. With {10, 11} before and {10, 11, 12} after, newWindow() can only answer 12.
    const auto before = applicationWindows(bundleID);
    deps_.accessibility.activateProcess(app.pid, 0);
    co_await sleepFor(deps_.timers, kRaiseSettle);

    if (!triggerNewWindowMenu(bundleID)) {
        // Without a new-window action the entry's command line is run again: most applications
        // answer a second start with a window of the running instance.
        for (const auto& entry : deps_.workspace.desktopEntries()) {
            if (entry.id != bundleID) continue;
            deps_.workspace.launch(entry, "");
            break;
        }
    }

    std::uint32_t found = 0;
    // Waits before each look, at most 30 times 120 ms, so it gives up after about 3.6 seconds.
    for (int attempt = 0; attempt < kNewWindowPolls && found == 0; ++attempt) {
        co_await sleepFor(deps_.timers, kNewWindowPoll);
        found = newWindow(bundleID, before);
    }
    // Called with 0 as well, when no new window showed in time; only the fitting below needs a
    // real window.
    deps_.captureManager.focusAndShareSpecificWindow(bundleID, found);
    if (found != 0) deps_.zoomCoordinator.fitNewlyAdoptedWindowIfNeeded(found, {});
}

// ---- close ---------------------------------------------------------------------------------------

void X11HostAppActions::closeWindowSafely(std::uint32_t windowID, std::int32_t fallbackPID) {
    if (windowID == 0) return;
    // A callback that is not set counts as "no", so at least one of them must vouch for the
    // window.
    const bool listed = deps_.listed && deps_.listed().owningWindow(windowID) != nullptr;
    const bool shared = deps_.sharedWindows && deps_.sharedWindows().contains(windowID);
    if (!listed && !shared) {
        warn("close refused: window " + std::to_string(windowID) + " is neither listed nor shared");
        return;
    }
    const auto entries = deps_.windows.snapshot({.onlyWindow = windowID});
    std::int32_t pid = fallbackPID;
    std::optional<platform::Rect> frame;
    if (!entries.empty() && entries.front().id == windowID) {
        // The window server's owner replaces the pid the client sent, which serves only when the
        // server names none.
        if (entries.front().pid) pid = *entries.front().pid;
        frame = entries.front().bounds;
    }
    if (pid <= 0) return;
    const auto element = deps_.accessibility.find(pid, windowID, frame);
    if (!element) return;
    runClose(context(), *element);
}

// The close button is pressed only after the window has had 450 ms to leave full screen; a window
// that is not full screen is closed without a wait.
MainTask X11HostAppActions::runClose([[maybe_unused]] TaskContext ctx, sharing::AXWindowLookup::Element element) {
    if (sharing::AXWindowLookup::isFullScreen(element)) {
        deps_.accessibility.setFullScreen(element, false);
        co_await sleepFor(deps_.timers, kLeaveFullScreenSettle);
    }
    deps_.accessibility.pressCloseButton(element);
}

// ---- quit ----------------------------------------------------------------------------------------

bool X11HostAppActions::ownsDesktopWindow(std::int32_t pid) {
    const auto windows = deps_.windows.snapshot();
    return std::any_of(windows.begin(), windows.end(), [&](const platform::WindowInfo& w) {
        return w.type == platform::WindowType::desktop && w.pid && *w.pid == pid;
    });
}

std::optional<std::string> X11HostAppActions::executableRefusal(std::int32_t pid) {
    const auto theirs = deps_.processes.process(pid);
    // A process whose executable cannot be read (another user's) is not ours to quit.
    if (!theirs || !theirs->executable) return "runs an executable we cannot read";
    const auto ours = deps_.processes.process(deps_.selfPID);
    // Compares the files, not the pids, so another running instance of our own program is refused
    // too.
    if (ours && ours->executable && ours->executable->sameFile(*theirs->executable)) return "runs our executable";
    return std::nullopt;
}

// Acts only on an enabled spec with a target window. The id is copied first so that the later
// calls do not depend on the spec staying unchanged, and the ledger is saved only when a window
// was really put back.
void X11HostAppActions::restoreMobileTarget() {
    auto& coordinator = deps_.zoomCoordinator;
    const auto& spec = coordinator.activeSpec();
    if (!spec || !spec->enabled || spec->targetWindowID == 0) return;
    const auto target = spec->targetWindowID;
    coordinator.cancelSwitchRestore(target);
    if (coordinator.restorePlacedWindow(target)) coordinator.saveLedger();
}

// Checks run from cheap to costly, and nothing is signalled until all have passed. Empty and
// never-quit ids return without a log line, while later refusals are logged with their reason.
void X11HostAppActions::quitApplication(const std::string& bundleID, std::int32_t pid, bool force) {
    if (bundleID.empty() || bundleID == kFileManagerBundleID || bundleID == kFullDesktopBundleID) return;
    const auto app = findApplication(bundleID, pid);
    if (!app) return;
    const auto refuse = [&](const std::string& why) {
        warn("quit refused: pid " + std::to_string(app->pid) + " (" + bundleID + ") " + why);
    };
    if (app->bundleID != bundleID) return refuse("runs another application (" + app->bundleID + ")");
    if (app->pid <= 0 || app->pid == deps_.selfPID) return refuse("is this process");
    // The handle comes first: whatever the checks below find holds for the process it signals.
    auto process = platform::PidFd::open(app->pid);
    if (!process) return;
    if (process->exited()) {
        // Ended already: nothing to signal, only its windows to drop.
        deps_.captureManager.syncAppWindows(true);
        return;
    }
    // A pid alone can be reused, so the start time must match as well: pid 4242 listed with start
    // 9000 but now showing 12000 is a different process. A missing value on either side also
    // refuses.
    std::optional<std::uint64_t> listedStart;
    if (const ListedApplication* listed = deps_.listed ? deps_.listed().find(bundleID, app->pid) : nullptr) {
        for (const ListedProcess& p : listed->processes)
            if (p.pid == app->pid) listedStart = p.startTicks;
    }
    const auto start = deps_.processes.startTicks(app->pid);
    if (!listedStart || !start || *start != *listedStart) return refuse("is not the process listed to the client");
    if (const auto why = executableRefusal(app->pid)) return refuse(*why);
    if (ownsDesktopWindow(app->pid)) return refuse("owns the desktop");

    // Done before the signal, while the application still has its windows.
    restoreMobileTarget();
    // SIGTERM lets the application clean up or ignore the request; SIGKILL cannot be caught.
    process->signal(force ? SIGKILL : SIGTERM);
    runQuit(context(), std::move(*process));
}

// Owns the handle while polling, for at most 16 times 150 ms, or 2.4 seconds. The windows are
// synced in either case, even if the process is still running by then.
MainTask X11HostAppActions::runQuit([[maybe_unused]] TaskContext ctx, platform::PidFd process) {
    for (int poll = 0; poll < kQuitPolls && !process.exited(); ++poll) co_await sleepFor(deps_.timers, kQuitPoll);
    deps_.captureManager.syncAppWindows(true);
}

}  // namespace quorvi::app
