// A user's live resize of a real proxy window on Qt's offscreen platform, its clock and timers
// manual: the sizes asked of the remote window, the hold on the video's sizes, the aspect settle.
#include "app/presentation/ProxyWindowController.hpp"

#include "app/client/video/FastVideoRouter.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/proxy_windows/RecordingInputSink.hpp"

#include <QApplication>

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

using std::chrono::milliseconds;

class ProxyWindowResizeTest : public ::testing::Test {
protected:
    ProxyWindowResizeTest() { timers.advance(std::chrono::hours(1)); }

    std::unique_ptr<ProxyWindowController> make() {
        ProxyWindowApi::Creation creation;
        creation.bridge = &sink;
        creation.renderer = router->renderer(7);
        creation.title = "Notes";
        creation.origin = PointRect{.x = 20, .y = 20};
        return std::make_unique<ProxyWindowController>(
            ProxyWindowController::Environment{.steady = timers, .timers = timers, .mainThread = mainThread},
            std::move(creation));
    }

    // The user drags the border from the window's size to `to` in 16 steps 20 ms apart.
    void drag(ProxyWindowController& window, QSize to) {
        const QSize from = window.widget()->size();
        for (int i = 1; i <= 16; ++i) {
            window.widget()->resize(from + (to - from) * i / 16);
            timers.advance(milliseconds(20));
        }
    }

    ManualTimers timers;
    ManualExecutor mainThread;
    std::shared_ptr<video::FastVideoRouter> router =
        video::FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    RecordingSink sink;
};

TEST_F(ProxyWindowResizeTest, ALiveResizeAsksAtMostEvery75MsAndOnceAtItsEndThenSettlesTheShape) {
    auto window = make();
    window->syncRemoteFrameSize(7, 1000, 600);  // 500 x 300 points
    ASSERT_TRUE(window->isVisible());
    ASSERT_EQ(window->widget()->size(), QSize(500, 300));
    const QPoint topLeft = window->widget()->pos();
    EXPECT_TRUE(sink.resizes.empty()) << "the controller's own sizing is no user resize";

    drag(*window, QSize(450, 350));
    // 16 resizes 20 ms apart: at 0, 80, 160 and 240 ms.
    ASSERT_EQ(sink.resizes.size(), 4U);
    timers.advance(milliseconds(190));  // 200 ms after the last resize
    ASSERT_EQ(sink.resizes.size(), 5U);
    EXPECT_EQ(sink.resizes.back(), (Resize{7, 450, 350}));

    // The video's sizes wait while the user counts as resizing.
    window->syncRemoteFrameSize(7, 1200, 600);
    EXPECT_EQ(window->widget()->size(), QSize(450, 350));
    window->syncRemoteFrameSize(7, 1000, 600);

    // 0.28 s after the end: the remote window's shape again, its width and top-left corner kept.
    timers.advance(milliseconds(280));
    EXPECT_EQ(window->widget()->size(), QSize(450, 270));
    EXPECT_EQ(window->widget()->pos(), topLeft);
    EXPECT_EQ(sink.resizes.size(), 5U) << "the settle sends nothing";
}

TEST_F(ProxyWindowResizeTest, TheFullDesktopAndAnUnknownWindowNeverAskForASize) {
    auto window = make();
    window->syncRemoteFrameSize(0x7FFFFF00u, 1000, 600);
    drag(*window, QSize(450, 350));
    timers.advance(milliseconds(1000));
    EXPECT_TRUE(sink.resizes.empty());
}

}  // namespace
}  // namespace quorvi::app
