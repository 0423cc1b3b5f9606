// The interactive view's pointer input on Qt's offscreen platform, its clock and timers manual:
// every call it makes on a recording input sink.
#include "app/presentation/ProxyInteractiveView.hpp"

#include "tests/app/proxy_windows/RecordingInputSink.hpp"
#include "app/support/ManualTimers.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

#include <vector>

namespace quorvi::app {
namespace {

// Fixture that sends synthetic Qt events to a 1000 by 500 view bound to remote window 7. The
// remote window is 960 by 680, so x scales by 0.96 and y by 1.36: view (100, 250) becomes remote
// (96, 340). sendEvent delivers before it returns, so a test can check the sink on the next line.
class ProxyInteractiveViewTest : public ::testing::Test {
protected:
    ProxyInteractiveViewTest() {
        timers.advance(std::chrono::hours(1));
        view.resize(1000, 500);
        view.remoteWindowID = 7;
        view.remoteLogicalSize = {960, 680};
        menu.addAction("Show All");
        view.setMenu(&menu);
    }

    // The buttons in held turn a plain move into a drag. The event's own button stays
    // Qt::NoButton, since no button causes a move.
    void move(QPointF at, Qt::MouseButtons held = Qt::NoButton, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent event(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, held, mods);
        QCoreApplication::sendEvent(&view, &event);
    }
    void button(QEvent::Type type, QPointF at, Qt::MouseButton which, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Qt's buttons() gives the state after the event, so a release no longer lists the button
        // that caused it.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(which);
        QMouseEvent event(type, at, view.mapToGlobal(at), which, held, mods);
        QCoreApplication::sendEvent(&view, &event);
    }
    void click(QPointF at, Qt::MouseButton which) {
        button(QEvent::MouseButtonPress, at, which);
        button(QEvent::MouseButtonRelease, at, which);
    }
    void enter(QPointF at) {
        QEnterEvent event(at, at, view.mapToGlobal(at));
        QCoreApplication::sendEvent(&view, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(&view, &event);
    }
    void wheel(QPoint pixel, QPoint angle) {
        QWheelEvent event(QPointF(500, 250), view.mapToGlobal(QPointF(500, 250)), pixel, angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &event);
    }

    ManualTimers timers;
    RecordingSink sink;
    QMenu menu;
    // One ManualTimers serves as both clock and timers, so advance() moves the time and runs what
    // came due. The view is declared last because it is built from the timers and the sink; it is
    // also destroyed first, while these and the menu still exist.
    ProxyInteractiveView view{timers, timers, &sink, nullptr, {}};
};

TEST_F(ProxyInteractiveViewTest, AClickAtTheCentreGoesToTheRemoteCentre) {
    click({500, 250}, Qt::LeftButton);
    // A Mouse reads window, x, y, type, button, click count, modifiers. The types in these tests
    // are 0 move, 1 press, 2 release, 3 drag and 4 pointer left.
    EXPECT_EQ(sink.mice, (std::vector<Mouse>{{7, 480, 340, 1, 0, 1, 0}, {7, 480, 340, 2, 0, 1, 0}}));
}

TEST_F(ProxyInteractiveViewTest, DragsOutOfTheViewAreClampedToTheRemoteEdges) {
    button(QEvent::MouseButtonPress, {500, 250}, Qt::LeftButton);
    // The clock stands still through the three drags and all of them arrive: drags skip the
    // throttle that holds back plain moves.
    move({1400, 250}, Qt::LeftButton);
    move({500, -30}, Qt::LeftButton);
    move({500, 800}, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(sink.mice.size(), 4U);
    EXPECT_EQ(sink.mice[1], (Mouse{7, 960, 340, 3, 0, 1, 0}));
    EXPECT_EQ(sink.mice[2], (Mouse{7, 480, 0, 3, 0, 1, 0}));
    EXPECT_EQ(sink.mice[3], (Mouse{7, 480, 680, 3, 0, 1, 1}));
}

TEST_F(ProxyInteractiveViewTest, MovesAreThrottledAndTheLastPlaceGoesOutWhenTheIntervalEnds) {
    using std::chrono::milliseconds;
    move({100, 250});
    timers.advance(milliseconds(10));
    move({200, 250});
    ASSERT_EQ(sink.mice.size(), 1U) << "10 ms later: held back";
    EXPECT_EQ(sink.mice[0], (Mouse{7, 96, 340, 0, 0, 1, 0}));
    timers.advance(milliseconds(21));
    ASSERT_EQ(sink.mice.size(), 1U) << "31 ms after the first";
    // The clock reaches 40 ms, but the held-back move counts as sent at 32 ms, when it came due.
    // The next interval therefore ends at 64 ms, within the 65 ms reached below; counted from 40
    // ms it would end at 72 ms and the third move would still be waiting.
    timers.advance(milliseconds(9));
    ASSERT_EQ(sink.mice.size(), 2U) << "by 40 ms the held-back place went out";
    EXPECT_EQ(sink.mice[1], (Mouse{7, 192, 340, 0, 0, 1, 0}));
    move({300, 250});
    timers.advance(milliseconds(5));
    // Replaces the held-back move to x 300, which is never sent. The modifiers are kept with the
    // place: Alt arrives as 4 with x 480.
    move({500, 250}, Qt::NoButton, Qt::AltModifier);
    EXPECT_EQ(sink.mice.size(), 2U);
    // The pointer stops: its last place goes out when the 32 ms end.
    timers.advance(milliseconds(20));
    ASSERT_EQ(sink.mice.size(), 3U);
    EXPECT_EQ(sink.mice[2], (Mouse{7, 480, 340, 0, 0, 1, 4}));
    timers.advance(milliseconds(200));
    EXPECT_EQ(sink.mice.size(), 3U);
}

TEST_F(ProxyInteractiveViewTest, MovesFartherApartThanTheIntervalGoOutAtOnce) {
    using std::chrono::milliseconds;
    for (int i = 0; i < 4; ++i) {
        move({100.0 * (i + 1), 250});
        // Checked before the clock moves, so the move itself sent the event and no timer did.
        EXPECT_EQ(sink.mice.size(), std::size_t(i + 1));
        timers.advance(milliseconds(40));
    }
}

TEST_F(ProxyInteractiveViewTest, APressDropsAHeldBackMoveFromBeforeIt) {
    move({100, 250});
    move({200, 250});
    // The move to x 200 is waiting here. If the press left it there, it would go out after the
    // release and put the remote pointer back to a place older than the click.
    click({300, 250}, Qt::LeftButton);
    timers.advance(std::chrono::milliseconds(100));
    ASSERT_EQ(sink.mice.size(), 3U);
    EXPECT_EQ(sink.mice.back().type, 2);
}

TEST_F(ProxyInteractiveViewTest, EachButtonTakesItsWireNumber) {
    struct Case {
        Qt::MouseButton button;
        std::uint32_t wire;
    };
    for (const Case& c : {Case{Qt::LeftButton, 0}, Case{Qt::RightButton, 1}, Case{Qt::MiddleButton, 2},
                          Case{Qt::BackButton, 2}, Case{Qt::ForwardButton, 2}}) {
        sink.mice.clear();
        timers.advance(std::chrono::seconds(2));  // no double click
        click({500, 250}, c.button);
        ASSERT_EQ(sink.mice.size(), 2U) << c.button;
        EXPECT_EQ(sink.mice[0], (Mouse{7, 480, 340, 1, c.wire, 1, 0})) << c.button;
        EXPECT_EQ(sink.mice[1], (Mouse{7, 480, 340, 2, c.wire, 1, 0})) << c.button;
    }
    sink.mice.clear();
    button(QEvent::MouseButtonPress, {500, 250}, Qt::RightButton);
    // A drag names its held button as well: right gives button 1 with type 3.
    move({600, 250}, Qt::RightButton);
    EXPECT_EQ(sink.mice.back(), (Mouse{7, 576, 340, 3, 1, 1, 0}));
}

// The third press arrives as an ordinary one and still counts 3, so Qt's event type alone does not
// decide the count. Each release repeats the count of its press, hence the pairs.
TEST_F(ProxyInteractiveViewTest, QuickPressesCountAsDoubleAndTripleClicks) {
    using std::chrono::milliseconds;
    std::vector<std::uint32_t> counts;
    for (int i = 0; i < 3; ++i) {
        // Qt reports the second press of a pair as a double click.
        button(i == 1 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, {500, 250}, Qt::LeftButton);
        button(QEvent::MouseButtonRelease, {500, 250}, Qt::LeftButton);
        timers.advance(milliseconds(100));
    }
    for (const Mouse& m : sink.mice) counts.push_back(m.clickCount);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{1, 1, 2, 2, 3, 3}));
}

TEST_F(ProxyInteractiveViewTest, TheWheelSendsLinesOrPreciseDeltasUnthrottled) {
    wheel({}, {0, 120});
    wheel({}, {-240, 0});
    // With both deltas set, the pixel delta wins and goes out unscaled as precise. The angle alone
    // counts 120 units as one line, so -240 above gives -2.
    wheel({0, -7}, {0, -120});
    EXPECT_EQ(sink.scrolls, (std::vector<Scroll>{{7, 480, 340, 0, 1, false, 0},
                                                 {7, 480, 340, -2, 0, false, 0},
                                                 {7, 480, 340, 0, -7, true, 0}}));
}

TEST_F(ProxyInteractiveViewTest, LeavingSendsTheLeftEventOnlyForABoundWindow) {
    // Entering sends nothing itself: the two events counted below are the Shift move and the left
    // event.
    enter({500, 250});
    move({500, 250}, Qt::NoButton, Qt::ShiftModifier);
    timers.advance(std::chrono::milliseconds(5));
    move({510, 250});
    leave();
    timers.advance(std::chrono::milliseconds(100));
    ASSERT_EQ(sink.mice.size(), 2U) << "the held-back move is dropped";
    EXPECT_EQ(sink.mice[1], (Mouse{7, 0, 0, 4, 0, 1, 0}));
    EXPECT_FALSE(view.isMouseInside());
    sink.mice.clear();
    view.remoteWindowID = 0;
    enter({500, 250});
    leave();
    EXPECT_TRUE(sink.mice.empty());
}

TEST_F(ProxyInteractiveViewTest, TheRemoteCursorShowsWhileThePointerIsInside) {
    view.applyRemoteCursor("crosshair");
    EXPECT_NE(view.cursor().shape(), Qt::CrossCursor) << "outside: unchanged";
    // The kind applied while the pointer was outside was kept, and entering shows it.
    enter({500, 250});
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    view.applyRemoteCursor("no_such_kind");
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    view.applyRemoteCursor("resize_left");
    EXPECT_EQ(view.cursor().shape(), Qt::SizeHorCursor);
    leave();
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ProxyInteractiveViewTest, AFirstClickIntoAnInactiveWindowIsForwardedAndTakesFocus) {
    view.show();
    ASSERT_FALSE(view.hasFocus());
    button(QEvent::MouseButtonPress, {500, 250}, Qt::LeftButton);
    ASSERT_EQ(sink.mice.size(), 1U);
    EXPECT_EQ(sink.mice[0].type, 1);
    // focusWidget() names the window's focus widget even while the window is inactive; hasFocus()
    // would also depend on the window being active.
    EXPECT_EQ(view.focusWidget(), &view) << "the view takes the window's focus";
}

TEST_F(ProxyInteractiveViewTest, ThePointerNearTheTopShowsTheBarExceptInPopoversAndWhenDetached) {
    struct Case {
        const char* name;
        bool popover, suppressed;
        double y;
        bool shown;
    };
    for (const Case& c : {Case{"30 below the top", false, false, 30, true}, Case{"40 below", false, false, 40, false},
                          Case{"popover", true, false, 30, false}, Case{"detached", false, true, 30, false}}) {
        view.isFloatingPopover = c.popover;
        view.isHoverBarSuppressed = c.suppressed;
        move({500, c.y});
        EXPECT_EQ(view.isHoverBarWanted(), c.shown) << c.name;
        // Leaves the bar's reach, so the next case does not start with a bar that is already
        // wanted.
        move({500, 300});
        EXPECT_FALSE(view.isHoverBarWanted()) << c.name;
    }
}

TEST_F(ProxyInteractiveViewTest, ShowingTheBarAgainBeforeItsFadeEndsKeepsItAndHidingTwiceDoesNothing) {
    view.show();
    view.setHoverBarVisible(true);
    view.setHoverBarVisible(false);
    EXPECT_TRUE(view.isHoverBarVisible()) << "fading out";
    view.setHoverBarVisible(true);
    const auto* opacity = static_cast<QGraphicsOpacityEffect*>(view.hoverBar().graphicsEffect());
    // The fade runs in real time while qWaitFor spins the event loop; the manual timers are not
    // advanced here. Waiting for full opacity also gives the interrupted fade-out time to end, and
    // the next check fails if that end hides the bar.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opacity->opacity() >= 1.0; }, 10000));
    EXPECT_TRUE(view.isHoverBarVisible());
    view.setHoverBarVisible(false);
    view.setHoverBarVisible(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isHoverBarVisible(); }, 10000));
    EXPECT_FALSE(view.isHoverBarWanted());
}

// A menu opened from the bar takes the pointer, which leaves the view: the bar stays while the
// menu is up and goes with the next leave once it closed.
TEST_F(ProxyInteractiveViewTest, TheBarStaysWhileAMenuItOpenedIsUp) {
    struct Case {
        const char* name;
        std::function<QMenu*()> open;
    };
    for (const Case& c : {Case{"the title's menu",
                               [&] {
                                   // popup() returns at once, unlike exec(), so the test goes on
                                   // while the menu is open.
                                   menu.popup(view.mapToGlobal(QPoint(400, 40)));
                                   return &menu;
                               }},
                          Case{"the quality menu", [&] {
                                   view.hoverBar().qualityButton().click();
                                   return view.hoverBar().openMenu();
                               }}}) {
        view.show();
        move({500, 10});
        ASSERT_TRUE(view.isHoverBarWanted()) << c.name;
        QMenu* opened = c.open();
        ASSERT_NE(opened, nullptr) << c.name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened->isVisible(); }, 10000)) << c.name;
        leave();
        EXPECT_TRUE(view.isHoverBarWanted()) << c.name;
        opened->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !opened->isVisible(); }, 10000)) << c.name;
        // Closing the menu is not taken as a leave, so a second one is sent, now with no menu to
        // hold the bar.
        leave();
        EXPECT_FALSE(view.isHoverBarWanted()) << c.name;
    }
}

}  // namespace
}  // namespace quorvi::app
