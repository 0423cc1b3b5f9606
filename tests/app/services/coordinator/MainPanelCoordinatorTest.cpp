// The main-panel coordinator over recording windows, manual timers and a manual main queue: each
// timing window of its rules on both sides of its edge.
#include "app/store/MainPanelCoordinator.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A window made of plain flags. The actions change the flags and append "name.action" to the
// shared log; queries and setIdentifier log nothing, so an expected log lists window actions
// alone. Tests set the public flags directly to arrange a state without a log entry. The log is
// held by reference and must outlive the window.
class RecordingWindow final : public PanelWindow {
public:
    RecordingWindow(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    std::string identifier() const override { return id; }
    void setIdentifier(const std::string& value) override { id = value; }
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    bool isPanel() const override { return panel; }
    bool isNormalLevel() const override { return normalLevel; }
    bool isTitled() const override { return titled; }
    // Restoring also makes the window visible, whereas minimize() leaves the visible flag as it
    // was.
    void deminimize() override {
        minimized = false;
        visible = true;
        log_.push_back(name_ + ".deminimize");
    }
    void makeKeyAndOrderFront() override {
        visible = true;
        log_.push_back(name_ + ".front");
    }
    void orderOut() override {
        visible = false;
        log_.push_back(name_ + ".orderOut");
    }
    void minimize() override {
        minimized = true;
        log_.push_back(name_ + ".minimize");
    }
    // Moves the window behind others without hiding it, so no flag changes and the log is the one
    // trace.
    void orderBack() override { log_.push_back(name_ + ".back"); }

    std::string id;
    bool visible = false, minimized = false, panel = false, normalLevel = true, titled = true;

private:
    std::vector<std::string>& log_;
    std::string name_;
};

class FakeApplication final : public PanelApplication {
public:
    explicit FakeApplication(std::vector<std::string>& log) : log_(log) {}
    bool isActive() const override { return active; }
    // Takes effect at once but does not tell the coordinator. Tests call
    // handleApplicationDidBecomeActive and handleApplicationDidResignActive themselves, which lets
    // them choose the moment.
    void activate() override {
        active = true;
        log_.push_back("activate");
    }
    // Builds a new vector because a vector of derived pointers does not convert to a vector of
    // base pointers. The windows are shared and keep the order of the list.
    std::vector<std::shared_ptr<PanelWindow>> windows() const override { return {list.begin(), list.end()}; }
    bool isPointerInDockRegion() const override { return pointerInDock; }

    bool active = true;
    bool pointerInDock = false;
    std::vector<std::shared_ptr<RecordingWindow>> list;

private:
    std::vector<std::string>& log_;
};

class CoordinatorTest : public ::testing::Test {
protected:
    CoordinatorTest() {
        // Most tests begin after the launch phase; without this, activations would be ignored.
        coordinator.setHasFinishedInitialLaunch(true);
        coordinator.openMainScene = [this] {
            log.push_back("openMainScene");
            // By default opening the scene just logs. With the flag set and no window in the list
            // it also adds a visible one, which is left unregistered.
            if (reopenMakesWindow && app.list.empty()) {
                panel = std::make_shared<RecordingWindow>(log, "panel");
                panel->visible = true;
                app.list.push_back(panel);
            }
        };
    }

    // A main panel window, registered, visible or not.
    void addPanel(bool visible, bool minimized = false) {
        // Replaces the fixture's panel pointer, while earlier windows remain in the list until the
        // test clears it.
        panel = std::make_shared<RecordingWindow>(log, "panel");
        panel->visible = visible;
        panel->minimized = minimized;
        app.list.push_back(panel);
        coordinator.registerMainPanelWindow(panel);
    }
    // Lets the deferred show run out and the main queue drain.
    void settle() {
        // One second outlasts the 180 ms delay of a deferred show. The queue is drained second
        // because the show, once it runs, posts its bring-to-front there.
        timers.advance(1s);
        mainQueue.runPending();
    }
    bool shownAutomatically() const {
        return std::find(log.begin(), log.end(), "activate") != log.end() && coordinator.hasAutoOpenMemory();
    }

    // Declared first because the application and windows refer to it. The coordinator likewise
    // follows the application, timers and queue it is built from; members are destroyed in
    // reverse, so it goes before they do.
    std::vector<std::string> log;
    FakeApplication app{log};
    ManualTimers timers;
    ManualExecutor mainQueue;
    MainPanelCoordinator coordinator{app, timers, mainQueue};
    std::shared_ptr<RecordingWindow> panel;
    bool reopenMakesWindow = false;
};

TEST_F(CoordinatorTest, ActivationsDuringTheFirst300MillisecondsAreIgnored) {
    // Puts back the launch phase that the fixture's constructor had ended.
    coordinator.setHasFinishedInitialLaunch(false);
    coordinator.scheduleLaunchSettled();
    timers.advance(299ms);
    coordinator.handleApplicationDidBecomeActive();
    EXPECT_FALSE(coordinator.hasPendingAutoShow());
    // Completes the 300 ms. The same activation that was ignored a millisecond earlier now
    // schedules a show.
    timers.advance(1ms);
    coordinator.handleApplicationDidBecomeActive();
    EXPECT_TRUE(coordinator.hasPendingAutoShow());
}

// Each guard on both sides of its edge: the activation comes `gap` after the guard's event.
TEST_F(CoordinatorTest, RemoteFocusAndNotificationClickGuards) {
    struct Row {
        const char* event;
        Duration gap;
        bool scheduled;
    };
    // The rows bracket the two guards: the one after remote focus ends between 500 and 600 ms, the
    // one after a notification click between 700 and 900 ms.
    const Row rows[] = {
        {"remote focus", 500ms, false}, {"remote focus", 600ms, true},
        {"notification click", 700ms, false}, {"notification click", 900ms, true},
    };
    for (const Row& row : rows) {
        // Each row has its own clock and coordinator, so a guard raised in one row cannot hold
        // back the next.
        ManualTimers rowTimers;
        rowTimers.advance(10s);
        MainPanelCoordinator c(app, rowTimers, mainQueue);
        c.setHasFinishedInitialLaunch(true);
        if (std::string(row.event) == "remote focus")
            c.markRemoteWindowFocusRequested();
        else
            c.recordNotificationClick();
        rowTimers.advance(row.gap);
        c.handleApplicationDidBecomeActive();
        EXPECT_EQ(c.hasPendingAutoShow(), row.scheduled) << row.event << " " << row.gap.count();
        // The pointer is outside the dock region, so a reopen is held to the same guard as an
        // activation.
        c.handleApplicationReopen();
        EXPECT_EQ(c.hasPendingAutoShow(), row.scheduled) << "reopen, " << row.event;
    }
}

TEST_F(CoordinatorTest, AVisiblePanelIsLeftAloneAndOtherWindowsArePassedOver) {
    addPanel(true);
    coordinator.handleApplicationDidBecomeActive();
    EXPECT_FALSE(coordinator.hasPendingAutoShow());

    panel->visible = false;
    auto other = std::make_shared<RecordingWindow>(log, "other");
    other->visible = true;
    // Placed ahead of the panel and visible, so a search that took the first visible window would
    // wrongly decide that nothing needs showing.
    app.list.insert(app.list.begin(), other);
    coordinator.handleApplicationDidBecomeActive();
    EXPECT_TRUE(coordinator.hasPendingAutoShow());
    // Stops one millisecond short of the 180 ms delay; the next advance reaches it.
    timers.advance(179ms);
    EXPECT_THAT(log, IsEmpty());
    timers.advance(1ms);
    // A hidden panel is opened again; its window comes forward on the next turn.
    EXPECT_THAT(log, ElementsAre("activate", "openMainScene"));
    mainQueue.runPending();
    EXPECT_THAT(log, ElementsAre("activate", "openMainScene", "panel.front"));
    // The panel was hidden and not minimized before the show, and that is remembered so that the
    // show can be undone to the same state.
    EXPECT_EQ(coordinator.mainPanelStateBeforeAutoOpen(), MainPanelCoordinator::AutoOpenPriorState::closed);
}

TEST_F(CoordinatorTest, AResignWithin180MillisecondsCancelsTheShow) {
    addPanel(false);
    coordinator.handleApplicationDidBecomeActive();
    timers.advance(100ms);
    // Comes 100 ms into the 180 ms delay. The fake's active flag is set separately because the
    // handler does not change it.
    coordinator.handleApplicationDidResignActive();
    app.active = false;
    settle();
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(CoordinatorTest, APendingTransferUndoesAFreshAutomaticShow) {
    struct Row {
        bool minimizedBefore;
        Duration after;
        std::vector<std::string> expected;
    };
    // An automatic show can be undone at 1200 ms and no longer at 1300 ms. Undoing returns the
    // panel to its earlier state, so a minimized one is minimized again and a hidden one is
    // ordered out.
    const Row rows[] = {
        {false, 1200ms, {"panel.orderOut"}},
        {true, 1200ms, {"panel.minimize"}},
        {false, 1300ms, {}},
    };
    for (const Row& row : rows) {
        log.clear();
        app.list.clear();
        addPanel(false, row.minimizedBefore);
        bool transfer = false;
        coordinator.onApplicationBecameActiveForPendingTransfer = [&] { return transfer; };
        coordinator.showMainPanel(true);
        // Drops the entries of the show itself, so the log then holds just what the transfer
        // undoes.
        log.clear();
        timers.advance(row.after);
        transfer = true;
        coordinator.handleApplicationDidBecomeActive();
        EXPECT_EQ(log, row.expected) << row.after.count();
        // Holds in the last row as well: a pending transfer keeps the activation from scheduling a
        // show even when it is too late to undo the earlier one.
        EXPECT_FALSE(coordinator.hasPendingAutoShow());
        // The callback refers to a local of this pass and must be cleared before that local goes
        // out of scope.
        coordinator.onApplicationBecameActiveForPendingTransfer = nullptr;
        timers.advance(10s);
    }
}

TEST_F(CoordinatorTest, ALateNotificationClickTucksThePanelOnTheNextResign) {
    addPanel(false);
    coordinator.showMainPanel(true);  // shown automatically
    mainQueue.runPending();
    ASSERT_TRUE(panel->visible);
    timers.advance(1500ms);
    coordinator.handleApplicationDidBecomeActive();
    timers.advance(500ms);  // the click comes 2 s after the show, 0.5 s after the activation
    log.clear();
    // At 2 s the click is too late to undo the show, so the panel stays where it is. A deadline is
    // set instead, within which the next resign sends the panel to the back.
    coordinator.cancelPendingAutoShowAndSuppressMainPanel(true);
    EXPECT_THAT(log, IsEmpty());  // nothing undone
    EXPECT_TRUE(coordinator.hasTuckDeadline());
    // The deadline still holds 2.5 s after the click; the second half of the test waits 2.6 s and
    // finds it passed.
    timers.advance(2500ms);
    coordinator.handleApplicationDidResignActive();
    EXPECT_THAT(log, ElementsAre("panel.back"));

    // Past the deadline the resign leaves the panel.
    coordinator.handleApplicationDidBecomeActive();
    coordinator.cancelPendingAutoShowAndSuppressMainPanel(true);
    timers.advance(2600ms);
    log.clear();
    coordinator.handleApplicationDidResignActive();
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(CoordinatorTest, ReopenOverTheDockShowsAtOnceElseAfter180Milliseconds) {
    addPanel(true);
    coordinator.showMainPanel(true);
    // The automatic show is remembered first, so that the reopen below has something to clear.
    ASSERT_TRUE(coordinator.hasAutoOpenMemory());
    log.clear();
    app.pointerInDock = true;
    coordinator.handleApplicationReopen();
    // A panel that is already visible comes forward directly, without opening the scene or waiting
    // for the main queue.
    EXPECT_THAT(log, ElementsAre("activate", "panel.front"));
    // A reopen over the dock counts as the user's own wish, so the panel is no longer treated as
    // opened automatically and later activations have nothing to undo.
    EXPECT_FALSE(coordinator.hasAutoOpenMemory());

    log.clear();
    app.pointerInDock = false;
    panel->visible = false;
    coordinator.handleApplicationReopen();
    EXPECT_THAT(log, IsEmpty());
    timers.advance(180ms);
    // No "panel.front" yet: the bring-to-front is queued, and this test does not drain the queue.
    EXPECT_THAT(log, ElementsAre("activate", "openMainScene"));
}

TEST_F(CoordinatorTest, OnlyTheLatestShowsQueuedBringToFrontActs) {
    reopenMakesWindow = false;
    // Each show raises the generation and queues a task tied to it. After the second show the
    // first task is out of date and must do nothing when it runs.
    coordinator.showMainPanel(false);
    coordinator.showMainPanel(false);
    EXPECT_THAT(log, ElementsAre("activate", "openMainScene", "activate", "openMainScene"));
    // The scene made its window in between: only one bring-to-front runs.
    panel = std::make_shared<RecordingWindow>(log, "panel");
    // The window is not registered, so its identifier is what lets the queued task recognise it as
    // the main panel.
    panel->id = MainPanelCoordinator::kMainPanelWindowIdentifier;
    app.list.push_back(panel);
    log.clear();
    mainQueue.runPending();
    EXPECT_THAT(log, ElementsAre("panel.front"));
    EXPECT_EQ(coordinator.showMainPanelGeneration(), 2u);
}

TEST_F(CoordinatorTest, OnlyATitledNormalWindowIsAdopted) {
    struct Row {
        bool panel, normalLevel, titled;
        bool adopted;
    };
    // Each refused row differs from the accepted one in a single flag, so every condition is
    // tested by itself.
    const Row rows[] = {{false, true, true, true},
                        {true, true, true, false},
                        {false, false, true, false},
                        {false, true, false, false}};
    for (const Row& row : rows) {
        std::vector<std::string> rowLog;
        FakeApplication rowApp(rowLog);
        auto window = std::make_shared<RecordingWindow>(rowLog, "w");
        window->panel = row.panel;
        window->normalLevel = row.normalLevel;
        window->titled = row.titled;
        window->visible = true;
        rowApp.list.push_back(window);
        MainPanelCoordinator c(rowApp, timers, mainQueue);
        c.showMainPanel(false);
        // Adoption shows in two ways that must agree: the window receives the main panel's
        // identifier, and it is brought to the front exactly once.
        EXPECT_EQ(window->id == MainPanelCoordinator::kMainPanelWindowIdentifier, row.adopted);
        EXPECT_EQ(std::count(rowLog.begin(), rowLog.end(), "w.front") == 1, row.adopted);
    }
}

TEST_F(CoordinatorTest, TheGenerationInvalidatesAQueuedBringToFrontOnSuppression) {
    coordinator.showMainPanel(false);
    // Added after the show so that the queued task would have a window to bring forward; an empty
    // log then proves that the task was cancelled and not merely without a target.
    addPanel(false);
    // Suppressing changes the generation, which makes the task queued by the show above stale.
    coordinator.cancelPendingAutoShowAndSuppressMainPanel(false);
    log.clear();
    mainQueue.runPending();
    EXPECT_THAT(log, IsEmpty());
}

// Here y grows downwards. The first screen's visible area runs from y = 30 to 1040, so 1060 lies
// below it and counts as dock, while 10 lies above it and does not. On the second screen the area
// begins at x = 1984, so 1930 is beside it.
TEST(PointerInDockRegion, BelowOrBesideTheVisibleAreaOnly) {
    // 1920x1080 with a 40 px panel at the bottom and a 30 px one at the top; a second screen to the
    // right with a 64 px dock at its left edge.
    const std::vector<ScreenArea> screens = {
        {{0, 0, 1920, 1080}, {0, 30, 1920, 1010}},
        {{1920, 0, 1280, 1024}, {1984, 0, 1216, 1024}},
    };
    struct Row {
        ScreenPoint pointer;
        bool expected;
    };
    const Row rows[] = {
        {{500, 1060}, true},    // on the bottom panel
        {{500, 500}, false},    // inside the visible area
        {{500, 10}, false},     // the top strip
        {{1930, 500}, true},    // beside the second screen's visible area (its dock)
        {{2500, 500}, false},
        {{5000, 2000}, true},   // on no screen: judged against the first
    };
    for (const Row& row : rows)
        EXPECT_EQ(pointerInDockRegion(row.pointer, screens), row.expected) << row.pointer.x << "," << row.pointer.y;
    // With no screens there is nothing to judge against, and the answer is false rather than a
    // read of a missing first screen.
    EXPECT_FALSE(pointerInDockRegion({1, 1}, {}));
}

}  // namespace
}  // namespace quorvi::app
