// The client's application actions over a scripted window list and desktop entries, with real
// child processes to quit: new-window detection, closing only listed or shared windows (full
// screen left first), and quitting only the process the client was shown.
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/platform/linux/ProcProcessTable.hpp"
#include "app/platform/Workspace.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/HostAppActionsX11.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Drives X11HostAppActions through openNewWindow(), closeWindowSafely() and quitApplication() and
// reads the outcome from what the fakes recorded. The fixture owns the fakes and builds the
// actions object on first use, giving it callables that read the fixture's lists at the time of
// each request. Two clocks run side by side. Timers and queued work move only when a test calls
// advance(), while child processes live in real time and are waited for by polling.
extern char** environ;

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using platform::WindowInfo;
using platform::WindowType;

constexpr const char* kEditor = "org.example.Editor";

// Installed entries as set; running applications from the window list, as the desktop's own rules
// match them; launches recorded and answered by `onLaunch`.
class ScriptedWorkspace final : public platform::Workspace {
public:
    explicit ScriptedWorkspace(platform::WindowServer& windows) : windows_(windows) {}
    std::vector<platform::DesktopEntry> desktopEntries() override { return entries; }
    platform::WorkspaceState state(std::string_view) override {
        // Derived from the server's current windows on every call, so a later setWindows() changes
        // the running applications with no further step.
        return {platform::runningApplications(windows_.snapshot(), entries, "en"), std::nullopt, true};
    }
    bool launch(const platform::DesktopEntry& entry, const std::string& action) override {
        // An entry started plainly is recorded by its id alone, one started through an action as
        // id:action, so the tests can tell the two apart.
        launches.push_back(entry.id + (action.empty() ? "" : ":" + action));
        // Runs before launch() returns, so windows set directly in the callback are already there
        // when the caller goes on.
        if (onLaunch) onLaunch();
        return true;
    }

    std::vector<platform::DesktopEntry> entries;
    std::vector<std::string> launches;
    std::function<void()> onLaunch;

private:
    platform::WindowServer& windows_;
};

platform::DesktopEntry entry(std::string id, bool newWindowAction) {
    platform::DesktopEntry e;
    e.id = std::move(id);
    e.name = "Editor";
    e.exec = "editor";
    // The action's id is what a new-window request finds in the entry; without it the entry itself
    // is started again.
    if (newWindowAction) e.actions.push_back({.id = "new-window", .name = "New Window", .localisedNames = {}, .icon = {}, .exec = "editor --new"});
    return e;
}

// The defaults describe a normal, managed, visible window with all its buttons, and each test
// takes away what it is about. Ids appear in hexadecimal in the window control's record but in
// decimal in the capture manager's: 0x200 is found there as 512.
WindowInfo window(std::uint32_t id, std::int32_t pid, std::string app = kEditor,
                  platform::Rect bounds = {0, 0, 800, 600}) {
    WindowInfo w;
    w.id = id;
    w.pid = pid;
    w.appId = std::move(app);
    w.bounds = bounds;
    w.title = "window " + std::to_string(id);
    w.type = WindowType::normal;
    w.managed = true;
    w.viewable = true;
    w.allowed = {.close = true, .minimize = true, .maximizeHorz = true, .maximizeVert = true};
    return w;
}

// The kernel's table, except that it does not show the executables of `hidden` processes (as for
// another user's processes).
class HidingProcessTable final : public platform::ProcessTable {
public:
    std::map<std::int32_t, std::int32_t> parentMap() override { return real_.parentMap(); }
    std::optional<platform::ProcessEntry> process(std::int32_t pid) override {
        auto entry = real_.process(pid);
        // Only the executable is withheld. The process still exists and its start time can still
        // be read, so it can be listed like any other.
        if (entry && hidden.contains(pid)) entry->executable.reset();
        return entry;
    }
    std::optional<std::uint64_t> startTicks(std::int32_t pid) override { return real_.startTicks(pid); }
    std::set<std::int32_t> hidden;

private:
    platform::ProcProcessTable real_;
};

// A child process we start and end ourselves; `ignoreTerm` makes it ignore SIGTERM.
class Child {
public:
    explicit Child(bool ignoreTerm = false, const char* program = "sleep 60") {
        // An ignored signal stays ignored across exec.
        const std::string script = std::string(ignoreTerm ? "trap '' TERM; " : "") + "exec " + program;
        const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        // posix_spawn returns its error instead of setting errno. On failure the id becomes 0,
        // which the destructor must not signal, because kill() with 0 reaches the caller's whole
        // process group.
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
        // Signals sent before the shell has set its dispositions and run the program would test
        // the shell: wait until the program runs.
        const std::string name = std::string(program).substr(0, std::string(program).find(' '));
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
            std::string line;
            std::getline(comm, line);
            // comm changes from the shell's name to the program's at exec. An empty line means
            // that nothing could be read, and waiting longer would not help. The kernel cuts comm
            // to 15 characters, so a longer program name would never match and would use up the
            // full 20 seconds.
            if (line == name || line.empty()) break;
            std::this_thread::sleep_for(2ms);
        }
    }
    ~Child() {
        // Once the child has been reaped, the kernel may give its id to another process, so it
        // must not be signalled any more.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Waits until it ended; the signal that ended it, 0 for an exit, -1 when it is still running.
    int waitEnded(std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child runs and its id once it has ended.
            // That second case also reaps it, which is why the flag is set before returning.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }
    // A result of 0 means that the child has not ended. Otherwise the child is reaped here and its
    // exit status dropped, so a test that wants to know the signal has to call waitEnded() first.
    bool running() {
        if (reaped_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        reaped_ = true;
        return false;
    }
    // Waits until it has exited without reaping it (it stays a zombie).
    bool waitZombie() {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The program name stands in parentheses and may itself contain spaces or parentheses,
            // so the search starts from the last one. In "123 (true) Z 1" the state letter is two
            // characters after it.
            const auto close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    pid_t pid_ = 0;
    bool reaped_ = false;
};

// The members are public because the set-up functions of the refused quits are free lambdas that
// change the fixture from outside.
class HostAppActionsTest : public ::testing::Test {
public:
    HostAppActionsTest() {
        workspace.entries.push_back(entry(kEditor, true));
        spec.enabled = false;
    }

    // Built once, on first use, so that a test can arrange the scene beforehand. A change to
    // selfPID has to come before the first call. The listed and shared windows go in as callables
    // and may change at any time.
    X11HostAppActions& actions() {
        if (!actions_) {
            actions_ = std::make_unique<X11HostAppActions>(X11HostAppActions::Dependencies{
                .mainThread = main,
                .timers = timers,
                .workspace = workspace,
                .windows = server,
                .accessibility = lookup,
                .processes = processes,
                .captureManager = neighbours.captureManager,
                .zoomCoordinator = neighbours.mobileViewportCoordinator,
                .logger = logger,
                .listed = [this]() -> const ListedApplications& { return listedRecord(); },
                .sharedWindows = [this] { return sharedWindows; },
                .selfPID = selfPID});
        }
        return *actions_;
    }

    // Moves the manual clock in steps of 10 ms and runs the queued work after each, so that work
    // queued by one timer can set the next one within the same call. A duration between two steps
    // is rounded up: 25 ms moves the clock by 30.
    void advance(Duration d) {
        const auto step = std::chrono::duration_cast<Duration>(10ms);
        for (Duration done{}; done < d; done += step) {
            timers.advance(step);
            main.runPending();
        }
    }

    // The capture manager and the viewport coordinator write to one log. The prefix has to stand
    // at the start of a line, so naming one of them picks its calls in their order.
    std::vector<std::string> calls(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& t : neighbours.log.texts())
            if (t.rfind(prefix, 0) == 0) out.push_back(t);
        return out;
    }

    // The record a list of `listedStarts` and `listedWindows` leaves.
    const ListedApplications& listedRecord() {
        // Rebuilt on every request and returned by reference, so a result holds only until the
        // next call. This lets a test alter listedStarts after listProcess() and have the change
        // seen.
        record_ = {};
        for (const auto& [key, start] : listedStarts)
            record_.applications.push_back({.bundleID = key.first, .processes = {{key.second, start}}, .windows = {}});
        // Listed windows go under a bundle of their own, without processes, so listing a window
        // never makes the editor's process look listed.
        if (!listedWindows.empty())
            record_.applications.push_back(
                {.bundleID = "org.example.Windows", .processes = {}, .windows = {listedWindows.begin(), listedWindows.end()}});
        return record_;
    }

    // Stores the start time beside the id, because an id alone may later belong to another
    // process. The child must not have been reaped yet, since its start time is read and
    // dereferenced here.
    void listProcess(const Child& c, const std::string& bundle = kEditor) {
        listedStarts[{bundle, c.pid()}] = *processes.startTicks(c.pid());
    }

    test::TempDir logDir;
    QuorviLogger logger{logDir / "quorvi.log"};
    ManualExecutor main;
    ManualTimers timers;
    platform::FakeWindowServer server;
    platform::FakeWindowControl control;
    sharing::AXWindowLookup lookup{server, control};
    ScriptedWorkspace workspace{server};
    HidingProcessTable processes;
    FakeNeighbours neighbours;
    MobileViewportSpec spec;
    std::map<std::pair<std::string, std::int32_t>, std::uint64_t> listedStarts;
    std::set<std::uint32_t> listedWindows;
    std::set<std::uint32_t> sharedWindows;
    std::int32_t selfPID = ::getpid();
    // Held by the fixture so that the second child, started inside a set-up function, is still
    // running when the request is made.
    std::optional<Child> twin;

private:
    ListedApplications record_;
    std::unique_ptr<X11HostAppActions> actions_;
};

// ---- new window -----------------------------------------------------------------------------------

TEST_F(HostAppActionsTest, NewWindowOfAStoppedApplicationSharesItWithoutPolling) {
    // Process 0 stands for an application that is not running. Sharing it is enough here: nothing
    // is launched, and no timer is left to look for a window.
    actions().openNewWindow(kEditor, 0);
    EXPECT_EQ(calls("MultiWindowCaptureManager."),
              std::vector<std::string>{"MultiWindowCaptureManager.addSharedApp(\"org.example.Editor\")"});
    EXPECT_TRUE(workspace.launches.empty());
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(HostAppActionsTest, NewWindowFromTheEntrysActionIsSharedAndFitted) {
    server.setWindows({window(0x100, 500)});
    // The window answers from another process of the application, a few polls later.
    workspace.onLaunch = [&] {
        // The new window belongs to process 501 while the request named 500, so it has to be
        // recognised by its application and not by its process.
        timers.after(300ms, [&] { server.setWindows({window(0x200, 501), window(0x100, 500)}); }).detach();
    };
    actions().openNewWindow(kEditor, 500);
    EXPECT_EQ(control.calls().front(), "activate 0x100");
    EXPECT_TRUE(workspace.launches.empty()) << "the request waits for the raise to settle";
    // Until the clock moves only the raise has happened; 60 ms is enough for the launch to follow.
    advance(60ms);
    EXPECT_EQ(workspace.launches, std::vector<std::string>{"org.example.Editor:new-window"});
    advance(1s);
    EXPECT_EQ(calls("MultiWindowCaptureManager."),
              std::vector<std::string>{"MultiWindowCaptureManager.focusAndShareSpecificWindow(\"org.example.Editor\",512)"});
    EXPECT_EQ(calls("MobileViewportCoordinator.fit"),
              std::vector<std::string>{"MobileViewportCoordinator.fitNewlyAdoptedWindowIfNeeded(512)"});
}

TEST_F(HostAppActionsTest, WithoutANewWindowActionTheEntryIsStartedAgain) {
    workspace.entries = {entry(kEditor, false)};
    server.setWindows({window(0x100, 500)});
    actions().openNewWindow(kEditor, 500);
    advance(5s);
    EXPECT_EQ(workspace.launches, std::vector<std::string>{"org.example.Editor"});
}

TEST_F(HostAppActionsTest, AWindowShowingAfterTheDetectionWindowIsNotTaken) {
    server.setWindows({window(0x100, 500)});
    workspace.onLaunch = [&] {
        // Counted from the launch. The 6 seconds below run well past it, so the window does
        // appear, but only after the search has ended. The request then finishes with window 0,
        // meaning none was found, and nothing is fitted.
        timers.after(3700ms, [&] { server.setWindows({window(0x200, 500), window(0x100, 500)}); }).detach();
    };
    actions().openNewWindow(kEditor, 500);
    advance(6s);
    EXPECT_EQ(calls("MultiWindowCaptureManager."),
              std::vector<std::string>{"MultiWindowCaptureManager.focusAndShareSpecificWindow(\"org.example.Editor\",0)"});
    EXPECT_TRUE(calls("MobileViewportCoordinator.fit").empty());
}

TEST_F(HostAppActionsTest, AnOldWindowIsNeverTheNewOneEvenWhenItComesToTheFront) {
    server.setWindows({window(0x100, 500), window(0x101, 500)});
    // Only the order changes. Both ids were there before the launch, so being in front is not
    // enough and the request ends with window 0.
    workspace.onLaunch = [&] { server.setWindows({window(0x101, 500), window(0x100, 500)}); };
    actions().openNewWindow(kEditor, 500);
    advance(5s);
    EXPECT_EQ(calls("MultiWindowCaptureManager."),
              std::vector<std::string>{"MultiWindowCaptureManager.focusAndShareSpecificWindow(\"org.example.Editor\",0)"});
}

struct NewWindowCase {
    const char* name;
    WindowType type;
    platform::Rect bounds;
    bool close;
    bool taken;
};

void PrintTo(const NewWindowCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture to a parameter, so each kind of window runs through the whole new-window
// request and not only through the rule.
class NewWindowKinds : public HostAppActionsTest, public ::testing::WithParamInterface<NewWindowCase> {};

TEST_P(NewWindowKinds, OnlyDialogsWindowsWithButtonsOrLargeNormalWindowsCount) {
    const auto& c = GetParam();
    server.setWindows({window(0x100, 500)});
    auto fresh = window(0x300, 500, kEditor, c.bounds);
    fresh.type = c.type;
    // Replaces the whole set, so the minimise and maximise permissions that window() granted
    // return to their defaults and only close varies.
    fresh.allowed = {.close = c.close};
    workspace.onLaunch = [&] { server.setWindows({fresh, window(0x100, 500)}); };
    actions().openNewWindow(kEditor, 500);
    advance(5s);
    // 768 is 0x300, the fresh window; 0 means that the search ended without accepting one.
    const std::string expected = c.taken ? "768" : "0";
    EXPECT_EQ(calls("MultiWindowCaptureManager."),
              std::vector<std::string>{"MultiWindowCaptureManager.focusAndShareSpecificWindow(\"org.example.Editor\"," +
                                       expected + ")"});
}

// The first three cases share the size 300 x 200: the panel is refused, the dialog passes by its
// type and the normal window by its close button. The last two have no close button and differ by
// one point of width, so 460 x 360 is accepted and 459 x 360 is not.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NewWindowKinds,
    ::testing::Values(NewWindowCase{"SmallPanel", WindowType::utility, {0, 0, 300, 200}, false, false},
                      NewWindowCase{"SmallDialog", WindowType::dialog, {0, 0, 300, 200}, false, true},
                      NewWindowCase{"SmallWindowWithClose", WindowType::normal, {0, 0, 300, 200}, true, true},
                      NewWindowCase{"SmallPlainWindow", WindowType::normal, {0, 0, 459, 360}, false, false},
                      NewWindowCase{"LargePlainWindow", WindowType::normal, {0, 0, 460, 360}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- close ---------------------------------------------------------------------------------------

TEST_F(HostAppActionsTest, AWindowNeitherListedNorSharedIsNotClosed) {
    server.setWindows({window(0x100, 500, "org.example.Other")});
    // The process named here does own the window, and that alone does not permit closing it. The
    // second call names no process and must do no more.
    actions().closeWindowSafely(0x100, 500);
    actions().closeWindowSafely(0x100, 0);
    EXPECT_TRUE(control.calls().empty());
}

TEST_F(HostAppActionsTest, AListedOrSharedWindowIsClosed) {
    server.setWindows({window(0x100, 500), window(0x101, 500)});
    // One window is known only through the list and the other only through sharing, so either is
    // enough by itself. Both have an owner, which is why a fallback process of 0 does no harm.
    listedWindows = {0x100};
    sharedWindows = {0x101};
    actions().closeWindowSafely(0x100, 0);
    actions().closeWindowSafely(0x101, 0);
    EXPECT_EQ(control.calls(), (std::vector<std::string>{"close 0x100", "close 0x101"}));
}

TEST_F(HostAppActionsTest, AnOwnerlessWindowNeedsAFallbackProcess) {
    auto ownerless = window(0x100, 500);
    // The window is listed, so the only thing wanting is a process: it has none of its own and the
    // request gives 0.
    ownerless.pid.reset();
    server.setWindows({ownerless});
    listedWindows = {0x100};
    actions().closeWindowSafely(0x100, 0);
    EXPECT_TRUE(control.calls().empty());
}

TEST_F(HostAppActionsTest, AFullScreenWindowLeavesFullScreenBeforeItIsClosed) {
    auto full = window(0x100, 500);
    full.fullScreen = true;
    server.setWindows({full});
    listedWindows = {0x100};
    actions().closeWindowSafely(0x100, 500);
    EXPECT_EQ(control.calls(), std::vector<std::string>{"unfullscreen 0x100"});
    // Brackets the wait: after 440 ms the window is still open, and 20 ms later it has been
    // closed. Closing must not overtake the change out of full screen.
    advance(440ms);
    EXPECT_EQ(control.calls().size(), 1u);
    advance(20ms);
    EXPECT_EQ(control.calls(), (std::vector<std::string>{"unfullscreen 0x100", "close 0x100"}));
}

// ---- quit ----------------------------------------------------------------------------------------

TEST_F(HostAppActionsTest, QuitTerminatesTheListedProcessAndThenSyncs) {
    Child child;
    server.setWindows({window(0x100, child.pid())});
    listProcess(child);
    actions().quitApplication(kEditor, child.pid(), false);
    // The signal goes out inside the request, without the clock moving. The child has to end in
    // real time before advance() runs, so that the next check finds it gone and the sync follows
    // within 150 ms.
    EXPECT_EQ(child.waitEnded(), SIGTERM);
    advance(150ms);
    EXPECT_EQ(calls("MultiWindowCaptureManager."),
              std::vector<std::string>{"MultiWindowCaptureManager.syncAppWindows(true)"});
}

TEST_F(HostAppActionsTest, ForceQuitKillsAProcessThatIgnoresTerminate) {
    Child child(true);
    server.setWindows({window(0x100, child.pid())});
    listProcess(child);
    // The child ignores SIGTERM, so the polite request leaves it running and the sync comes when
    // the wait runs out. SIGKILL cannot be ignored, so the forced request must end it.
    actions().quitApplication(kEditor, child.pid(), false);
    advance(2500ms);
    EXPECT_EQ(calls("MultiWindowCaptureManager."),
              std::vector<std::string>{"MultiWindowCaptureManager.syncAppWindows(true)"})
        << "the pass runs once the wait is over";
    EXPECT_TRUE(child.running());
    actions().quitApplication(kEditor, child.pid(), true);
    EXPECT_EQ(child.waitEnded(), SIGKILL);
}

TEST_F(HostAppActionsTest, AnApplicationEndingAtOnceIsSyncedWithoutWaiting) {
    Child child(false, "true");
    // The child has exited but is not reaped, so its id and start time can still be listed. The
    // request finds it already ended, so the sync comes at once and no timer remains.
    ASSERT_TRUE(child.waitZombie());
    server.setWindows({window(0x100, child.pid())});
    listProcess(child);
    actions().quitApplication(kEditor, child.pid(), false);
    EXPECT_EQ(calls("MultiWindowCaptureManager."),
              std::vector<std::string>{"MultiWindowCaptureManager.syncAppWindows(true)"});
    EXPECT_EQ(timers.pendingCount(), 0u);
}

// The set-up function runs after the child has been listed properly and spoils one condition of a
// quit that would otherwise be allowed. The bundle is passed by reference so that a case can also
// change the id the request names.
struct RefusedQuit {
    const char* name;
    std::function<void(HostAppActionsTest&, Child&, std::string& bundle)> setUp;
};

void PrintTo(const RefusedQuit& c, std::ostream* os) { *os << c.name; }

class RefusedQuits : public HostAppActionsTest, public ::testing::WithParamInterface<RefusedQuit> {};

TEST_P(RefusedQuits, TheProcessGetsNoSignal) {
    Child child;
    std::string bundle = kEditor;
    server.setWindows({window(0x100, child.pid())});
    listProcess(child);
    GetParam().setUp(*this, child, bundle);
    // Forced, because SIGKILL cannot be caught or ignored: a child that is still running was not
    // signalled. The 3 seconds after it let any delayed step run, and no sync may follow either.
    actions().quitApplication(bundle, child.pid(), true);
    advance(3s);
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(calls("MultiWindowCaptureManager.").empty());
}

// Each case leaves the rest of the scene valid, so a refusal points to one rule. Adding 1 to the
// start time is enough to make the listed process a different one. Clearing the list keeps the
// window, which shows that owning a window of the application does not permit a quit.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedQuits,
    ::testing::Values(
        // The pid was listed, but for a process started at another time (its id since reused).
        RefusedQuit{"ReusedProcessID",
                    [](HostAppActionsTest& t, Child& c, std::string&) { t.listedStarts[{kEditor, c.pid()}] += 1; }},
        RefusedQuit{"NeverListed", [](HostAppActionsTest& t, Child&, std::string&) { t.listedStarts.clear(); }},
        // Listed under the request's id, but the process now runs another application.
        RefusedQuit{"AnotherApplication",
                    [](HostAppActionsTest& t, Child& c, std::string&) {
                        t.server.setWindows({window(0x100, c.pid(), "org.example.Other")});
                    }},
        RefusedQuit{"DesktopOwner",
                    [](HostAppActionsTest& t, Child& c, std::string&) {
                        // The child keeps its ordinary editor window and its place in the list.
                        // The added window of type desktop is the only change, and it protects the
                        // whole process.
                        auto desktop = window(0x200, c.pid(), kEditor, {0, 0, 1920, 1080});
                        desktop.type = WindowType::desktop;
                        t.server.setWindows({window(0x100, c.pid()), desktop});
                    }},
        RefusedQuit{"ThisProcess", [](HostAppActionsTest& t, Child& c, std::string&) { t.selfPID = c.pid(); }},
        RefusedQuit{"OurExecutable",
                    [](HostAppActionsTest& t, Child&, std::string&) {
                        // This process runs the same program as the one asked to quit.
                        t.selfPID = t.twin.emplace().pid();
                    }},
        RefusedQuit{"UnreadableExecutable",
                    [](HostAppActionsTest& t, Child& c, std::string&) { t.processes.hidden.insert(c.pid()); }},
        RefusedQuit{"FileManagerID",
                    [](HostAppActionsTest& t, Child& c, std::string& bundle) {
                        // The window and the list are both moved to this id. Without that the
                        // request would fail as unlisted or as another application, and the rule
                        // for the id itself would go untested.
                        bundle = X11HostAppActions::kFileManagerBundleID;
                        t.server.setWindows({window(0x100, c.pid(), bundle)});
                        t.listedStarts[{bundle, c.pid()}] = *t.processes.startTicks(c.pid());
                    }},
        RefusedQuit{"FullDesktopID",
                    [](HostAppActionsTest& t, Child& c, std::string& bundle) {
                        // Window and list follow the new id here too, so only the id can be the
                        // reason for the refusal.
                        bundle = X11HostAppActions::kFullDesktopBundleID;
                        t.server.setWindows({window(0x100, c.pid(), bundle)});
                        t.listedStarts[{bundle, c.pid()}] = *t.processes.startTicks(c.pid());
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostAppActionsTest, QuitPutsTheMobileTargetWindowBack) {
    Child child;
    server.setWindows({window(0x100, child.pid())});
    listProcess(child);
    neighbours.mobileViewportCoordinator.spec = MobileViewportSpec{.enabled = true, .targetWindowID = 77};
    // With 77 among the placed windows the restore reports true in the log below.
    neighbours.mobileViewportCoordinator.placedWindows = {77};
    actions().quitApplication(kEditor, child.pid(), false);
    // Checked before the clock moves, so all three calls belong to the request itself. Their order
    // counts: the pending restore is cancelled first, then the window is put back, and the ledger
    // is saved last so that it records the result.
    EXPECT_EQ(calls("MobileViewportCoordinator."),
              (std::vector<std::string>{"MobileViewportCoordinator.cancelSwitchRestore(77)",
                                        "MobileViewportCoordinator.restorePlacedWindow(77)=true",
                                        "MobileViewportCoordinator.saveLedger()"}));
    EXPECT_EQ(child.waitEnded(), SIGTERM);
}

}  // namespace
}  // namespace quorvi::app
