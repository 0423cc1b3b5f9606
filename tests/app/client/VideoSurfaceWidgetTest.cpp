// The video window's widget takes pictures decoded on the render queue's thread and shows them on
// the main thread; it may go while pictures still come (run under the thread sanitizer too:
// scripts/tsan-host.sh).
#include "app/client/video/VideoDisplayRenderer.hpp"
#include "app/client/video/VideoSurfaceWidget.hpp"
#include "tests/app/client/VideoStreams.hpp"

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvi::app::video {
namespace {

using namespace testing;

// Runs the event loop until `done` holds; false after a minute.
template <typename Done>
bool runUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

TEST(VideoSurfaceWidget, ShowsPicturesDecodedOnAnotherThreadAndGoesWhileTheyStillCome) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "video-surface-widget-test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    auto widget = std::make_unique<VideoSurfaceWidget>(SteadyClock::system());
    const std::shared_ptr<DecodingSurface> surface = widget->surface();
    const auto samples = samplesOf("h264-aud-slices.h264", codecH264);
    ASSERT_FALSE(samples.empty());
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // The render queue's part: the stream again and again, from its keyframe.
    std::thread render([&] {
        while (!stop) {
            for (const VideoSample& sample : samples) surface->enqueue(sample);
            surface->flush();
            ++rounds;
        }
    });
    const bool shown = runUntil([&] { return widget->shownCount() >= 3; });
    widget.reset();
    // The pictures that come once the widget is gone are dropped.
    const int before = rounds.load();
    const bool goneOn = runUntil([&] { return rounds.load() >= before + 2; });
    stop = true;
    render.join();
    EXPECT_TRUE(shown) << "three pictures on screen";
    EXPECT_TRUE(goneOn) << "the render thread going on once the widget was gone";
}

// A window whose whole stream is one burst, as a proxy's kept frames are at hello for a remote
// window that does not change: its picture shows though nothing comes after, the burst's last
// picture among them (a reordering stream holds its latest pictures back until later ones come).
TEST(VideoSurfaceWidget, ABurstWithNothingAfterItShowsItsLastPicture) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "video-surface-widget-test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    for (const std::size_t burst : {1U, 2U}) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        VideoDisplayRenderer renderer(SteadyClock::system(), WallClock::system());
        auto widget = std::make_unique<VideoSurfaceWidget>(SteadyClock::system());
        widget->resize(320, 200);
        widget->show();
        // The packets come before the window exists, and are replayed once it is configured.
        for (const EncodedVideoPacket& packet : framedPackets("bars-h264.packets", burst)) {
            renderer.enqueue(std::make_shared<const EncodedVideoPacket>(packet));
        }
        renderer.configure(widget->surface());
        EXPECT_TRUE(runUntil([&] { return widget->shownCount() >= 1; })) << "no picture";
        renderer.waitUntilIdle();
        widget.reset();
    }
}

}  // namespace
}  // namespace quorvi::app::video
