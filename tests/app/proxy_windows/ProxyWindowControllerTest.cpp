// The real proxy window on Qt's offscreen platform, its timers manual: sizing from the video,
// the first showing, popovers' window flags, programmatic closes and the blank-display watchdog.
#include "app/presentation/ProxyWindowController.hpp"

#include "app/client/video/FastVideoRouter.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

// Builds windows whose delayed work waits until a test advances the timers or drains the
// main-thread executor. Each window is a local of its test, so it is destroyed before the fixture
// members its environment was made from.
class ProxyWindowControllerTest : public ::testing::Test {
protected:
    ManualTimers timers;
    ManualExecutor mainThread;
    std::shared_ptr<video::FastVideoRouter> router =
        video::FastVideoRouter::create(SteadyClock::system(), WallClock::system());

    // Read when make() runs, so a test that wants a menu must set this before it creates the
    // window.
    QMenu* menu = nullptr;

    // The id goes in through the renderer alone. Tests pass the same id to syncRemoteFrameSize,
    // which is what brings the window its first size.
    std::unique_ptr<ProxyWindowController> make(std::uint32_t id, bool popover = false, bool overlay = false) {
        ProxyWindowApi::Creation creation;
        creation.renderer = router->renderer(id);
        creation.title = "Notes";
        creation.origin = PointRect{.x = 220, .y = 200};
        creation.isFloatingPopover = popover;
        creation.isOverlayPreview = overlay;
        return std::make_unique<ProxyWindowController>(
            ProxyWindowController::Environment{.steady = SteadyClock::system(), .timers = timers, .mainThread = mainThread,
                                               .menu = menu},
            std::move(creation));
    }
};

TEST_F(ProxyWindowControllerTest, CreationShowsNothingAndTakesTheTitle) {
    auto window = make(7);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->widget()->windowTitle(), "Notes");
    // Still zero although the renderer was made for 7: creation by itself gives the window no
    // current id.
    EXPECT_EQ(window->currentWindowID(), 0U);
    // The size assumed before any video has arrived; the first frame size replaces it.
    EXPECT_EQ(window->remoteLogicalSize(), (PointSize{960, 680}));
    EXPECT_TRUE(window->hasKnownTopologySpec());
}

TEST_F(ProxyWindowControllerTest, VideoSizesAndShowsTheWindowOnceThenOnlyChangesOfMoreThanTwoPoints) {
    auto window = make(7);
    int firstShown = 0;
    ProxyWindowApi::Callbacks callbacks;
    callbacks.onFirstNormalWindowShown = [&](std::uint32_t id) {
        EXPECT_EQ(id, 7U);
        ++firstShown;
    };
    window->setCallbacks(std::move(callbacks));

    struct Step {
        std::uint16_t width, height;
        QSize expected;
    };
    // Points are half the pixels. 644 x 404 gives 322 x 202, two points off on each side, so the
    // window stays at 320 x 200. 650 x 404 gives 325 x 202: the width is five points off, and then
    // both sides are taken. 60 x 40 would be 30 x 20 and is raised to 50 x 50.
    for (const Step& s : {Step{640, 400, {320, 200}}, Step{644, 404, {320, 200}}, Step{650, 404, {325, 202}},
                          Step{60, 40, {50, 50}}, Step{800, 500, {400, 250}}}) {
        window->syncRemoteFrameSize(7, s.width, s.height);
        EXPECT_EQ(window->widget()->size(), s.expected) << s.width << "x" << s.height;
    }
    EXPECT_TRUE(window->isVisible());
    // Four of the five steps set a size, yet the first showing is reported once.
    EXPECT_EQ(firstShown, 1);
    EXPECT_EQ(window->lastReceivedPixelSize(), (PixelSize16{800, 500}));
}

TEST_F(ProxyWindowControllerTest, AWindowWaitingForItsSpecStaysHiddenButKeepsTheSize) {
    auto window = make(7);
    // Must come before the first frame size, which would otherwise show the window at once.
    window->setHasKnownTopologySpec(false);
    window->syncRemoteFrameSize(7, 640, 400);
    EXPECT_FALSE(window->isVisible());
    // The size is remembered without being applied, so the window does not yet count as sized from
    // its video.
    EXPECT_FALSE(window->hasAutoSized());
    EXPECT_EQ(window->lastReceivedPixelSize(), (PixelSize16{640, 400}));
    EXPECT_EQ(window->remoteLogicalSize(), (PointSize{320, 200}));
}

TEST_F(ProxyWindowControllerTest, AWindowShownWhileAnotherComposesTextIsNotReportedAsFirstShown) {
    auto window = make(7);
    int firstShown = 0;
    ProxyWindowApi::Callbacks callbacks;
    callbacks.shouldSuppressFocusSteal = [] { return true; };
    callbacks.onFirstNormalWindowShown = [&](std::uint32_t) { ++firstShown; };
    window->setCallbacks(std::move(callbacks));
    window->syncRemoteFrameSize(7, 640, 400);
    EXPECT_EQ(firstShown, 0);
    // Only the report is held back; the sizing from the video goes ahead as usual.
    EXPECT_TRUE(window->hasAutoSized());
}

TEST_F(ProxyWindowControllerTest, PopoversAreFramelessToolWindowsThatTakeNoFocus) {
    struct Case {
        const char* name;
        bool popover, overlay;
        Qt::WindowFlags flags;
    };
    const Qt::WindowFlags popoverFlags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint;
    // Serves twice: as the flags expected of an overlay preview and, being the widest set, as the
    // mask that drops unrelated flags before comparing.
    const Qt::WindowFlags popoverOnly = popoverFlags | Qt::WindowTransparentForInput;
    const auto flagsOf = [&](const ProxyWindowController& w) { return w.widget()->windowFlags() & popoverOnly; };
    for (const Case& c : {Case{"normal", false, false, Qt::Window}, Case{"popover", true, false, popoverFlags},
                          Case{"overlay preview", true, true, popoverOnly}}) {
        auto window = make(7, c.popover, c.overlay);
        // Qt::Tool contains the Qt::Window bit. Setting that bit on both sides takes it out of
        // this comparison, and the next line checks the window type by itself.
        EXPECT_EQ(flagsOf(*window) | Qt::Window, c.flags | Qt::Window) << c.name;
        EXPECT_EQ(window->widget()->windowType(), c.popover ? Qt::Tool : Qt::Window) << c.name;
        EXPECT_EQ(window->canBecomeKey(), !c.popover) << c.name;
    }
    // A popover turned back into a normal window, and back again.
    auto window = make(7, true, true);
    window->configureFloatingPopover(false, false);
    EXPECT_EQ(window->widget()->windowType(), Qt::Window);
    // With the shared window bit removed nothing may remain, neither the tool bits nor the
    // frameless, no-focus, on-top and input-transparent hints.
    EXPECT_EQ(flagsOf(*window) & ~Qt::Window, Qt::WindowFlags{});
    EXPECT_FALSE(window->isFloatingPopover());
    window->configureFloatingPopover(true, false);
    EXPECT_EQ(flagsOf(*window), popoverFlags);
}

// Qt hides a widget when its window flags are set, and may make its native window anew. Applying
// an unchanged configuration must therefore skip that step, or a window in use would flicker or
// lose its place. Hide events and the native window id reveal either effect.
TEST_F(ProxyWindowControllerTest, ASpecThatChangesNothingLeavesAShownWindowMapped) {
    auto window = make(7);
    window->syncRemoteFrameSize(7, 640, 400);
    ASSERT_TRUE(window->isVisible());
    const WId before = window->widget()->winId();
    int hides = 0;
    struct HideCounter final : QObject {
        int* hides;
        explicit HideCounter(int* h) : hides(h) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Hide) ++*hides;
            // Returning false passes the event on, so the widget behaves as it would without the
            // filter.
            return false;
        }
    } counter(&hides);
    window->widget()->installEventFilter(&counter);
    window->configureFloatingPopover(false, false);
    window->configureFloatingPopover(false, false);
    window->widget()->removeEventFilter(&counter);
    EXPECT_EQ(hides, 0);
    EXPECT_EQ(window->widget()->winId(), before);
}

// Points have y growing upwards, so a popover hangs from its parent's top edge: its own top is the
// parent's maxY less relY. A later change of height has to move y to keep that top edge in place.
TEST_F(ProxyWindowControllerTest, APopoverIsPlacedAgainstItsParentOnlyWhenItMovesMoreThanHalfAPoint) {
    auto window = make(8, true);
    const PointRect parent{100, 300, 320, 200};
    window->updatePopoverPlacement(PopoverPlacement{.parentFrame = parent, .relX = 40, .relY = 30,
                                                    .fallbackSize = PointSize{20, 60}});
    // The fallback size, each side at least 50 points.
    const PointRect placed = window->frame();
    // The fallback width of 20 is raised to 50, while the height of 60 is large enough to stand.
    EXPECT_EQ(placed.width, 50);
    EXPECT_EQ(placed.height, 60);
    // Parent x 100 plus relX 40. The top edge is at 300 + 200 - 30 = 470.
    EXPECT_EQ(placed.x, 140);
    EXPECT_EQ(placed.maxY(), parent.maxY() - 30);
    // Sized from its video, hanging from the same point.
    window->syncRemoteFrameSize(8, 240, 160);
    // 240 x 160 pixels are 120 x 80 points. The top stays at 470, so y becomes 390.
    EXPECT_EQ(window->frame(), (PointRect{140, parent.maxY() - 30 - 80, 120, 80}));
}

// No frame is ever handed to the renderer, so the display stays blank and each check finds a
// reason to flush.
TEST_F(ProxyWindowControllerTest, TheWatchdogFlushesABlankDisplayThreeTimesAt350_850And1650Ms) {
    auto window = make(7);
    window->syncRemoteFrameSize(7, 640, 400);
    struct Step {
        int advanceMs;
        std::uint64_t flushes;
    };
    int at = 0;
    // The steps add up to 349, 350, 849, 850, 1649, 1650 and 6650 ms: one millisecond before each
    // flush, then on it, then long after the last to show there is no fourth.
    for (const Step& s : {Step{349, 0}, Step{1, 1}, Step{499, 1}, Step{1, 2}, Step{799, 2}, Step{1, 3}, Step{5000, 3}}) {
        timers.advance(std::chrono::milliseconds(s.advanceMs));
        at += s.advanceMs;
        EXPECT_EQ(window->watchdogFlushes(), s.flushes) << "at " << at << " ms";
    }
    // Another size of the same window does not arm it again.
    window->syncRemoteFrameSize(7, 800, 500);
    timers.advance(std::chrono::seconds(5));
    EXPECT_EQ(window->watchdogFlushes(), 3U);
}

TEST_F(ProxyWindowControllerTest, AWindowBecomingKeyWithABlankDisplayArmsTheWatchdog) {
    auto window = make(7);
    window->syncRemoteFrameSize(7, 640, 400);
    // Uses up the three flushes armed by the first showing, so that a further one can come only
    // from the window becoming key.
    timers.advance(std::chrono::seconds(5));
    ASSERT_EQ(window->watchdogFlushes(), 3U);
    QApplication::setActiveWindow(window->widget());
    ASSERT_TRUE(window->isKeyWindow());
    timers.advance(std::chrono::milliseconds(350));
    // Three from the first showing and one more, again 350 ms after the arming.
    EXPECT_EQ(window->watchdogFlushes(), 4U);
}

TEST_F(ProxyWindowControllerTest, AProgrammaticCloseStopsTheWatchdogAndIsNeverReported) {
    auto window = make(7);
    int reported = 0;
    ProxyWindowApi::Callbacks callbacks;
    callbacks.onWindowClosedByUser = [&](std::uint32_t) { ++reported; };
    window->setCallbacks(std::move(callbacks));
    window->syncRemoteFrameSize(7, 640, 400);
    window->closeProgrammatically();
    EXPECT_FALSE(window->isVisible());
    // Well past 1650 ms, so a watchdog still running would have flushed by now.
    timers.advance(std::chrono::seconds(5));
    // A close report posted to the main thread would be delivered here; without this drain the
    // count of zero would prove little.
    mainThread.runPending();
    EXPECT_EQ(window->watchdogFlushes(), 0U);
    EXPECT_EQ(reported, 0);
    // Closing cancels the timers themselves rather than leaving them to fire and do nothing.
    EXPECT_EQ(timers.pendingCount(), 0U);
}

TEST_F(ProxyWindowControllerTest, TheHoverBarOpensTheMenuOverNormalWindowsOnly) {
    QMenu commands;
    commands.addAction("Show All");
    // Set before make(), which copies the pointer into the window's environment. The menu is
    // declared first in the test, so it outlives each window.
    menu = &commands;
    struct Case {
        const char* name;
        bool popover;
        bool suppressed;
        bool shown;
    };
    for (const Case& c : {Case{"normal", false, false, true}, Case{"popover", true, false, false},
                          Case{"detached bar", false, true, false}}) {
        auto window = make(7, c.popover);
        // Set before the window is shown and before any pointer event, so the bar is suppressed
        // from the start.
        window->view().isHoverBarSuppressed = c.suppressed;
        window->syncRemoteFrameSize(7, 640, 400);
        EXPECT_FALSE(window->view().isHoverBarVisible()) << c.name;
        // Entering is tested apart from moving: the bar waits for a mouse move near the top edge,
        // here at y = 10.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(&window->view(), &enter);
        EXPECT_FALSE(window->view().isHoverBarVisible()) << c.name << ": entering shows nothing";
        QMouseEvent nearTop(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(&window->view(), &nearTop);
        EXPECT_EQ(window->view().isHoverBarVisible(), c.shown) << c.name;
        // The menu is attached in all three cases, including those where the bar stays hidden.
        EXPECT_EQ(window->view().hoverBar().menu(), &commands) << c.name;
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&window->view(), &leave);
        // Checks that leaving withdraws the wish for the bar; whether it is still on screen at
        // that moment is not asked.
        EXPECT_FALSE(window->view().isHoverBarWanted()) << c.name;
    }
}

TEST_F(ProxyWindowControllerTest, TheHostsOperatingSystemIsTrimmedAndLowerCased) {
    auto window = make(7);
    for (const auto& [given, kept] : std::vector<std::pair<std::string, std::string>>{
             {" Windows\n", "windows"}, {"\tAndroid  ", "android"}, {"", ""}, {" \r\n", ""}}) {
        // One window takes all the values in turn, so each call must replace the previous name.
        // Input of nothing but white space ends as the empty string.
        window->setRemoteHostOS(given);
        EXPECT_EQ(window->remoteHostOS(), kept) << given;
    }
}

}  // namespace
}  // namespace quorvi::app
