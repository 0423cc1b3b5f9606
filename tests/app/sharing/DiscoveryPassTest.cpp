// The discovery pass over a scripted desktop and recording engines, on a manual main loop and
// manual timers: what it shares and starts, when it skips, how it publishes, the windows it brings
// back, its polling and re-syncs after input, and passes that would overlap.
#include "SharingFixture.hpp"
#include "tests/app/sharing/ManagerRig.hpp"

#include "app/capture/FakeScreenCaptureEngine.hpp"
#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/platform/fake/FakeScreens.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/HiddenWindowTracker.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"

#include <QImage>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using namespace sharing::testing_support;
using platform::Rect;
using platform::WindowInfo;

// The virtual display beside the physical one: right of it, 1280 x 800; moves of the listed
// windows fail.
class ScriptedVirtualDisplay final : public VirtualDisplayManagerApi {
public:
    bool ensureVirtualDisplay() override { return true; }
    // The answer comes back inside the call, so a pass under test learns at once whether the
    // display is usable and no timer stands between the question and the moves.
    void ensureVirtualDisplayReady(double, std::function<void(bool)> done) override { done(ready); }
    void destroyVirtualDisplay() override {}
    void restoreWindows() override {}
    std::uint32_t displayID() const override { return 77; }
    bool hasVirtualDisplayObject() const override { return true; }
    bool isMobileViewportActive() const override { return mobileViewport; }
    void setOnDisplayIDChanged(std::function<void(std::uint32_t)>) override {}
    // The whole frame has to lie inside the bounds, with 2 points of slack on each side. A window
    // at x 2000 and 700 wide ends at 2700, within 3202, and counts as on the display; one at x 100
    // lies left of 1918 and does not.
    bool isWindowOnVirtualDisplay(const Rect& f) override {
        return f.x >= bounds.x - 2 && f.y >= bounds.y - 2 && f.x + f.width <= bounds.x + bounds.width + 2 &&
               f.y + f.height <= bounds.y + bounds.height + 2;
    }
    bool moveWindowToVirtualDisplay(std::int32_t, std::uint32_t windowID, const Rect&) override {
        // Recorded before the outcome is decided, so the list holds attempts, failed ones
        // included, in the order they were made. The scripted windows themselves do not change
        // place.
        moves.push_back(windowID);
        return !failing.contains(windowID);
    }

    Rect bounds{1920, 0, 1280, 800};
    bool ready = true;
    bool mobileViewport = false;
    std::set<std::uint32_t> failing;
    std::vector<std::uint32_t> moves;
};

// A window of application "app.a" (process 100) unless told otherwise.
WindowInfo appWindow(std::uint32_t id, Rect bounds, std::int32_t pid = 100, std::string app = "app.a",
                     std::int32_t layer = 0) {
    WindowInfo w = win(id, pid, bounds, layer, "window " + std::to_string(id), app);
    return w;
}

// Sets up one manager over fake windows, processes and screens. Tests script the desktop through
// server_, run passes, and then compare the manager's state, the calls recorded by control_ and
// the engines, and the published lists in sent_.
class DiscoveryPassTest : public ::testing::Test {
protected:
    DiscoveryPassTest() {
        server_.setDesktops(platform::DesktopState{4, 0});
        manager_ = std::make_unique<MultiWindowCaptureManager>(
            rig_.dependencies(server_, accessibility_, "studio", &sources_));
        // Every published list is copied here, so the size of sent_ counts publishes, while
        // lastTopology() shows just the latest state.
        manager_->setOnTopologyChanged([this](const std::vector<WindowTopologyItem>& items) { sent_.push_back(items); });
    }
    // Runs the main loop until no pass runs (engine starts come back through a queue).
    bool settle() {
        // Pumping the main loop is not enough for a pass that waits on a settle delay. Such tests
        // call syncAppWindows() themselves and advance rig_.timers before they settle.
        return rig_.pumpUntil([this] { return !manager_->isPassRunning(); });
    }
    bool pumpUntil(const std::function<bool()>& done) { return rig_.pumpUntil(done); }
    // The assertion leaves this helper only, not the calling test, so a pass that hangs is
    // reported and the test goes on to its own checks.
    void pass(bool force = false) {
        manager_->syncAppWindows(force);
        ASSERT_TRUE(settle()) << "the pass did not end";
    }
    std::set<std::uint32_t> engineIDs() const {
        std::set<std::uint32_t> out;
        for (const auto& [id, e] : manager_->engines()) out.insert(id);
        return out;
    }
    std::set<std::uint32_t> topologyIDs() const {
        std::set<std::uint32_t> out;
        for (const auto& item : manager_->lastTopology()) out.insert(item.window_id);
        return out;
    }
    // Counts over all engines ever made, so a restart on a new engine is counted too. The comma in
    // the prefix keeps window 1 from matching a start of window 10.
    std::size_t startsOf(std::uint32_t id) const {
        std::size_t n = 0;
        for (const auto& r : rig_.engines.records())
            n += r->callsStartingWith("startCapture(" + std::to_string(id) + ",").size();
        return n;
    }
    std::vector<std::string> logLines(const std::string& containing) {
        std::vector<std::string> out;
        for (const auto& e : rig_.logger.recentEntries(QuorviLogLevel::debug, 2000))
            if (e.formatted.find(containing) != std::string::npos) out.push_back(e.formatted);
        return out;
    }

    ManagerRig<> rig_;
    platform::FakeWindowServer server_;
    platform::FakeWindowControl control_;
    sharing::AXWindowLookup accessibility_{server_, control_};
    platform::FakeProcessTable processes_{
        {process(kSelfPID, kUser, kOurExecutable), process(100), process(101), process(102)}};
    sharing::WindowOwnerFilter owners_{processes_, kSelfPID};
    sharing::SharedWindowViews views_{server_, control_, owners_};
    NoEntries workspace_;
    platform::FakeScreens screens_ = oneScreen();
    // The manager is given a pointer to this struct, which is why a test can still fill in fields
    // such as the icon callbacks after the manager has been built.
    MultiWindowCaptureManager::DiscoverySources sources_{.views = views_,
                                                         .workspace = workspace_,
                                                         .processes = processes_,
                                                         .screens = screens_,
                                                         .control = control_,
                                                         .selfPID = kSelfPID,
                                                         .locale = "en",
                                                         .accessibilityTrusted = [] { return true; },
                                                         .searchPath = {"/usr/bin/", "/bin/"}};
    // Declared after the fakes, the rig and the sources it works on, so that it is destroyed
    // before them. Keep it below anything it is handed in the constructor.
    std::unique_ptr<MultiWindowCaptureManager> manager_;
    std::vector<std::vector<WindowTopologyItem>> sent_;
};

// ---- what a pass shares ----

TEST_F(DiscoveryPassTest, NothingSharedPublishesTheEmptyListUnforcedAndForgetsTheKnownSets) {
    server_.setWindows({appWindow(1, {100, 100, 800, 600})});
    // Leftovers of earlier sharing are planted by hand. No application is shared, so the pass has
    // to clear all three although window 1 is on the desktop.
    manager_->knownOpenAXWindowIDs() = {1};
    manager_->knownOffSpaceCGWindowIDs() = {2};
    manager_->minimizedWindows()[3] = MinimizedWindowState{};
    manager_->lastTopology();
    pass(true);
    EXPECT_TRUE(manager_->knownOpenAXWindowIDs().empty());
    EXPECT_TRUE(manager_->knownOffSpaceCGWindowIDs().empty());
    EXPECT_TRUE(manager_->minimizedWindows().empty());
    EXPECT_TRUE(manager_->engines().empty());
    // Unforced: an empty list that was empty already is not sent.
    EXPECT_TRUE(sent_.empty());
    // With the desktop shared its entry alone is published.
    manager_->setSharingFullDesktop(true, TopologySize{1920, 1080});
    pass();
    // Going from an empty list to one entry is a change, so this unforced pass is enough. Window 1
    // stays out because its application is still not shared.
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(topologyIDs(), (std::set<std::uint32_t>{MultiWindowCaptureManager::fullDesktopWindowID}));
}

TEST_F(DiscoveryPassTest, SharesTheApplicationsWindowsAndStartsOneEngineEach) {
    // Windows 1 and 2 belong to the shared application. Window 3 is there to be left out: its
    // process and its application are both different.
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), appWindow(2, {300, 200, 640, 480}),
                        appWindow(3, {0, 0, 800, 600}, 101, "app.b")});
    manager_->sharedBundleIDs() = {"app.a"};
    pass(true);
    EXPECT_EQ(engineIDs(), (std::set<std::uint32_t>{1, 2}));
    EXPECT_EQ(topologyIDs(), (std::set<std::uint32_t>{1, 2}));
    // Checks that a primary window was chosen for the application, not which of the two it is.
    EXPECT_EQ(manager_->primaryWindowByBundle().count("app.a"), 1u);
    EXPECT_EQ(logLines("started win=").size(), 2u);
    // Forced: published before the starts and once more after them.
    EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(DiscoveryPassTest, AnUnchangedDesktopSkipsUnlessForcedOrTheListIsEmpty) {
    server_.setWindows({appWindow(1, {100, 100, 800, 600})});
    manager_->sharedBundleIDs() = {"app.a"};
    pass();
    ASSERT_EQ(engineIDs(), (std::set<std::uint32_t>{1}));
    const auto sentBefore = sent_.size();
    // Same windows, no force and no icon retry due: the pass is counted as skipped and publishes
    // nothing. This is the baseline for the two exceptions below.
    pass();
    EXPECT_EQ(manager_->skippedPasses(), 1u);
    EXPECT_EQ(sent_.size(), sentBefore);
    // A forced pass over the same desktop publishes twice and asks every engine for a keyframe.
    const auto keyframesBefore = rig_.engines.records().at(0)->callsStartingWith("requestKeyframe").size();
    pass(true);
    EXPECT_EQ(manager_->skippedPasses(), 1u);
    EXPECT_EQ(sent_.size(), sentBefore + 2);
    EXPECT_EQ(rig_.engines.records().at(0)->callsStartingWith("requestKeyframe").size(), keyframesBefore + 1);
    // An emptied list forbids the skip although nothing changed.
    manager_->lastAppWindows().clear();
    // The skip counter stays at 1, which shows that this pass did its work, and the list is filled
    // with window 1 again.
    pass();
    EXPECT_EQ(manager_->skippedPasses(), 1u);
    EXPECT_EQ(manager_->lastAppWindows().size(), 1u);
}

struct IconCase {
    std::string name;
    std::int64_t attempts;
    double retryIn;  // seconds from now
    bool skips;
};

class DiscoveryIconRetry : public DiscoveryPassTest, public ::testing::WithParamInterface<IconCase> {};

// The first pass makes the desktop known, so the second could be skipped; the planted retry record
// alone decides. It prevents the skip only when its time has come and fewer than four attempts
// were made: 3 attempts due a second ago make the pass run, 4 do not, and 1 attempt due in an hour
// does not either.
TEST_P(DiscoveryIconRetry, ADueRetryPreventsTheSkip) {
    server_.setWindows({appWindow(1, {100, 100, 800, 600})});
    manager_->sharedBundleIDs() = {"app.a"};
    pass();
    // Taken from the manual clock through the same conversion that the deadlines use, so that
    // retryIn is an offset on the scale of nextRetryAt.
    const double now = sharing::helperIconSeconds(rig_.timers.now());
    WindowIconState retrying;
    retrying.attempts = GetParam().attempts;
    retrying.nextRetryAt = now + GetParam().retryIn;
    manager_->windowIconStates()[1] = retrying;
    pass();
    EXPECT_EQ(manager_->skippedPasses(), GetParam().skips ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, DiscoveryIconRetry,
                         ::testing::Values(IconCase{"DueFirstAttempt", 0, -1, false},
                                           IconCase{"DueThirdAttempt", 3, -1, false},
                                           IconCase{"FourAttemptsNoMore", 4, -1, true},
                                           IconCase{"NotYetDue", 1, 3600, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DiscoveryPassTest, AHelperWindowCarriesItsOwnIconAndIsAskedAgainOnSchedule) {
    // Window 2 belongs to another process of the shared application: a helper window.
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), appWindow(2, {300, 200, 640, 480}, 101)});
    manager_->sharedBundleIDs() = {"app.a"};
    std::vector<std::uint32_t> asked;
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(qRgba(220, 0, 0, 255));
    // Noting each window asked about shows that only helper window 2 is queried; window 1, owned
    // by the application's main process, is not.
    sources_.icons.windowIcon = [&](std::uint32_t w) -> std::optional<QImage> {
        asked.push_back(w);
        return red;
    };
    sources_.icons.entryName = [](std::uint32_t) -> std::optional<std::string> { return "Helper"; };
    pass(true);
    ASSERT_EQ(asked, std::vector<std::uint32_t>{2});
    const auto& topology = manager_->lastTopology();
    const auto helper = std::ranges::find_if(topology, [](const auto& t) { return t.window_id == 2; });
    ASSERT_NE(helper, topology.end());
    ASSERT_TRUE(helper->icon_png_b64);
    EXPECT_FALSE(helper->icon_png_b64->empty());
    EXPECT_EQ(logLines("updated live dock icon win=2 title='Helper'").size(), 1u);
    // The next ask waits for its time; a pass before it does not ask.
    pass(true);
    EXPECT_EQ(asked.size(), 1u);
    // The clock has stood still since the first pass, which is why the second one did not ask. 800
    // ms is enough to reach the next ask, and the pass that follows is unforced, so only the due
    // ask can make it run.
    rig_.timers.advance(800ms);
    pass();
    EXPECT_EQ(asked.size(), 2u) << "a due ask makes the pass run";
    EXPECT_EQ(logLines("updated live dock icon").size(), 1u) << "the same icon is not logged again";
}

TEST_F(DiscoveryPassTest, AVanishedWindowLosesItsEngineAndRecords) {
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), appWindow(2, {300, 200, 640, 480})});
    manager_->sharedBundleIDs() = {"app.a"};
    pass();
    ASSERT_EQ(engineIDs(), (std::set<std::uint32_t>{1, 2}));
    // Nine attempts are beyond the four at which retries end, so this record gives the pass no
    // reason to run. What makes it run is the missing window, and the record has to go with it.
    WindowIconState givenUp;
    givenUp.attempts = 9;
    manager_->windowIconStates()[2] = givenUp;
    server_.setWindows({appWindow(1, {100, 100, 800, 600})});
    pass();
    EXPECT_EQ(engineIDs(), (std::set<std::uint32_t>{1}));
    EXPECT_EQ(topologyIDs(), (std::set<std::uint32_t>{1}));
    EXPECT_FALSE(manager_->windowIconStates().contains(2));
    // The engine is stopped through queued work, after the pass has already dropped it, so the
    // loop is pumped until the call shows up. Index 1 relies on window 2's engine having been the
    // second one made.
    ASSERT_TRUE(pumpUntil([&] { return !rig_.engines.records().at(1)->callsStartingWith("stopCapture").empty(); }));
}

TEST_F(DiscoveryPassTest, AFailedStartIsListedAndRetriedByTheNextPass) {
    server_.setWindows({appWindow(1, {100, 100, 800, 600})});
    manager_->sharedBundleIDs() = {"app.a"};
    // The scripted error is used up by one start. The later forced pass therefore succeeds without
    // any further scripting.
    rig_.engines.scriptStart(std::unexpected(CaptureStartError{"test", 7}));
    pass();
    EXPECT_TRUE(manager_->engines().empty());
    // A window whose engine failed to start is still published, so the list and the set of engines
    // may differ after a pass.
    EXPECT_EQ(topologyIDs(), (std::set<std::uint32_t>{1}));
    EXPECT_EQ(logLines("startEngine failed win=1").size(), 1u);
    // Nothing changed, but the pass is forced: the start is tried again.
    pass(true);
    EXPECT_EQ(engineIDs(), (std::set<std::uint32_t>{1}));
    EXPECT_EQ(startsOf(1), 2u);
}

TEST_F(DiscoveryPassTest, HelperProcessesByAncestry) {
    // Process 102 is a child of the shared application's process 100; 101 is not.
    auto child = process(102);
    child.parent = 100;
    processes_.setEntries({process(kSelfPID, kUser, kOurExecutable), process(100), process(101), child});
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), appWindow(2, {0, 0, 700, 500}, 102, "helper.x"),
                        appWindow(3, {50, 50, 700, 500}, 101, "other.y")});
    manager_->sharedBundleIDs() = {"app.a"};
    // Process 100 is mapped through its own window's application and 102 through its parent.
    // Window 2 names helper.x as its application, yet ancestry puts it under app.a; 101 has
    // neither link and is missing from the map.
    const auto map = manager_->resolveSharedPIDToBundleMap();
    EXPECT_EQ(map, (sharing::PidBundleMap{{100, "app.a"}, {102, "app.a"}}));
    pass();
    EXPECT_EQ(engineIDs(), (std::set<std::uint32_t>{1, 2}));
}

TEST_F(DiscoveryPassTest, AProgramInTheApplicationsOwnFolderIsSharedOneBesideItInUsrBinIsNot) {
    // app.a runs from its own folder, app.b from /usr/bin; 101 and 102 are other programs there.
    processes_.setEntries({process(kSelfPID, kUser, kOurExecutable),
                           process(100, kUser, platform::ExecutableFile{"/opt/appa/appa", 8, 1}),
                           process(101, kUser, platform::ExecutableFile{"/opt/appa/viewer", 8, 2}),
                           process(102, kUser, platform::ExecutableFile{"/usr/bin/calculator", 8, 3}),
                           process(103, kUser, platform::ExecutableFile{"/usr/bin/appb", 8, 4})});
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), appWindow(2, {0, 0, 700, 500}, 101, "viewer.x"),
                        appWindow(3, {50, 50, 700, 500}, 102, "calculator.y"),
                        appWindow(4, {80, 80, 700, 500}, 103, "app.b")});
    // /usr/bin is on the fixture's search path, so sharing that folder with app.b does not make
    // the calculator part of it. /opt/appa is not on the path, so the viewer there is counted with
    // app.a. Window 4 is shared because it is app.b's own.
    manager_->sharedBundleIDs() = {"app.a", "app.b"};
    pass();
    EXPECT_EQ(engineIDs(), (std::set<std::uint32_t>{1, 2, 4}));
    EXPECT_EQ(topologyIDs(), (std::set<std::uint32_t>{1, 2, 4}));
}

// ---- popovers ----

TEST_F(DiscoveryPassTest, APopoverResizedByMoreThanTwoPointsLosesItsInset) {
    // Unmanaged, of popup type and on layer 101 instead of 0, so that it is handled as a popover
    // of app.a. The assertion after the first pass guards the rest of the test, which means
    // nothing if window 5 is not shared.
    auto popover = appWindow(5, {200, 200, 300, 200}, 100, "app.a", 101);
    popover.managed = false;
    popover.type = platform::WindowType::popupMenu;
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), popover});
    manager_->sharedBundleIDs() = {"app.a"};
    pass();
    ASSERT_TRUE(manager_->engines().contains(5)) << "the popover is shared";
    const auto emitInset = [&](std::size_t engine) {
        // Looks the engine up by the window it was started for, so the test does not depend on
        // whether window 1 or window 5 was started first.
        for (const auto& r : rig_.engines.records())
            if (!r->callsStartingWith("startCapture(5,").empty()) r->emitInset(5, Rect{0, 4, 300, 196});
        ASSERT_TRUE(pumpUntil([&] { return manager_->windowContentInsets().contains(5); }));
        (void)engine;
    };
    emitInset(0);
    // From 300 to 302 is exactly two points, which is still within the tolerance, so the inset has
    // to survive this pass.
    popover.bounds.width = 302;
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), popover});
    pass();
    EXPECT_TRUE(manager_->windowContentInsets().contains(5));
    // 305 is three points from the last width and five from the first, so it is beyond the
    // tolerance whichever of them it is compared with. The cropped size has to go together with
    // the inset.
    popover.bounds.width = 305;
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), popover});
    pass();
    EXPECT_FALSE(manager_->windowContentInsets().contains(5));
    EXPECT_FALSE(manager_->windowCroppedSizes().contains(5));
}

// ---- rescue ----

TEST_F(DiscoveryPassTest, WindowsBeyondEveryDisplayComeBackCascadedAndShrunk) {
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), appWindow(2, {5000, 5000, 400, 300}),
                        appWindow(3, {-3000, 200, 400, 300}), appWindow(4, {9000, 0, 2500, 1500}),
                        // A quarter on the display: left alone.
                        appWindow(6, {-300, 100, 400, 400})});
    manager_->sharedBundleIDs() = {"app.a"};
    // Called directly instead of through pass(), which would wait for a pass that cannot end until
    // the manual clock has moved.
    manager_->syncAppWindows(false);
    // Moved windows settle before they are read again.
    EXPECT_TRUE(manager_->isPassRunning());
    rig_.timers.advance(MultiWindowCaptureManager::kSettleDelay);
    ASSERT_TRUE(settle());
    std::vector<std::string> moves;
    for (const auto& c : control_.calls())
        if (c.starts_with("moveResize")) moves.push_back(c);
    // Windows 2 and 3 keep their size and are placed 28 points apart, at 84,84 and 112,112. Window
    // 4 is too large: it is first shrunk from 2500x1500 to 1872x1012 where it stands, then moved
    // to 24,44 instead of the next cascade place. Window 6 shows 100 of its 400 points of width
    // and gets no call.
    EXPECT_EQ(moves, (std::vector<std::string>{"moveResize 0x2 84,84 400x300", "moveResize 0x3 112,112 400x300",
                                               "moveResize 0x4 9000,0 1872x1012", "moveResize 0x4 24,44 1872x1012"}));
    // One line for each rescued window, not for each call: window 4 took two calls and is logged
    // once.
    EXPECT_EQ(logLines("rescued off-screen window").size(), 3u);
}

TEST_F(DiscoveryPassTest, ANewWindowOnAnotherDesktopIsSurfacedOnce) {
    auto away = appWindow(5, {200, 200, 640, 480});
    away.desktop = 2;
    away.viewable = false;
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), away});
    manager_->sharedBundleIDs() = {"app.a"};
    manager_->syncAppWindows(false);
    rig_.timers.advance(MultiWindowCaptureManager::kSettleDelay);
    ASSERT_TRUE(settle());
    const auto raises = [&] { return std::ranges::count(control_.calls(), std::string("raise 0x5")); };
    // The fake desktop does not react to the raise, so window 5 is still away when the next pass
    // looks. Only what the manager remembers about the window can hold back a second raise.
    EXPECT_EQ(raises(), 1);
    EXPECT_EQ(logLines("surfaced").size(), 1u);
    // Known open now: a later pass leaves it where it is.
    pass(true);
    rig_.timers.advance(MultiWindowCaptureManager::kSettleDelay);
    ASSERT_TRUE(settle());
    EXPECT_EQ(raises(), 1);
}

// Surfaced once, the window is shown (its desktop with it) before the pass reads the windows
// again; the user then goes back to the first desktop. Later passes leave the window there.
TEST_F(DiscoveryPassTest, ASurfacedWindowTheUserLeavesAgainIsNotSurfacedAgain) {
    const auto home = appWindow(1, {100, 100, 800, 600});
    auto away = appWindow(5, {200, 200, 640, 480});
    away.desktop = 2;
    away.viewable = false;
    auto shown = away;
    shown.desktop = 0;
    shown.viewable = true;
    server_.setWindows({home, away});
    manager_->sharedBundleIDs() = {"app.a"};
    manager_->syncAppWindows(false);
    // Swapped while the pass waits out its settle delay, so the first reading finds window 5 away
    // and the second finds it in view, as if the raise had switched desktops.
    server_.setWindows({home, shown});
    rig_.timers.advance(MultiWindowCaptureManager::kSettleDelay);
    ASSERT_TRUE(settle());
    const auto raises = [&] { return std::ranges::count(control_.calls(), std::string("raise 0x5")); };
    EXPECT_EQ(raises(), 1);
    server_.setWindows({home, away});
    // Runs twice, because the second round starts from whatever the first one recorded with the
    // window away again. Forcing keeps either round from being skipped.
    for (int i = 0; i < 2; ++i) {
        pass(true);
        rig_.timers.advance(MultiWindowCaptureManager::kSettleDelay);
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(raises(), 1);
}

TEST_F(DiscoveryPassTest, AWindowOnTheVirtualDisplayOfAMobileViewportIsLeftThere) {
    ScriptedVirtualDisplay display;
    display.mobileViewport = true;
    manager_->setVirtualDisplayManager(&display);
    // Window 2 spans x 2000 to 2640, inside the virtual display and beyond the physical one. Only
    // the viewport flag decides whether it is left there or treated as lost.
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), appWindow(2, {2000, 100, 640, 480})});
    manager_->sharedBundleIDs() = {"app.a"};
    pass();
    EXPECT_TRUE(std::ranges::none_of(control_.calls(), [](const std::string& c) { return c.starts_with("moveResize"); }));
    display.mobileViewport = false;
    manager_->syncAppWindows(true);
    rig_.timers.advance(MultiWindowCaptureManager::kSettleDelay);
    ASSERT_TRUE(settle());
    // With the viewport off, the same window goes to the first cascade place and keeps its 640x480
    // size.
    EXPECT_EQ(std::ranges::count(control_.calls(), std::string("moveResize 0x2 84,84 640x480")), 1);
    // The manager belongs to the fixture and outlives this local display, so it has to let go of
    // the pointer before the test body ends.
    manager_->setVirtualDisplayManager(nullptr);
}

// ---- the virtual display ----

struct RelocationCase {
    std::string name;
    bool ready;
    std::set<std::uint32_t> failing;
    // The attempts expected in this order, including those scripted to fail.
    std::vector<std::uint32_t> moves;
};

class DiscoveryRelocation : public DiscoveryPassTest, public ::testing::WithParamInterface<RelocationCase> {};

TEST_P(DiscoveryRelocation, PrimariesMoveFirstAndAStuckPrimaryHoldsItsApplication) {
    ScriptedVirtualDisplay display;
    display.ready = GetParam().ready;
    display.failing = GetParam().failing;
    manager_->setVirtualDisplayManager(&display);
    manager_->setUseVirtualDisplayMode(true);
    // app.a: 1 (primary) and 2; app.b: 3 and 4 (already on the display).
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), appWindow(2, {300, 200, 640, 480}),
                        appWindow(3, {50, 50, 700, 500}, 101, "app.b"), appWindow(4, {2000, 50, 700, 500}, 101, "app.b")});
    manager_->sharedBundleIDs() = {"app.a", "app.b"};
    // The primaries are fixed beforehand so that the order of moves is known. app.b's primary,
    // window 4, is on the display already, which leaves window 3 free to follow without a primary
    // move.
    manager_->primaryWindowByBundle() = {{"app.a", 1}, {"app.b", 4}};
    manager_->syncAppWindows(true);
    rig_.timers.advance(MultiWindowCaptureManager::kRelocationSettleDelay);
    ASSERT_TRUE(settle());
    EXPECT_EQ(display.moves, GetParam().moves);
    // Nothing in this scheme is rescued by hand.
    EXPECT_TRUE(std::ranges::none_of(control_.calls(), [](const std::string& c) { return c.starts_with("moveResize"); }));
    // Capture does not depend on the move: all four windows get an engine, even where a move
    // failed, was held back or the display was not ready.
    EXPECT_EQ(engineIDs(), (std::set<std::uint32_t>{1, 2, 3, 4}));
    manager_->setVirtualDisplayManager(nullptr);
}

// With everything movable, primary 1 goes first, then 2 and 3. If 1 is stuck, 2 is not tried,
// while 3 of the other application still moves, giving 1, 3. If 2 is stuck nobody else is
// affected, and a display that is not ready gets no attempt at all.
INSTANTIATE_TEST_SUITE_P(Table, DiscoveryRelocation,
                         ::testing::Values(RelocationCase{"AllMove", true, {}, {1, 2, 3}},
                                           RelocationCase{"StuckPrimary", true, {1}, {1, 3}},
                                           RelocationCase{"StuckOther", true, {2}, {1, 2, 3}},
                                           RelocationCase{"NotReady", false, {}, {}}),
                         [](const auto& info) { return info.param.name; });

// ---- polling and re-syncs ----

TEST_F(DiscoveryPassTest, PollingRunsAPassThreeQuartersOfASecondAfterEach) {
    server_.setWindows({appWindow(1, {100, 100, 800, 600})});
    manager_->sharedBundleIDs() = {"app.a"};
    manager_->ensurePolling();
    // Asking twice must not set up two polls; the single completed pass after 750 ms checks that.
    manager_->ensurePolling();
    EXPECT_TRUE(manager_->isPolling());
    rig_.timers.advance(749ms);
    EXPECT_EQ(manager_->completedPasses(), 0u);
    rig_.timers.advance(1ms);
    ASSERT_TRUE(settle());
    EXPECT_EQ(manager_->completedPasses(), 1u);
    EXPECT_EQ(engineIDs(), (std::set<std::uint32_t>{1}));
    // Queued work is run before the clock moves, so that whatever the finished pass left on the
    // main loop is done when the next interval is measured.
    rig_.main.runPending();
    rig_.timers.advance(750ms);
    ASSERT_TRUE(settle());
    EXPECT_EQ(manager_->completedPasses(), 2u);
    // A new window shows up in a published topology by the next poll.
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), appWindow(2, {300, 300, 600, 400})});
    rig_.main.runPending();
    rig_.timers.advance(750ms);
    ASSERT_TRUE(settle());
    EXPECT_EQ(topologyIDs(), (std::set<std::uint32_t>{1, 2}));
    manager_->stopAll();
    EXPECT_FALSE(manager_->isPolling());
    const auto passes = manager_->completedPasses();
    // Five seconds would hold six further polls of 750 ms. The unchanged counter shows that
    // stopAll() also ended the timer, not just the flag.
    rig_.timers.advance(5s);
    rig_.main.runPending();
    EXPECT_EQ(manager_->completedPasses(), passes);
}

TEST_F(DiscoveryPassTest, InputSchedulesThreeResyncsAndNewInputReplacesThem) {
    server_.setWindows({appWindow(1, {100, 100, 800, 600})});
    manager_->sharedBundleIDs() = {"app.a"};
    manager_->schedulePostInteractionSync();
    rig_.timers.advance(30ms);
    // New input 30 ms later: the series starts over, 45 ms after it.
    manager_->schedulePostInteractionSync();
    // The clock now reads 60 ms. The first series would have run its pass at 45 ms, so a count of
    // 0 proves that it was dropped and not merely added to.
    rig_.timers.advance(30ms);
    EXPECT_EQ(manager_->completedPasses(), 0u);
    // The clock reaches 75 ms, which is 45 ms after the second input at 30 ms.
    rig_.timers.advance(15ms);
    ASSERT_TRUE(settle());
    EXPECT_EQ(manager_->completedPasses(), 1u);
    rig_.main.runPending();
    // The second re-sync follows 140 ms after the first, 185 ms after the input. Stopping 1 ms
    // short pins the exact delay.
    rig_.timers.advance(139ms);
    EXPECT_EQ(manager_->completedPasses(), 1u);
    rig_.timers.advance(1ms);
    ASSERT_TRUE(settle());
    EXPECT_EQ(manager_->completedPasses(), 2u);
    rig_.main.runPending();
    // The third comes 260 ms after the second, 445 ms after the input. The long advance further
    // down then shows that the series ends there.
    rig_.timers.advance(260ms);
    ASSERT_TRUE(settle());
    EXPECT_EQ(manager_->completedPasses(), 3u);
    rig_.main.runPending();
    rig_.timers.advance(5s);
    rig_.main.runPending();
    EXPECT_EQ(manager_->completedPasses(), 3u);
}

// ---- overlapping passes ----

TEST_F(DiscoveryPassTest, APassWaitingOnAStartNeverStartsAStoppedOrSecondEngine) {
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), appWindow(2, {300, 200, 640, 480})});
    manager_->sharedBundleIDs() = {"app.a"};
    // Keeps the first engine's start pending until completeStart(), which holds the pass open in
    // the middle of its work.
    rig_.engines.scriptHeldStart();
    manager_->syncAppWindows(false);
    ASSERT_TRUE(pumpUntil([&] { return rig_.engines.made() == 1; }));
    // While the first start is held: the client stops window 2 and more passes are asked for.
    const sharing::ShareableWindow stopped{appWindow(2, {300, 200, 640, 480}), std::nullopt};
    // The running pass has already read window 2 as one to share, so it has to look at the stopped
    // windows again before each start. The record carries the frame and title the window still
    // has, so no visible change brings it back.
    manager_->suppressedWindows()[2] = sharing::suppressedRecordFor(&stopped, "app.a", 0, 0, {});
    // One plain and one forced request arrive while the pass is held. Neither may run beside it,
    // and together they lead to a single pass afterwards, which must not start window 1 a second
    // time.
    manager_->syncAppWindows(false);
    manager_->syncAppWindows(true);
    EXPECT_EQ(manager_->completedPasses(), 0u);
    ASSERT_TRUE(rig_.engines.records().at(0)->completeStart({}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(manager_->completedPasses(), 2u) << "the requests during the pass run as one pass after it";
    EXPECT_EQ(engineIDs(), (std::set<std::uint32_t>{1}));
    EXPECT_EQ(startsOf(1), 1u);
    EXPECT_EQ(startsOf(2), 0u);
}

TEST_F(DiscoveryPassTest, APassWaitingOnAStartWhileEverythingStopsPublishesAndStartsNothingMore) {
    server_.setWindows({appWindow(1, {100, 100, 800, 600}), appWindow(2, {300, 200, 640, 480})});
    manager_->sharedBundleIDs() = {"app.a"};
    rig_.engines.scriptHeldStart();
    manager_->syncAppWindows(true);
    ASSERT_TRUE(pumpUntil([&] { return rig_.engines.made() == 1; }));
    manager_->stopAll();
    // Counted after stopAll(), so a list published by the stop itself would not be mistaken for
    // one from the resumed pass.
    const auto sentAtStop = sent_.size();
    // The start succeeds although everything was stopped meanwhile. The resumed pass must not keep
    // this engine, nor go on to make one for window 2.
    ASSERT_TRUE(rig_.engines.records().at(0)->completeStart({}));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(manager_->engines().empty());
    EXPECT_EQ(sent_.size(), sentAtStop) << "no topology after the stop";
    EXPECT_TRUE(manager_->lastTopology().empty());
    EXPECT_EQ(rig_.engines.made(), 1u);
}

}  // namespace
}  // namespace quorvi::app
