// The detached title bar of real proxy windows on Qt's offscreen platform: its panel, where it
// sits and follows, dragging the window by it, and the choice kept for new windows.
#include "app/presentation/ProxyWindowController.hpp"

#include "app/client/video/FastVideoRouter.hpp"
#include "app/l10n/L10n.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/proxy_windows/RecordingInputSink.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvi::app {
namespace {

// Builds real window controllers over a clock and an executor that the test moves by hand. All
// windows of one test share the settings file, the sink and the router, which is how one window's
// choice can reach the next; the windows are locals of the test body and so end before the fixture
// they point into.
class DetachedTitlebarTest : public ::testing::Test {
protected:
    DetachedTitlebarTest() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/proxy-detached-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        // A settings file for each test keeps a detached choice saved by one from changing how the
        // windows of another open.
        settings = std::make_unique<ProxySettingsFile>(dir_ / "proxy-settings.json");
    }
    ~DetachedTitlebarTest() override { std::filesystem::remove_all(dir_); }

    std::unique_ptr<ProxyWindowController> make(bool popover = false) {
        ProxyWindowApi::Creation creation;
        creation.bridge = &sink;
        // Each window asks for the renderer of the same id, 7, which is also the id the tests pass
        // to syncRemoteFrameSize().
        creation.renderer = router->renderer(7);
        creation.title = "Notes";
        // Only the position is given; the size comes later through syncRemoteFrameSize(), and
        // until then a window has no detached panel.
        creation.origin = PointRect{.x = 100, .y = 100};
        creation.isFloatingPopover = popover;
        return std::make_unique<ProxyWindowController>(
            ProxyWindowController::Environment{.steady = timers, .timers = timers, .mainThread = mainThread,
                                               .settings = settings.get()},
            std::move(creation));
    }

    // Serves as both the steady clock and the timers of a window, so the two cannot disagree about
    // the time.
    ManualTimers timers;
    ManualExecutor mainThread;
    std::shared_ptr<video::FastVideoRouter> router =
        video::FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    RecordingSink sink;
    std::unique_ptr<ProxySettingsFile> settings;

private:
    std::filesystem::path dir_;
};

TEST_F(DetachedTitlebarTest, DetachingShowsAToolPanelCentredAboveTheWindowThatFollowsIt) {
    auto window = make();
    window->syncRemoteFrameSize(7, 1000, 400);  // 500 x 200 points
    window->widget()->move(100, 200);
    ASSERT_EQ(window->detachedBarPanel(), nullptr);
    window->view().hoverBar().dockToggleButton().click();
    ASSERT_TRUE(window->isTitlebarDetached());
    // The pointer is taken once and used through the moves and the resize below, so it must stay
    // the same panel throughout.
    QWidget* panel = window->detachedBarPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    const Qt::WindowFlags flags = panel->windowFlags();
    // A tool window without a frame that refuses the focus: using the bar does not take the
    // keyboard away from the window it belongs to.
    EXPECT_TRUE(flags.testFlag(Qt::Tool) && flags.testFlag(Qt::FramelessWindowHint) &&
                flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window->view().isHoverBarSuppressed);
    const auto expectAboveCentre = [&] {
        const QRect frame = window->widget()->frameGeometry();
        const QRect bar = panel->geometry();
        // QRect::bottom() is the last row inside the rectangle, hence the 1 before the gap of 6.
        // With the frame's top at 200, a bar 28 high starts at 166, its bottom() is 193, and 193 +
        // 1 + 6 = 200.
        EXPECT_LE(std::abs(bar.bottom() + 1 + 6 - frame.top()), 1) << "6 points above the frame";
        EXPECT_LE(std::abs(bar.center().x() - frame.center().x()), 1);
    };
    const auto expectAbove = [&] {
        const QRect frame = window->widget()->frameGeometry();
        const QRect bar = panel->geometry();
        // At 500 points wide, 62 % would be only about 310, so the bar is held at 396 here instead
        // of following the share.
        EXPECT_EQ(bar.size(), QSize(396, 28));
        EXPECT_LE(std::abs(bar.bottom() + 1 + 6 - frame.top()), 1) << "6 points above the frame";
        EXPECT_LE(std::abs(bar.center().x() - frame.center().x()), 1);
    };
    expectAbove();
    // No event loop runs between the move and the check, so the panel has to follow within the
    // move itself.
    window->widget()->move(180, 260);
    expectAbove();
    window->widget()->resize(700, 300);
    // 62 % of the frame (the client area and the window system's border).
    EXPECT_EQ(panel->width(), std::lround(0.62 * window->widget()->frameGeometry().width()));
    // The check without the fixed size, as the bar is no longer 396 wide.
    expectAboveCentre();
    // The embedded bar stays away while detached.
    QMouseEvent nearTop(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&window->view(), &nearTop);
    EXPECT_FALSE(window->view().isHoverBarWanted());
}

TEST_F(DetachedTitlebarTest, DraggingTheDetachedBarMovesTheWindow) {
    auto window = make();
    window->syncRemoteFrameSize(7, 1000, 400);
    window->widget()->move(100, 200);
    window->detachTitlebar();
    HoverTitlebarView* bar = window->detachedBar();
    ASSERT_NE(bar, nullptr);
    const QPoint start = window->widget()->pos();
    const QPointF local(200, 14);  // on the title, not a button
    // Worked out once, before anything moves; the later events add the same offset to it, as a
    // pointer travelling on the screen does.
    const QPointF global = bar->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    QMouseEvent drag(QEvent::MouseMove, local + QPointF(40, 25), global + QPointF(40, 25), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &drag);
    // The release repeats the global position of the drag, so it must add nothing: the window ends
    // 40 and 25 away from its start, not twice that.
    QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(40, 25), global + QPointF(40, 25),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &release);
    EXPECT_EQ(window->widget()->pos(), start + QPoint(40, 25));
    // The 7 is the gap of 6 plus the 1 that bottom() falls short; the panel has followed the
    // window it dragged.
    EXPECT_LE(std::abs(window->detachedBarPanel()->geometry().bottom() + 7 - window->widget()->frameGeometry().top()),
              1);
}

TEST_F(DetachedTitlebarTest, TheChoiceIsKeptForNewNormalWindowsAndDockingBackClearsItForThem) {
    auto first = make();
    first->syncRemoteFrameSize(7, 1000, 400);
    first->detachTitlebar();
    // Made while the first is still open, so the choice must be in the shared settings as soon as
    // the bar is detached, not only once that window closes.
    auto second = make();
    EXPECT_TRUE(second->isTitlebarDetached()) << "a restarted proxy's window opens detached";
    EXPECT_EQ(second->detachedBarPanel(), nullptr) << "no panel before it is sized";
    second->syncRemoteFrameSize(7, 1000, 400);
    EXPECT_NE(second->detachedBarPanel(), nullptr);
    auto popover = make(true);
    EXPECT_FALSE(popover->isTitlebarDetached());
    // A popover ignores the kept choice when it is made, and ignores a direct request as well.
    popover->detachTitlebar();
    EXPECT_FALSE(popover->isTitlebarDetached()) << "popovers never get one";

    ASSERT_NE(second->detachedBar(), nullptr);
    // Docking back is done from the panel's own button and takes the panel away, so the bar is
    // fetched afresh for the click and not used after it.
    second->detachedBar()->dockToggleButton().click();
    EXPECT_FALSE(second->isTitlebarDetached());
    EXPECT_EQ(second->detachedBarPanel(), nullptr);
    EXPECT_FALSE(second->view().isHoverBarSuppressed);
    // The kept choice is read when a window is made; changing it later leaves windows that are
    // already open as they are.
    EXPECT_TRUE(first->isTitlebarDetached()) << "open windows keep their mode";
    EXPECT_FALSE(make()->isTitlebarDetached());
}

TEST_F(DetachedTitlebarTest, TheDetachedBarShowsTheWindowsStateAndMinimisingHidesIt) {
    auto window = make();
    window->syncRemoteFrameSize(7, 1000, 400);
    // Set before detaching, so the new bar has to take over the present state; the mute and the
    // title below change afterwards and have to reach a bar that already exists.
    window->setQualityMode(2);
    window->detachTitlebar();
    HoverTitlebarView* bar = window->detachedBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->titleLabel().text(), "Notes");
    EXPECT_EQ(bar->qualityButton().text(), window->view().hoverBar().qualityButton().text());
    window->setAudioMuted(true);
    EXPECT_EQ(bar->muteButton().toolTip(), window->view().hoverBar().muteButton().toolTip());
    window->updateWindowTitle("Mail");
    EXPECT_EQ(bar->titleLabel().text(), "Mail");
    bar->closeRemoteButton().click();
    EXPECT_EQ(sink.keys.size(), 2U) << "close remote as from the embedded bar";
    // Minimising only hides the panel, which still exists to be asked, and restoring shows it
    // again; closing the window is what removes it.
    window->widget()->setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(window->detachedBarPanel()->isVisible());
    window->widget()->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(window->detachedBarPanel()->isVisible());
    window->closeProgrammatically();
    EXPECT_EQ(window->detachedBarPanel(), nullptr);
}

// What the parent sets after the bar was detached reaches both bars; a mode no bar knows, neither.
TEST_F(DetachedTitlebarTest, TheParentsSettingsReachTheEmbeddedAndTheDetachedBar) {
    auto window = make();
    window->syncRemoteFrameSize(7, 1000, 400);
    window->detachTitlebar();
    ASSERT_NE(window->detachedBar(), nullptr);
    // Both pointers stay in use to the end of the test, so nothing in between may dock the bar
    // back.
    HoverTitlebarView* bars[] = {&window->view().hoverBar(), window->detachedBar()};
    const QString balanced = QString::fromUtf8(L10n::t("quality.balanced").data());
    window->setQualityMode(2);
    for (HoverTitlebarView* bar : bars) EXPECT_TRUE(bar->qualityButton().text().contains(balanced));
    // An unknown mode is ignored rather than reset, so the text of mode 2 has to remain.
    window->setQualityMode(5);
    for (HoverTitlebarView* bar : bars) EXPECT_TRUE(bar->qualityButton().text().contains(balanced)) << "5 is no mode";

    window->setRemoteHostOS("android");
    window->setHostScreenPower({.supported = true, .allowedByHost = true, .physicalLan = true});
    for (HoverTitlebarView* bar : bars) {
        // isHidden() asks whether the button itself was hidden. isVisible() would also depend on
        // its parents, and the embedded bar is suppressed while the other is detached.
        EXPECT_FALSE(bar->hostScreenButton().isHidden());
        EXPECT_EQ(bar->hostScreenButton().toolTip().toStdString(), L10n::t("proxy.phone_screen_off_tip"));
    }
    // The screen went off: the same buttons redrawn.
    window->setHostScreenPower({.supported = true, .allowedByHost = true, .physicalLan = true, .screenOffActive = true});
    for (HoverTitlebarView* bar : bars)
        EXPECT_EQ(bar->hostScreenButton().toolTip().toStdString(), L10n::t("proxy.phone_screen_wake_tip"));
    // Default values mean that the host does not support it, so the button goes away altogether
    // instead of changing its tip.
    window->setHostScreenPower({});
    for (HoverTitlebarView* bar : bars) EXPECT_TRUE(bar->hostScreenButton().isHidden()) << "no longer supported";
}

}  // namespace
}  // namespace quorvi::app
