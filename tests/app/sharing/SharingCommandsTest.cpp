// The sharing commands over recording engines, a scripted workspace and window list, on a manual
// main loop and manual timers: sharing applications (running, reopened, cold-launched, missing),
// focusing a window, the whole desktop, stopping windows and everything, and content clicks.
#include "app/capture/FakeScreenCaptureEngine.hpp"
#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/platform/fake/FakeScreens.hpp"
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/ContentClickRule.hpp"
#include "tests/app/sharing/ManagerRig.hpp"
#include "tests/app/sharing/SharingFixture.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace quorvi::app {
namespace {

// Records of a stopped or a minimised window of `bundle`, the rest as a new record has it.
SuppressedWindowState stoppedOf(std::string bundle) {
    SuppressedWindowState state;
    state.bundleID = std::move(bundle);
    return state;
}
MinimizedWindowState minimisedOf(std::string bundle) {
    MinimizedWindowState state;
    state.bundleID = std::move(bundle);
    return state;
}

using namespace std::chrono_literals;
using platform::WindowInfo;
using sharing::testing_support::kSelfPID;
using sharing::testing_support::ManagerRig;
using sharing::testing_support::process;

// Installed entries and running applications as the test sets them; launches recorded.
class ScriptedWorkspace final : public platform::Workspace {
public:
    // Returned by value, so a test may change the entries between two commands without touching a
    // list the manager already holds.
    std::vector<platform::DesktopEntry> desktopEntries() override { return entries; }
    // The argument is ignored: a test gets the same running list whatever the manager asks with.
    platform::WorkspaceState state(std::string_view) override {
        ++stateReads;
        return platform::WorkspaceState{running, std::nullopt, true};
    }
    // The action is recorded after a colon, so an expected "org.example.App" also proves that no
    // action was passed. A launch succeeds but starts nothing: the test itself has to call run()
    // and list windows to play the application coming up.
    bool launch(const platform::DesktopEntry& entry, const std::string& action) override {
        launches.push_back(entry.id + (action.empty() ? "" : ":" + action));
        return true;
    }
    // Appends without sorting or looking for duplicates. Tests use this to list a higher pid
    // before a lower one of the same bundle.
    void run(std::int32_t pid, std::string bundle) {
        platform::RunningApplication app;
        app.pid = pid;
        app.bundleId = std::move(bundle);
        app.regular = true;
        running.push_back(app);
    }

    std::vector<platform::DesktopEntry> entries;
    std::vector<platform::RunningApplication> running;
    std::vector<std::string> launches;
    int stateReads = 0;
};

// A virtual display that grants each request to prepare it but has no display object, reports id 0
// and refuses to take windows. The one thing it keeps is how often it was destroyed, which tests
// wait on as the sign that the last shared application has been taken down.
class RecordingVirtualDisplay final : public VirtualDisplayManagerApi {
public:
    bool ensureVirtualDisplay() override { return true; }
    // Answers inside the call, so no pumping is needed for this step.
    void ensureVirtualDisplayReady(double, std::function<void(bool)> done) override { done(true); }
    void destroyVirtualDisplay() override { ++destroyed; }
    void restoreWindows() override {}
    std::uint32_t displayID() const override { return 0; }
    bool hasVirtualDisplayObject() const override { return false; }
    bool isMobileViewportActive() const override { return false; }
    void setOnDisplayIDChanged(std::function<void(std::uint32_t)>) override {}
    bool isWindowOnVirtualDisplay(const platform::Rect&) override { return false; }
    bool moveWindowToVirtualDisplay(std::int32_t, std::uint32_t, const platform::Rect&) override { return false; }
    int destroyed = 0;
};

// An ordinary window: managed, viewable, of normal type and 800x600. Tests change just the fields
// they are about, such as minimised. Without `app` the appId stays empty, which leaves the pid to
// tie the window to an application the workspace runs.
WindowInfo listed(std::uint32_t id, std::int32_t pid, platform::Rect bounds = {0, 0, 800, 600},
                  std::string app = {}) {
    WindowInfo w;
    w.appId = std::move(app);
    w.id = id;
    w.pid = pid;
    w.bounds = bounds;
    w.title = "window " + std::to_string(id);
    w.managed = true;
    w.viewable = true;
    w.type = platform::WindowType::normal;
    return w;
}

// Window and owner carry the same bundle and pid. Both matter: engines are started from the info,
// while the shared ids are taken from the owner.
sharing::ShareableWindow shareable(std::uint32_t id, std::int32_t pid, const std::string& app,
                                   platform::Rect bounds = {0, 0, 800, 600}) {
    auto w = listed(id, pid, bounds);
    w.appId = app;
    return {.info = w, .owner = sharing::OwningApplication{.bundleIdentifier = app, .pid = pid,
                                                            .applicationName = "App"}};
}

// The path follows from the id: "org.example.App" gives
// "/usr/share/applications/org.example.App.desktop", the text the cold launch test expects in the
// log. The exec is "app", which another test uses as an id that must not match.
platform::DesktopEntry entry(std::string id) {
    platform::DesktopEntry e;
    e.id = std::move(id);
    e.path = "/usr/share/applications/" + e.id + ".desktop";
    e.name = "App";
    e.exec = "app";
    return e;
}

// The manager runs against fakes for windows, processes, screens and control. Time moves in
// advance() alone, while results that come back from other threads need pumpUntil() or settle(). A
// check placed straight after a command, with neither in between, therefore tests what the command
// did before it returned.
class SharingCommandsTest : public ::testing::Test {
protected:
    SharingCommandsTest() {
        // Built in the body, when the members it is given are complete. It gets sources_ by
        // pointer and display_ by address; both are declared before manager_, so they are
        // destroyed after it.
        manager_ = std::make_unique<MultiWindowCaptureManager>(
            rig_.dependencies(server_, accessibility_, "studio", &sources_));
        // Keeps each published list, so sent_.back() is what the client last heard and the size
        // counts the publications.
        manager_->setOnTopologyChanged([this](const std::vector<WindowTopologyItem>& items) { sent_.push_back(items); });
        manager_->setOnStatus([this](const std::string& s) { statuses_.push_back(s); });
        manager_->setVirtualDisplayManager(&display_);
    }
    bool pumpUntil(const std::function<bool()>& done) { return rig_.pumpUntil(done); }
    // Lets the queued waits come back without moving the clock.
    void settle() {
        // Fifty rounds with a short real sleep, because a result posted by another thread may
        // arrive after any single run of the loop. Timers on the manual clock do not come due
        // here, so a command that waits for a delay is still waiting afterwards.
        for (int i = 0; i < 50; ++i) {
            rig_.main.runPending();
            std::this_thread::sleep_for(1ms);
        }
    }
    void advance(Duration d) {
        // Timers first, then the loop, so that work posted by a timer that came due has run before
        // the caller checks anything.
        rig_.timers.advance(d);
        rig_.main.runPending();
    }
    // Shares `windows` as a finished pass would have: engines running, the list kept.
    void sharedAsIfDiscovered(const std::vector<sharing::ShareableWindow>& windows) {
        // One engine at a time, waiting for each answer, so the engine records stand in the order
        // of `windows`. In a fresh test record(0) belongs to the first window; if the desktop was
        // shared before, that holds index 0 and the windows follow from 1.
        for (const auto& w : windows) {
            std::optional<CaptureStartResult> r;
            manager_->startEngine(w.info, true, [&](CaptureStartResult x) { r = x; });
            // An answer is awaited, be it success or failure; waiting here also keeps `r` alive
            // until the callback has written to it. A failed ASSERT leaves this helper but not the
            // test that called it.
            ASSERT_TRUE(pumpUntil([&] { return r.has_value(); }));
            manager_->sharedBundleIDs().insert(w.owner->bundleIdentifier);
        }
        // The manager's kept list and the window server get the same windows, so a lookup in
        // either agrees. Windows a test had set on the server earlier are replaced.
        manager_->lastAppWindows() = windows;
        std::vector<WindowInfo> infos;
        for (const auto& w : windows) infos.push_back(w.info);
        server_.setWindows(infos);
    }
    // Index in the order the engines were made. An index past the end throws, which fails the test
    // instead of reading a missing record.
    std::shared_ptr<FakeCaptureEngineRecord> record(std::size_t i) { return rig_.engines.records().at(i); }
    // The record is shared, so it can still be read after the manager has dropped the engine. The
    // two are separate facts: engines() may already be empty while the stop call is still to come,
    // which is why some tests pump for this one.
    bool stopped(std::size_t i) {
        const auto calls = record(i)->calls();
        return std::ranges::find(calls, "stopCapture") != calls.end();
    }
    // Matches any part of an entry, so an id that begins a longer logged id counts that entry too.
    // A test expecting exactly one has to mind which ids were logged before.
    std::size_t logCount(const std::string& containing) {
        std::size_t n = 0;
        for (const auto& e : rig_.logger.recentEntries(QuorviLogLevel::debug, 2000)) {
            if (e.formatted.find(containing) != std::string::npos) ++n;
        }
        return n;
    }
    bool hasDesktopEntry(const std::vector<WindowTopologyItem>& items) {
        return std::ranges::any_of(items, [](const auto& i) { return i.window_id == MultiWindowCaptureManager::fullDesktopWindowID; });
    }

    // The order of these members matters: the lookups, filters and views take references to fakes
    // declared above them, and the sources refer to all of these. Moving one below its user would
    // hand out a reference to something not yet constructed.
    ManagerRig<> rig_;
    platform::FakeWindowServer server_;
    platform::FakeWindowControl control_;
    sharing::AXWindowLookup accessibility_{server_, control_};
    // Every pid the tests give a window is in this table. A test that uses a new pid has to add it
    // here, or its windows have no process behind them.
    platform::FakeProcessTable processes_{{sharing::testing_support::process(kSelfPID), process(400), process(401),
                                           process(500), process(700), process(710), process(999)}};
    sharing::WindowOwnerFilter owners_{processes_, kSelfPID};
    sharing::SharedWindowViews views_{server_, control_, owners_};
    ScriptedWorkspace workspace_;
    // The main screen is neither the first in the list nor the one at the origin, so a choice by
    // position would pick display 7 and fail the desktop test.
    platform::FakeScreens screens_{{platform::ScreenInfo{.id = 7, .main = false, .x = 0, .y = 0, .width = 1280,
                                                         .height = 1024},
                                    platform::ScreenInfo{.id = 9, .main = true, .x = 1280, .y = 0, .width = 1920,
                                                         .height = 1080}}};
    RecordingVirtualDisplay display_;
    // Read through a lambda at each question, so a test can withdraw the permission after the
    // manager has been built.
    bool trusted_ = true;
    MultiWindowCaptureManager::DiscoverySources sources_{.views = views_,
                                                         .workspace = workspace_,
                                                         .processes = processes_,
                                                         .screens = screens_,
                                                         .control = control_,
                                                         .selfPID = kSelfPID,
                                                         .locale = "en",
                                                         .accessibilityTrusted = [this] { return trusted_; },
                                                         .searchPath = {"/usr/bin/", "/bin/"}};
    std::unique_ptr<MultiWindowCaptureManager> manager_;
    std::vector<std::vector<WindowTopologyItem>> sent_;
    std::vector<std::string> statuses_;
};

// ---- content clicks ----

struct ClickCase {
    std::string bundle;
    bool primary;
    double x, y, width, height;
    // The expected answer; the fields above are passed to the rule in their order here.
    bool counts;
};

class ContentClickRuleTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ContentClickRuleTest, CountsOnlyClicksIntoTheContent) {
    const auto& c = GetParam();
    EXPECT_EQ(sharing::countsAsContentClick(c.bundle, c.primary, c.x, c.y, c.width, c.height), c.counts)
        << c.bundle << " (" << c.x << "," << c.y << ") in " << c.width << "x" << c.height;
}

const std::string kMessaging(sharing::kMessagingAppBundleID);

// Under the plain rule y decides alone: 39.9 is out, 40 is in, and 1000 in a window 10 high still
// counts because the size is not looked at. For the messaging app's main window x 284 and y 47 are
// out, while x 300 with y 100 is in. The lower bound follows the height: at 400 it is max(400 -
// 175, 120) = 225, so 225 counts and 226 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentClickRuleTest,
    ::testing::Values(ClickCase{"app.a", true, 10, 39.9, 800, 600, false}, ClickCase{"app.a", true, 10, 40, 800, 600, true},
                      ClickCase{"app.a", false, 0, 1000, 10, 10, true},
                      // The messaging app's main window: the bound is max(200 - 175, 120) = 120.
                      ClickCase{kMessaging, true, 300, 121, 800, 200, false},
                      ClickCase{kMessaging, true, 300, 100, 800, 200, true},
                      ClickCase{kMessaging, true, 284, 100, 800, 200, false},
                      ClickCase{kMessaging, true, 300, 47, 800, 200, false},
                      ClickCase{kMessaging, true, 300, 225, 800, 400, true},
                      ClickCase{kMessaging, true, 300, 226, 800, 400, false},
                      // Narrower than 680, or not its main window: the plain rule.
                      ClickCase{kMessaging, true, 10, 40, 679, 200, true},
                      ClickCase{kMessaging, false, 10, 150, 800, 200, true},
                      ClickCase{kMessaging, false, 10, 39, 800, 200, false}));

TEST_F(SharingCommandsTest, ContentClicksCountForTheWindowsApplication) {
    sharedAsIfDiscovered({shareable(5, 400, "app.a")});
    workspace_.run(400, "app.a");
    manager_->notifyWindowLeftClickReleased(5, 10, 39.9, 800, 600);
    // Asked with contains(), since the index operator would create the entry whose absence is
    // being checked.
    EXPECT_FALSE(manager_->contentClickSeqByBundle().contains("app.a"));
    manager_->notifyWindowLeftClickReleased(5, 10, 40, 800, 600);
    manager_->notifyWindowLeftClickReleased(5, 10, 300, 800, 600);
    EXPECT_EQ(manager_->contentClickSeqByBundle()["app.a"], 2u);
    // A window no pass listed counts for the shared application of its process.
    server_.setWindows({listed(5, 400, {0, 0, 800, 600}, "app.a"), listed(8, 400, {0, 0, 800, 600}, "app.a")});
    manager_->notifyWindowLeftClickReleased(8, 10, 300, 800, 600);
    EXPECT_EQ(manager_->contentClickSeqByBundle()["app.a"], 3u);
    // No window, or one of no shared application, counts nothing.
    server_.setWindows({listed(9, 999)});
    // Three different misses: 0 is no window, 9 is on the server but belongs to process 999, which
    // runs no shared application, and 77 is in neither the server's list nor the manager's. The
    // size check afterwards shows that no entry under an empty or foreign id was created.
    manager_->notifyWindowLeftClickReleased(0, 10, 300, 800, 600);
    manager_->notifyWindowLeftClickReleased(9, 10, 300, 800, 600);
    manager_->notifyWindowLeftClickReleased(77, 10, 300, 800, 600);
    EXPECT_EQ(manager_->contentClickSeqByBundle().size(), 1u);
    EXPECT_EQ(manager_->contentClickSeqByBundle()["app.a"], 3u);
}

// ---- sharing applications ----

TEST_F(SharingCommandsTest, EmptyIdChangesNothing) {
    // This record has an empty bundle, the kind an ordinary share drops. That it survives shows
    // that an empty id returns before the clean-up, not merely before the launch.
    manager_->suppressedWindows()[3] = SuppressedWindowState{};
    manager_->addSharedApp("");
    manager_->focusAndShareSpecificWindow("", 5);
    settle();
    EXPECT_TRUE(manager_->sharedBundleIDs().empty());
    EXPECT_TRUE(manager_->primaryWindowByBundle().empty());
    EXPECT_EQ(manager_->suppressedWindows().size(), 1u);
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(rig_.engines.made(), 0u);
}

TEST_F(SharingCommandsTest, MissingApplicationStaysSharedAndIsLogged) {
    manager_->addSharedApp("app.gone");
    settle();
    EXPECT_EQ(logCount("addSharedApp: app not running or installed bundle_id=app.gone"), 1u);
    EXPECT_TRUE(manager_->sharedBundleIDs().contains("app.gone"));
    // The clock has not moved: with nothing to launch or restore there is no delay, and the pass
    // runs straight away. The id stays shared and polling goes on.
    EXPECT_EQ(manager_->completedPasses(), 1u);
    EXPECT_FALSE(sent_.empty()) << "published with force";
    EXPECT_TRUE(manager_->isPolling());
    EXPECT_TRUE(workspace_.launches.empty());
}

// Only the id of an installed entry launches: never a path, never a command.
TEST_F(SharingCommandsTest, ClientNamedIdsAreOnlyLookedUpInTheEntries) {
    workspace_.entries = {entry("org.example.App")};
    // Each id comes close to the entry in another way: a prefix of its id, a relative path, an
    // absolute path, its exec command, and the full id with a command appended. Only an exact
    // match of the id may launch.
    for (const std::string id : {"org.example", "../x", "/bin/sh", "app", "org.example.App;reboot"}) {
        manager_->addSharedApp(id);
        settle();
        EXPECT_TRUE(workspace_.launches.empty()) << id;
        // The order of the ids matters for the count of one: "org.example" is also the beginning
        // of the last id's log line, so it has to be checked before that one is logged.
        EXPECT_EQ(logCount("app not running or installed bundle_id=" + id), 1u) << id;
    }
}

TEST_F(SharingCommandsTest, ColdLaunchEndsAtTheFirstCheckThatSeesAWindow) {
    workspace_.entries = {entry("org.example.App")};
    manager_->addSharedApp("org.example.App");
    settle();
    EXPECT_EQ(workspace_.launches, std::vector<std::string>{"org.example.App"});
    EXPECT_EQ(logCount("addSharedApp: cold-launching installed app bundle_id=org.example.App "
                       "url=/usr/share/applications/org.example.App.desktop"),
              1u);
    // The checks are 180 ms apart. At 1000 ms the fifth, due at 900 ms, is over and the sixth, due
    // at 1080 ms, is 80 ms away. What appears now is noticed at that check and not before, hence
    // the steps of 79 and 1 ms below.
    advance(1000ms);  // five checks, nothing yet
    workspace_.run(700, "org.example.App");
    server_.setWindows({listed(70, 700)});
    EXPECT_EQ(manager_->completedPasses(), 0u);
    advance(79ms);
    EXPECT_EQ(manager_->completedPasses(), 0u) << "the sixth check is at 1.08 s";
    advance(1ms);
    EXPECT_EQ(manager_->completedPasses(), 1u) << "the sixth check ended the waiting and the pass ran";
}

TEST_F(SharingCommandsTest, ColdLaunchWithoutAWindowGivesUpAfterFortyFiveChecks) {
    workspace_.entries = {entry("org.example.App")};
    workspace_.run(700, "org.example.App");  // running, but only after the launch has been asked for
    workspace_.running.clear();
    manager_->addSharedApp("org.example.App");
    settle();
    // The process appears but no window does, so this shows that the waiting ends with a window
    // and not with a running process.
    workspace_.run(700, "org.example.App");  // a process without windows
    // After 44 checks the command is still waiting; the 45th ends the wait and the pass runs all
    // the same. The launch count of one shows that the application was not launched again
    // meanwhile.
    advance(44 * MultiWindowCaptureManager::kLaunchCheckInterval);
    EXPECT_EQ(manager_->completedPasses(), 0u);
    advance(MultiWindowCaptureManager::kLaunchCheckInterval);
    EXPECT_EQ(manager_->completedPasses(), 1u);
    EXPECT_EQ(workspace_.launches.size(), 1u);
}

TEST_F(SharingCommandsTest, RunningApplicationIsActivatedAndNotLaunched) {
    workspace_.entries = {entry("org.example.App")};
    // The higher pid is listed first, so taking the first match would activate window 71 (0x47)
    // instead of 70 (0x46).
    workspace_.run(710, "org.example.App");
    workspace_.run(700, "org.example.App");  // the lowest pid is the instance
    server_.setWindows({listed(70, 700), listed(71, 710)});
    manager_->addSharedApp("org.example.App");
    settle();
    EXPECT_TRUE(workspace_.launches.empty());
    // The control fake records window ids in hexadecimal: 70 is 0x46 and 71 is 0x47, here and in
    // the tests below.
    EXPECT_EQ(control_.calls(), std::vector<std::string>{"activate 0x46"});
    EXPECT_EQ(manager_->completedPasses(), 1u) << "an on-screen window: the pass runs at once";
}

TEST_F(SharingCommandsTest, RunningApplicationWithoutWindowsIsReopenedOnce) {
    workspace_.entries = {entry("org.example.App")};
    workspace_.run(700, "org.example.App");
    manager_->addSharedApp("org.example.App");
    settle();
    EXPECT_EQ(logCount("app has no on-screen window, sending reopen bundle_id=org.example.App pid=700"), 1u);
    // Reopening a running application goes through the same launch of its desktop entry, without
    // an action. It is asked for once.
    EXPECT_EQ(workspace_.launches, std::vector<std::string>{"org.example.App"});
    // 449 ms and then 1 ms pin the wait after the reopen to 450 ms: the pass must not run earlier,
    // when the application may not have shown its window yet.
    advance(449ms);
    EXPECT_EQ(manager_->completedPasses(), 0u);
    advance(1ms);
    EXPECT_EQ(manager_->completedPasses(), 1u);
}

TEST_F(SharingCommandsTest, RunningApplicationWithAHiddenWindowIsSurfacedNotRelaunched) {
    workspace_.entries = {entry("org.example.App")};
    workspace_.run(700, "org.example.App");
    auto minimised = listed(70, 700);
    // Neither viewable nor on screen, yet the application does have a window. That is what
    // separates this case from the one above, where the entry is launched again.
    minimised.viewable = false;
    minimised.minimised = true;
    server_.setWindows({minimised});
    trusted_ = false;  // no restoring: only the reopen step surfaces it
    manager_->addSharedApp("org.example.App");
    settle();
    EXPECT_TRUE(workspace_.launches.empty());
    // The first activation belongs to sharing a running application, the second to the reopen
    // step, which surfaces the existing window. There is no "raise" because restoring needs the
    // accessibility permission withdrawn above.
    EXPECT_EQ(control_.calls(), (std::vector<std::string>{"activate 0x46", "activate 0x46"}));
    advance(MultiWindowCaptureManager::kReopenSettle);
    EXPECT_EQ(manager_->completedPasses(), 1u);
}

TEST_F(SharingCommandsTest, MinimisedWindowsOfARunningApplicationAreRestored) {
    workspace_.run(700, "app.a");
    auto minimised = listed(71, 700);
    minimised.minimised = true;
    // Window 70 is on screen, so there is nothing to reopen and the wait that follows comes from
    // restoring 71 alone. No desktop entry is installed either: an application that already runs
    // does not need one.
    server_.setWindows({listed(70, 700), minimised});
    manager_->addSharedApp("app.a");
    settle();
    // First the application's front window is activated, then the minimised one is raised and
    // activated. The pass is held back until the settling time is over, so that it finds the
    // restored window on screen.
    EXPECT_EQ(control_.calls(), (std::vector<std::string>{"activate 0x46", "raise 0x47", "activate 0x47"}));
    EXPECT_EQ(manager_->completedPasses(), 0u);
    advance(MultiWindowCaptureManager::kUnminimizeSettle);
    EXPECT_EQ(manager_->completedPasses(), 1u);
}

TEST_F(SharingCommandsTest, SharingDropsTheApplicationsAndUnknownStoppedWindows) {
    manager_->suppressedWindows() = {{1, stoppedOf("app.a")},
                                     {2, stoppedOf("")},
                                     {3, stoppedOf("app.b")}};
    // The two kinds of record treat an empty bundle differently: the stopped window 2 is dropped,
    // the minimised window 5 is kept. Records of another application, such as window 3, stay as
    // well.
    manager_->minimizedWindows() = {{4, minimisedOf("app.a")},
                                    {5, minimisedOf("")}};
    manager_->setRelocationPaused(true);
    // A minimised window to restore holds the command before its pass.
    workspace_.run(700, "app.a");
    auto minimised = listed(71, 700);
    minimised.minimised = true;
    server_.setWindows({listed(70, 700), minimised});
    manager_->addSharedApp("app.a");
    // Nothing has been pumped yet, so the clean-up, the end of the relocation pause and the new
    // shared id must all have happened inside the call, before any pass could read them.
    EXPECT_EQ(manager_->completedPasses(), 0u);
    EXPECT_FALSE(manager_->isPassRunning());
    EXPECT_EQ(manager_->suppressedWindows().size(), 1u);
    EXPECT_TRUE(manager_->suppressedWindows().contains(3));
    EXPECT_EQ(manager_->minimizedWindows().size(), 1u);
    EXPECT_TRUE(manager_->minimizedWindows().contains(5));
    EXPECT_FALSE(manager_->isRelocationPaused());
    EXPECT_TRUE(manager_->sharedBundleIDs().contains("app.a"));
}

TEST_F(SharingCommandsTest, FocusWithWindowZeroIsAdd) {
    workspace_.run(700, "app.a");
    server_.setWindows({listed(70, 700)});
    manager_->focusAndShareSpecificWindow("app.a", 0);
    settle();
    EXPECT_EQ(control_.calls(), std::vector<std::string>{"activate 0x46"});
    // Zero stands for no particular window and must not be remembered as the primary or the last
    // interacted one.
    EXPECT_TRUE(manager_->primaryWindowByBundle().empty());
    EXPECT_EQ(manager_->lastInteractedWindowID(), 0u);
    EXPECT_EQ(manager_->completedPasses(), 1u);
}

TEST_F(SharingCommandsTest, FocusMakesTheWindowPrimaryAndBringsItUp) {
    workspace_.run(700, "app.a");
    auto target = listed(71, 700);
    target.minimised = true;
    server_.setWindows({listed(70, 700), target});
    // Recorded under app.b: sharing app.a drops records of app.a and those without a bundle, so
    // this one goes only if focusing drops it by its window id.
    manager_->suppressedWindows()[71] = stoppedOf("app.b");
    manager_->focusAndShareSpecificWindow("app.a", 71);
    // Checked before the loop runs: the choice of window has to be in place before the share's own
    // pass starts.
    EXPECT_EQ(manager_->primaryWindowByBundle()["app.a"], 71u);
    EXPECT_FALSE(manager_->suppressedWindows().contains(71));
    settle();
    // Two waits in a row. The share restores the minimised window and runs its pass, then the
    // focus brings the window up and runs a second pass after its own settling time.
    advance(MultiWindowCaptureManager::kUnminimizeSettle);  // the share's own restoring
    advance(MultiWindowCaptureManager::kFocusUnminimizeSettle);
    EXPECT_EQ(manager_->lastInteractedWindowID(), 71u);
    EXPECT_EQ(manager_->completedPasses(), 2u) << "the share's pass and the focus's";
    const auto& calls = control_.calls();
    // Only the last three calls are compared, since those of the share come before them. The size
    // has to be asserted first, or stepping back three from the end would leave the list.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"activate 0x47", "raise 0x47", "activate 0x47"}));
}

// ---- the whole desktop ----

TEST_F(SharingCommandsTest, DesktopSharesTheMainScreenWithoutPolling) {
    manager_->setTargetFPS(75);
    manager_->addSharedApp(std::string(MultiWindowCaptureManager::kFullDesktopBundleID));
    ASSERT_TRUE(pumpUntil([&] { return !statuses_.empty(); }));
    // 1920x1080 is the size of display 9, the main one, although display 7 stands first in the
    // list. The frame rate is the 75 set above.
    EXPECT_EQ(record(0)->callsStartingWith("startDesktopCapture"),
              std::vector<std::string>{"startDesktopCapture(2147483392,1920x1080,fps=75,scale=2,excludeHUDs=1)"});
    EXPECT_EQ(statuses_, std::vector<std::string>{"Streaming full desktop (1920×1080)"});
    EXPECT_TRUE(manager_->isSharingFullDesktop());
    // The desktop is not kept among the shared applications. With none of those there is nothing
    // to discover, so neither polling nor a pass starts.
    EXPECT_TRUE(manager_->sharedBundleIDs().empty());
    EXPECT_FALSE(manager_->isPolling());
    EXPECT_EQ(manager_->completedPasses(), 0u);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_TRUE(hasDesktopEntry(sent_[0]));
    EXPECT_EQ(logCount("started full_desktop display=9 res=1920x1080 fps=75"), 1u);
}

TEST_F(SharingCommandsTest, DesktopWithoutScreensReportsIt) {
    // Assigned in place: the manager looks at this same object through sources_, so it sees the
    // empty set although it was built with two screens.
    screens_ = platform::FakeScreens{};
    manager_->addSharedApp(std::string(MultiWindowCaptureManager::kFullDesktopBundleID));
    settle();
    EXPECT_EQ(statuses_, std::vector<std::string>{"No shareable main display found"});
    EXPECT_EQ(rig_.engines.made(), 0u);
    EXPECT_FALSE(manager_->isSharingFullDesktop());
}

TEST_F(SharingCommandsTest, DesktopTwiceStopsTheFirstBeforeTheSecond) {
    const std::string desktop(MultiWindowCaptureManager::kFullDesktopBundleID);
    manager_->addSharedApp(desktop);
    ASSERT_TRUE(pumpUntil([&] { return statuses_.size() == 1; }));
    manager_->addSharedApp(desktop);
    // Waits for the second engine to be made, not for its status, so that the first one's stop is
    // checked as early as a second engine can be seen.
    ASSERT_TRUE(pumpUntil([&] { return rig_.engines.made() == 2; }));
    EXPECT_TRUE(stopped(0)) << "the first was stopped when the second was made";
    ASSERT_TRUE(pumpUntil([&] { return statuses_.size() == 2; }));
    EXPECT_FALSE(stopped(1));
    EXPECT_EQ(manager_->engines().size(), 1u);
}

// A failing start beside an earlier desktop must not leave that one streaming, nor a desktop
// entry with the client.
TEST_F(SharingCommandsTest, FailingDesktopStartLeavesNoDesktop) {
    const std::string desktop(MultiWindowCaptureManager::kFullDesktopBundleID);
    manager_->addSharedApp(desktop);
    ASSERT_TRUE(pumpUntil([&] { return statuses_.size() == 1; }));
    // Scripted after the first desktop has started, so that the failure meets the second start.
    rig_.engines.scriptStart(std::unexpected(CaptureStartError{"QuorviCapture", 5}));
    manager_->addSharedApp(desktop);
    ASSERT_TRUE(pumpUntil([&] { return statuses_.size() == 2; }));
    EXPECT_EQ(statuses_[1], "Failed to start full desktop stream: QuorviCapture error 5");
    EXPECT_TRUE(stopped(0));
    // The engine whose start failed is stopped too, and later than the status appears, so this has
    // to be pumped for.
    ASSERT_TRUE(pumpUntil([&] { return stopped(1); }));
    EXPECT_TRUE(manager_->engines().empty());
    EXPECT_FALSE(manager_->isSharingFullDesktop());
    // The client was told of a desktop entry when the first one started. Removing it from the
    // manager's own list is not enough: a list without it must also have been sent.
    ASSERT_FALSE(sent_.empty());
    EXPECT_FALSE(hasDesktopEntry(sent_.back()));
    EXPECT_FALSE(hasDesktopEntry(manager_->lastTopology()));
    EXPECT_EQ(logCount("startFullDesktopSharing failed error=QuorviCapture error 5"), 1u);
}

TEST_F(SharingCommandsTest, StoppingTheUnsharedDesktopStillPublishesAndReports) {
    sharedAsIfDiscovered({shareable(5, 400, "app.a")});
    // Makes window 5 the active mobile window, to show below that stopping the desktop leaves it
    // alone.
    manager_->onMobileViewportTargetReceived(true, 5);
    manager_->stopWindow(MultiWindowCaptureManager::fullDesktopWindowID);
    settle();
    EXPECT_EQ(statuses_, std::vector<std::string>{"Stopped full desktop stream"});
    ASSERT_EQ(sent_.size(), 1u);
    // The one entry is the application's window 5. The desktop's id is not recorded among the
    // stopped windows, unlike an ordinary window's.
    EXPECT_EQ(sent_[0].size(), 1u);
    EXPECT_EQ(manager_->mobileActiveWindowID(), 5u);
    EXPECT_TRUE(manager_->suppressedWindows().empty());
}

TEST_F(SharingCommandsTest, StoppingTheDesktopStopsItsEngine) {
    manager_->addSharedApp(std::string(MultiWindowCaptureManager::kFullDesktopBundleID));
    ASSERT_TRUE(pumpUntil([&] { return statuses_.size() == 1; }));
    manager_->stopWindow(MultiWindowCaptureManager::fullDesktopWindowID);
    ASSERT_TRUE(pumpUntil([&] { return statuses_.size() == 2; }));
    EXPECT_TRUE(stopped(0));
    EXPECT_TRUE(manager_->engines().empty());
    EXPECT_FALSE(hasDesktopEntry(sent_.back()));
}

// ---- stopping windows ----

TEST_F(SharingCommandsTest, StoppingThePrimaryStopsTheWholeApplication) {
    sharedAsIfDiscovered({shareable(5, 400, "app.a"), shareable(6, 400, "app.a")});
    // Being primary makes the difference: window 6 is just as large and still shared, but stopping
    // 5 takes the whole application, and so 6, with it.
    manager_->primaryWindowByBundle()["app.a"] = 5;
    // Sharing through the helper does not poll, so without this the check that polling has ended
    // would prove nothing.
    manager_->ensurePolling();
    manager_->stopWindow(5);
    // With no application left the virtual display is destroyed; waiting for that shows the
    // teardown has got this far.
    ASSERT_TRUE(pumpUntil([&] { return display_.destroyed == 1; }));
    EXPECT_FALSE(manager_->isPolling());
    EXPECT_TRUE(stopped(0));
    EXPECT_TRUE(stopped(1));
    EXPECT_TRUE(manager_->engines().empty());
    EXPECT_TRUE(manager_->sharedBundleIDs().empty());
    EXPECT_TRUE(manager_->primaryWindowByBundle().empty());
    EXPECT_TRUE(manager_->lastAppWindows().empty());
    EXPECT_TRUE(manager_->lastTopology().empty());
}

TEST_F(SharingCommandsTest, StoppingTheLastAppKeepsTheDesktopEntry) {
    manager_->addSharedApp(std::string(MultiWindowCaptureManager::kFullDesktopBundleID));
    ASSERT_TRUE(pumpUntil([&] { return statuses_.size() == 1; }));
    sharedAsIfDiscovered({shareable(5, 400, "app.a")});
    manager_->primaryWindowByBundle()["app.a"] = 5;
    manager_->stopWindow(5);
    ASSERT_TRUE(pumpUntil([&] { return display_.destroyed == 1; }));
    // As the desktop is not among the shared applications, stopping the last one empties that set
    // and destroys the virtual display. The desktop's engine and its topology entry must outlive
    // this.
    ASSERT_EQ(manager_->lastTopology().size(), 1u);
    EXPECT_TRUE(hasDesktopEntry(manager_->lastTopology()));
    EXPECT_TRUE(manager_->engines().contains(MultiWindowCaptureManager::fullDesktopWindowID));
}

struct NextWindowCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    std::string name;
    std::uint32_t lastInteracted;
    std::uint32_t primary;
    std::int32_t stoppedPID;  // the stopped window 6's process
    bool stoppedFocused;  // its process has the active window
    std::uint32_t raised;
    // Whether the process's front window is activated before the chosen window is raised.
    bool activated;
};

class NextWindowTest : public SharingCommandsTest, public ::testing::WithParamInterface<NextWindowCase> {};

TEST_P(NextWindowTest, RaisesTheNextWindowAndActivatesOnlyWhenNeeded) {
    const auto& c = GetParam();
    // Window 5 is first in the list and also the front window of process 400. The stopped window 6
    // has the engine record at index 1.
    sharedAsIfDiscovered({shareable(5, 400, "app.a"), shareable(6, c.stoppedPID, "app.a"),
                          shareable(7, 400, "app.a"), shareable(8, 400, "app.a")});
    // Zero means no primary. Storing it would leave an entry for the application that points to
    // window 0.
    if (c.primary) manager_->primaryWindowByBundle()["app.a"] = c.primary;
    manager_->setLastInteractedWindowID(c.lastInteracted);
    if (c.stoppedFocused) control_.setFocused(6);
    manager_->stopWindow(6);
    // The first call comes without a delay. Later ones may wait for the settling time, so the
    // clock moves only once the first has been seen.
    ASSERT_TRUE(pumpUntil([&] { return !control_.calls().empty(); }));
    advance(MultiWindowCaptureManager::kNextWindowSettle);
    char raised[32];
    std::snprintf(raised, sizeof raised, "raise 0x%x", c.raised);
    std::vector<std::string> expected;
    if (c.activated) expected.push_back("activate 0x5");  // the process's front window
    expected.push_back(raised);
    std::snprintf(raised, sizeof raised, "activate 0x%x", c.raised);
    expected.push_back(raised);
    // With window 8 next, the usual calls are "raise 0x8" and "activate 0x8". When activation is
    // needed "activate 0x5" comes before them.
    EXPECT_EQ(control_.calls(), expected);
    EXPECT_TRUE(manager_->sharedBundleIDs().contains("app.a"));
    // Asserted before the lookup below, because the index operator would add a missing record.
    ASSERT_TRUE(manager_->suppressedWindows().contains(6));
    EXPECT_EQ(manager_->suppressedWindows()[6].bundleID, "app.a");
    EXPECT_TRUE(stopped(1));
    EXPECT_FALSE(manager_->engines().contains(6));
    EXPECT_EQ(manager_->engines().size(), 3u);
    ASSERT_FALSE(sent_.empty());
    EXPECT_FALSE(std::ranges::any_of(sent_.back(), [](const auto& i) { return i.window_id == 6u; }));
}

// The next window is the last interacted one, then the primary, then the first in the list. In the
// second case the last interacted window is the stopped 6 itself, so the primary 7 follows; in the
// third neither is set and 5 is taken. The last two cases activate the application first: once
// because the stopped window had the focus, once because it belonged to process 401 while window 8
// belongs to 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextWindowTest,
    ::testing::Values(NextWindowCase{"LastInteractedFirst", 8, 7, 400, false, 8, false},
                      NextWindowCase{"ThenThePrimary", 6, 7, 400, false, 7, false},
                      NextWindowCase{"ThenTheFirst", 0, 0, 400, false, 5, false},
                      NextWindowCase{"ActivatedWhenFrontmost", 8, 0, 400, true, 8, true},
                      NextWindowCase{"ActivatedForAnotherProcess", 8, 0, 401, false, 8, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(SharingCommandsTest, StoppingAnUnseenWindowSuppressesItWithoutAnApplication) {
    sharedAsIfDiscovered({shareable(5, 400, "app.a")});
    // An engine no pass listed (the stop waits for it before deciding anything else).
    std::optional<CaptureStartResult> started;
    manager_->startEngine(listed(99, 999), true, [&](CaptureStartResult r) { started = r; });
    ASSERT_TRUE(pumpUntil([&] { return started.has_value(); }));
    manager_->setInteractionSeq(12);
    manager_->stopWindow(99);
    // Before any pumping: the record is written and the engine dropped inside the call, while the
    // engine's own stop comes later.
    ASSERT_TRUE(manager_->suppressedWindows().contains(99));
    const auto record = manager_->suppressedWindows()[99];
    EXPECT_EQ(record.bundleID, "");
    // The record keeps the interaction count at the moment of stopping, here the 12 set above.
    EXPECT_EQ(record.suppressedAtInteractionSeq, 12u);
    EXPECT_FALSE(manager_->engines().contains(99));
    ASSERT_TRUE(pumpUntil([&] { return stopped(1); }));
    settle();
    // Window 99 had no known application, so stopping it must not count as stopping app.a, nor
    // destroy the virtual display.
    EXPECT_TRUE(manager_->sharedBundleIDs().contains("app.a"));
    EXPECT_EQ(display_.destroyed, 0);
    // The next share drops it at once.
    manager_->suppressedWindows()[99] = record;
    workspace_.run(700, "app.b");
    auto minimised = listed(71, 700);
    minimised.minimised = true;
    // Window 5 stays on the server so that app.a is still there. The minimised window 71 makes the
    // command wait before its pass, so the record checked next was dropped by the share itself.
    server_.setWindows({manager_->lastAppWindows()[0].info, listed(70, 700), minimised});
    manager_->addSharedApp("app.b");
    EXPECT_FALSE(manager_->suppressedWindows().contains(99));
}

TEST_F(SharingCommandsTest, StoppingTheLastNormalWindowStopsTheApplication) {
    // Window 6 measures 40x30 and does not count as a normal window. Once 5 is stopped, app.a has
    // no normal window left, although no primary was ever set.
    sharedAsIfDiscovered({shareable(5, 400, "app.a"), shareable(6, 400, "app.a", {0, 0, 40, 30}),
                          shareable(7, 500, "app.b")});
    manager_->stopWindow(5);
    ASSERT_TRUE(pumpUntil([&] { return stopped(1); })) << "the popover goes with its application";
    EXPECT_FALSE(manager_->sharedBundleIDs().contains("app.a"));
    EXPECT_TRUE(manager_->sharedBundleIDs().contains("app.b"));
    EXPECT_FALSE(manager_->suppressedWindows().contains(5)) << "its application's records go with it";
    // What remains is the engine of window 7, so app.b goes on and the virtual display is kept.
    EXPECT_EQ(manager_->engines().size(), 1u);
    EXPECT_EQ(display_.destroyed, 0);
}

// ---- stopping everything ----

TEST_F(SharingCommandsTest, StopAllForgetsInsetsAndClickCounts) {
    sharedAsIfDiscovered({shareable(5, 400, "app.a")});
    // The engine reports that the content starts 30 below the top: 600 - 30 = 570 high. The report
    // reaches the manager through the main loop, hence the pumping before it is checked.
    ASSERT_TRUE(record(0)->emitInset(5, platform::Rect{0, 30, 800, 570}));
    ASSERT_TRUE(pumpUntil([&] { return manager_->windowContentInsets().contains(5); }));
    // Gives stopAll a click count to forget; y 300 is well past the 40 of the plain rule.
    manager_->notifyWindowLeftClickReleased(5, 10, 300, 800, 570);
    ASSERT_FALSE(manager_->contentClickSeqByBundle().empty());
    manager_->ensurePolling();
    manager_->stopAll();
    // No pumping after stopAll: the manager's own state must be empty when the call returns. The
    // engine's stop is finished afterwards, so the last check waits for it.
    EXPECT_FALSE(manager_->isPolling());
    EXPECT_TRUE(manager_->windowContentInsets().empty());
    EXPECT_TRUE(manager_->windowCroppedSizes().empty());
    EXPECT_TRUE(manager_->contentClickSeqByBundle().empty());
    EXPECT_TRUE(manager_->engines().empty());
    EXPECT_EQ(rig_.audio.stops, 1);
    ASSERT_TRUE(pumpUntil([&] { return stopped(0); }));
}

}  // namespace
}  // namespace quorvi::app
