// The router's window states, its jitter mode and keyframe requests, and its lock under load.
#include "app/client/video/FastVideoRouter.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/client/RecordingSurface.hpp"
#include "tests/app/client/VideoStreams.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

namespace quorvi::app::video {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class RouterTest : public ::testing::Test {
protected:
    bool route(std::uint32_t id, std::uint16_t width = 640, std::uint16_t height = 480) {
        return router->routeAndEnqueue(picturePacket(id, width, height));
    }

    ManualTimers clock;
    std::shared_ptr<FastVideoRouter> router = FastVideoRouter::create(clock, WallClock::system());
};

TEST_F(RouterTest, ANewWindowAsksForItsWindowUntilTheSizeIsConfirmed) {
    EXPECT_TRUE(route(7));
    EXPECT_TRUE(route(7)) << "unsynced until confirmed";
    router->markWindowSynced(7, 800, 600);
    EXPECT_TRUE(route(7)) << "confirmed with another size: still unsynced";
    router->markWindowSynced(7, 640, 480);
    EXPECT_FALSE(route(7));
    EXPECT_FALSE(route(7));
    router->markWindowSynced(99, 640, 480);
    EXPECT_TRUE(route(99)) << "a confirmation for an unknown window does nothing";
}

TEST_F(RouterTest, ASyncedWindowAsksOncePerSizeChange) {
    route(3);
    router->markWindowSynced(3, 640, 480);
    EXPECT_TRUE(route(3, 800, 500)) << "the new size asks once";
    EXPECT_FALSE(route(3, 800, 500)) << "the stored size is the new one and the window stays synced";
    EXPECT_TRUE(route(3, 640, 480));
}

TEST_F(RouterTest, SuppressedWindowsAreDroppedUntilARendererIsAskedFor) {
    route(4);
    const auto before = router->renderer(4);
    router->suppressWindow(4);
    EXPECT_FALSE(route(4)) << "dropped";
    EXPECT_FALSE(route(4));
    const auto after = router->renderer(4);
    EXPECT_NE(after, before) << "a new renderer";
    EXPECT_EQ(router->renderer(4), after) << "the entry keeps it";
    EXPECT_TRUE(route(4)) << "the entry has size 0 x 0";
}

TEST_F(RouterTest, UnsuppressAllAsksEveryWindowAgain) {
    route(1);
    router->markWindowSynced(1, 640, 480);
    route(2);
    router->suppressWindow(2);
    const auto kept = router->renderer(1);
    router->unsuppressAll();
    EXPECT_TRUE(route(1)) << "existing windows resync";
    EXPECT_EQ(router->renderer(1), kept) << "renderers stay";
    EXPECT_TRUE(route(2)) << "suppressed windows get a new renderer";
}

TEST_F(RouterTest, ClearAndRemoveReleaseRenderers) {
    route(1);
    router->markWindowSynced(1, 640, 480);
    const std::weak_ptr<VideoDisplayRenderer> first = router->renderer(1);
    router->clear();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(route(1)) << "a fresh renderer after clear";
    router->suppressWindow(2);
    router->clear();
    EXPECT_TRUE(route(2)) << "clear lifts suppressions";
    router->markWindowSynced(2, 640, 480);
    router->suppressWindow(5);
    router->removeWindow(5);
    EXPECT_FALSE(route(5)) << "removeWindow leaves the suppression";
    router->removeWindow(2);
    EXPECT_TRUE(route(2));
}

std::vector<long> scheduleOf(ManualTimers& clock, FastVideoRouter& router, std::uint32_t id) {
    auto renderer = router.renderer(id);
    auto surface = std::make_shared<RecordingSurface>();
    renderer->configure(surface);
    router.routeAndEnqueue(keyframePacket(id));
    for (int i = 0; i < 6; ++i) router.routeAndEnqueue(picturePacket(id));
    renderer->waitUntilIdle();
    const double now = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
    std::vector<long> out;
    for (const auto& e : surface->samples()) out.push_back(std::lround((e.presentationTime - now) * 1000));
    return out;
}

TEST_F(RouterTest, WanModeReachesRenderersMadeBeforeAndAfter) {
    const std::vector<long> local = {2, 16, 30, 38, 38, 38, 38};
    const std::vector<long> wan = {2, 16, 30, 44, 53, 62, 71};
    EXPECT_EQ(scheduleOf(clock, *router, 1), local);
    router->setWanJitterMode(true);
    EXPECT_EQ(scheduleOf(clock, *router, 2), wan) << "made after the switch";
    clock.advance(1s);
    EXPECT_EQ(scheduleOf(clock, *router, 1), wan) << "made before the switch";
}

TEST_F(RouterTest, KeyframeRequestsCarryTheWindowID) {
    std::mutex mutex;
    std::vector<std::uint32_t> ids;
    // A renderer made before the owner sets the closure finds it through the router.
    auto early = router->renderer(5);
    router->setOnRequestKeyframe([&](std::uint32_t id) {
        std::lock_guard lock(mutex);
        ids.push_back(id);
    });
    auto late = router->renderer(6);
    early->flushAndRequestKeyframe();
    late->flushAndRequestKeyframe();
    early->waitUntilIdle();
    late->waitUntilIdle();
    std::lock_guard lock(mutex);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{5, 6}));
}

// A surface that takes the router's lock from the render queue, as a renderer that calls back
// into the router would.
class RouterCallingSurface final : public VideoSurface {
public:
    explicit RouterCallingSurface(std::weak_ptr<FastVideoRouter> router, std::uint32_t id) : router_(std::move(router)), id_(id) {}
    void enqueue(VideoSample) override {
        if (auto router = router_.lock()) router->markWindowSynced(id_, 640, 480);
    }
    void flush() override {}
    Status status() const override { return Status::ok; }
    bool isReadyForDisplay() const override { return true; }

private:
    std::weak_ptr<FastVideoRouter> router_;
    std::uint32_t id_;
};

void waitOrAbort(std::future<void>& done, const char* what) {
    if (done.wait_for(60s) != std::future_status::ready) {
        std::cerr << "deadline passed waiting for " << what << " (deadlock)\n";
        std::abort();
    }
    done.get();
}

TEST_F(RouterTest, PacketsOnOneThreadWhileTheMainThreadChangesWindows) {
    constexpr int packets = 100'000;
    constexpr std::uint32_t windows = 8;
    std::atomic<int> keyframeRequests{0};
    router->setOnRequestKeyframe([&](std::uint32_t) { ++keyframeRequests; });
    std::atomic<bool> stop{false};
    auto reader = std::async(std::launch::async, [&] {
        for (int i = 0; i < packets; ++i) {
            const auto id = static_cast<std::uint32_t>(i % windows) + 1;
            EncodedVideoPacket packet = i % 97 < 8 ? keyframePacket(id) : picturePacket(id);
            if (router->routeAndEnqueue(std::move(packet)) && i % 3 == 0) {
                router->markWindowSynced(id, 640, 480);
            }
        }
        stop = true;
    });
    auto main = std::async(std::launch::async, [&] {
        for (int round = 0; !stop; ++round) {
            const auto id = static_cast<std::uint32_t>(round % windows) + 1;
            switch (round % 6) {
                case 0: router->renderer(id)->configure(std::make_shared<RouterCallingSurface>(router, id)); break;
                case 1: router->suppressWindow(id); break;
                case 2: router->removeWindow(id); break;
                case 3: router->unsuppressAll(); break;
                case 4: router->setWanJitterMode(round % 12 == 4); break;
                case 5: if (round % 60 == 5) router->clear(); break;
            }
            std::this_thread::yield();
        }
    });
    waitOrAbort(reader, "the reader thread's packets");
    waitOrAbort(main, "the main thread's operations");
    auto clearing = std::async(std::launch::async, [&] { router->clear(); });
    waitOrAbort(clearing, "the router to release its renderers");
}

}  // namespace
}  // namespace quorvi::app::video
