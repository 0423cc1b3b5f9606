// The router's window states, its jitter mode and keyframe requests, its lock under load, and what
// a host naming many windows or flooding them with large packets can make it hold.
#include "app/client/video/FastVideoRouter.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/client/RecordingSurface.hpp"
#include "tests/app/client/VideoStreams.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <thread>

namespace quorvi::app::video {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Sends made-up packets through a FastVideoRouter and checks what it answers, what it holds and
// what it lets go. A true from routeAndEnqueue means the window has to be asked for, and
// markWindowSynced with the matching size turns that off. RouterTest checks those window states
// and the presentation schedule on a manual clock, then has two threads use the router at once.
// RouterBoundsTest adds a small memory budget and counts threads, queued bytes, warnings and
// keyframe requests. Renderers work on queues of their own, so a test calls waitUntilIdle before
// it reads what a surface or a request closure recorded.
class RouterTest : public ::testing::Test {
protected:
    bool route(std::uint32_t id, std::uint16_t width = 640, std::uint16_t height = 480) {
        return router->routeAndEnqueue(picturePacket(id, width, height));
    }

    // Declared before the router, which is created from it: members are built in this order and
    // destroyed in reverse, so the router goes first.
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
    // Window 99 has no entry yet, so this confirmation is not kept for later: its first packet
    // still answers true although the size matches.
    router->markWindowSynced(99, 640, 480);
    EXPECT_TRUE(route(99)) << "a confirmation for an unknown window does nothing";
}

TEST_F(RouterTest, ASyncedWindowAsksOncePerSizeChange) {
    route(3);
    router->markWindowSynced(3, 640, 480);
    // Each packet's size is compared with the one stored from the packet before. 640 x 480 to 800
    // x 500 differs and answers true, the second 800 x 500 does not, and going back to 640 x 480
    // differs again, with no confirmation needed in between.
    EXPECT_TRUE(route(3, 800, 500)) << "the new size asks once";
    EXPECT_FALSE(route(3, 800, 500)) << "the stored size is the new one and the window stays synced";
    EXPECT_TRUE(route(3, 640, 480));
}

TEST_F(RouterTest, SuppressedWindowsAreDroppedUntilARendererIsAskedFor) {
    route(4);
    // Holding the old renderer keeps its address from being used again, so the inequality below
    // really means another object.
    const auto before = router->renderer(4);
    router->suppressWindow(4);
    EXPECT_FALSE(route(4)) << "dropped";
    EXPECT_FALSE(route(4));
    // Asking for the renderer is what lifts the suppression. The entry it makes has seen no
    // packet, so the next packet of whatever size counts as a change.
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
    // Window 1 was confirmed at this very size and would answer false; the true below shows that
    // its confirmation was taken back while its renderer stayed.
    router->unsuppressAll();
    EXPECT_TRUE(route(1)) << "existing windows resync";
    EXPECT_EQ(router->renderer(1), kept) << "renderers stay";
    EXPECT_TRUE(route(2)) << "suppressed windows get a new renderer";
}

TEST_F(RouterTest, ClearAndRemoveReleaseRenderers) {
    route(1);
    router->markWindowSynced(1, 640, 480);
    // A weak pointer, so that the test does not keep the renderer alive itself: once it expires,
    // the router held the last reference.
    const std::weak_ptr<VideoDisplayRenderer> first = router->renderer(1);
    router->clear();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(route(1)) << "a fresh renderer after clear";
    router->suppressWindow(2);
    router->clear();
    EXPECT_TRUE(route(2)) << "clear lifts suppressions";
    router->markWindowSynced(2, 640, 480);
    // Window 5 is suppressed and then removed, and its packet is still dropped. Window 2 was
    // confirmed at 640 x 480, so its true after removeWindow shows that its entry is gone.
    router->suppressWindow(5);
    router->removeWindow(5);
    EXPECT_FALSE(route(5)) << "removeWindow leaves the suppression";
    router->removeWindow(2);
    EXPECT_TRUE(route(2));
}

// Routes one keyframe and six pictures while the clock stands still, and returns how many
// milliseconds after now each is to be shown. All seven arrive at one instant, so the spacing
// comes from the renderer's schedule alone. Rounding hides the error of the floating-point
// seconds.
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
    // Both schedules start 2 ms ahead and step by 14 ms. The local one stops at 38 ms, where the
    // remaining pictures share one time; the WAN one goes on to 44 ms and then steps by 9 ms up to
    // 71.
    const std::vector<long> local = {2, 16, 30, 38, 38, 38, 38};
    const std::vector<long> wan = {2, 16, 30, 44, 53, 62, 71};
    EXPECT_EQ(scheduleOf(clock, *router, 1), local);
    router->setWanJitterMode(true);
    EXPECT_EQ(scheduleOf(clock, *router, 2), wan) << "made after the switch";
    // Window 1 already has pictures scheduled up to 38 ms ahead. A second later these lie in the
    // past, and its new burst starts at 2 ms again.
    clock.advance(1s);
    EXPECT_EQ(scheduleOf(clock, *router, 1), wan) << "made before the switch";
}

TEST_F(RouterTest, KeyframeRequestsCarryTheWindowID) {
    std::mutex mutex;
    std::vector<std::uint32_t> ids;
    // A renderer made before the owner sets the closure finds it through the router.
    auto early = router->renderer(5);
    // The closure may run away from the test's thread, so the list is guarded, and both renderers
    // are waited for before it is read.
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
    // The two renderers are independent, so their requests can arrive in either order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{5, 6}));
}

// A surface that takes the router's lock from the render queue, as a renderer that calls back
// into the router would.
class RouterCallingSurface final : public VideoSurface {
public:
    explicit RouterCallingSurface(std::weak_ptr<FastVideoRouter> router, std::uint32_t id) : router_(std::move(router)), id_(id) {}
    void enqueue(VideoSample) override {
        // This call would deadlock if the router held its lock while it waited for a renderer's
        // queue. The pointer from lock() keeps the router alive for the length of the call; once
        // the router is gone, nothing happens.
        if (auto router = router_.lock()) router->markWindowSynced(id_, 640, 480);
    }
    void flush() override {}
    Status status() const override { return Status::ok; }
    bool isReadyForDisplay() const override { return true; }

private:
    // Weak because the router holds the renderer and the renderer holds this surface: a shared
    // pointer back would close a cycle, and none of the three would be freed.
    std::weak_ptr<FastVideoRouter> router_;
    std::uint32_t id_;
};

// Ends the whole process at the deadline, since the destructor of a std::async future waits for
// its task and a plain test failure would hang there. get() passes on an exception thrown in the
// task.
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
            // i % 97 < 8 picks eight packets in a row, and ids repeat every eight, so each run
            // gives every window one keyframe: i = 97 to 104 goes to windows 2 to 8 and then 1.
            EncodedVideoPacket packet = i % 97 < 8 ? keyframePacket(id) : picturePacket(id);
            // Confirms only some of the windows that ask, so packets keep meeting both confirmed
            // and unconfirmed entries.
            if (router->routeAndEnqueue(std::move(packet)) && i % 3 == 0) {
                router->markWindowSynced(id, 640, 480);
            }
        }
        stop = true;
    });
    auto main = std::async(std::launch::async, [&] {
        for (int round = 0; !stop; ++round) {
            const auto id = static_cast<std::uint32_t>(round % windows) + 1;
            // The six operations and eight ids share the factor 2, so an operation meets only half
            // of the ids: surfaces are configured and windows removed on odd ids, suppressions
            // fall on even ones. WAN mode goes on at round 4 and off at round 10, and clear runs
            // once in 60 rounds, which leaves entries time to fill.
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
    // Runs on a thread of its own so that a renderer that cannot stop meets the deadline instead
    // of hanging the test.
    auto clearing = std::async(std::launch::async, [&] { router->clear(); });
    waitOrAbort(clearing, "the router to release its renderers");
}

// What a host can make the router hold: renderers (one thread each) and queued packet bytes.

int threadCount() {
    // Linux lists the process's threads here. The 8 skips "Threads:", and atoi skips the blank
    // after it. Without such a line the result is -1, which the caller's check for a positive
    // count catches.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
    }
    return -1;
}

class RouterBoundsTest : public ::testing::Test {
protected:
    RouterBoundsTest() {
        // Both closures write to members of the fixture, perhaps from a renderer's queue, hence
        // the lock here and in the two readers below.
        budget.setOnWarning([this](const std::string& text) {
            std::lock_guard lock(mutex);
            warnings.push_back(text);
        });
        router->setOnRequestKeyframe([this](std::uint32_t id) {
            std::lock_guard lock(mutex);
            ++requests[id];
        });
    }
    // The mutex, the warnings and the requests are declared after the router and so are destroyed
    // before it. Clearing here releases the renderers while the members their closures write to
    // still exist.
    ~RouterBoundsTest() override { router->clear(); }

    // A window the proxy made: its renderer shows on a recording surface.
    std::shared_ptr<RecordingSurface> show(std::uint32_t id) {
        auto surface = std::make_shared<RecordingSurface>();
        auto renderer = router->renderer(id);
        // Past the router's bound there is no renderer to configure.
        if (!renderer) return nullptr;
        renderer->configure(surface);
        return surface;
    }
    std::size_t warningCount() {
        std::lock_guard lock(mutex);
        return warnings.size();
    }
    std::map<std::uint32_t, int> requestsByWindow() {
        std::lock_guard lock(mutex);
        return requests;
    }

    ManualTimers clock;
    // A small queue budget keeps the flood's memory small: 16 packets of 256 KiB.
    static constexpr std::size_t packetBytes = 256U << 10;
    // Only the queue limit is made small, 16 x 256 KiB = 4 MiB; the process limit stays the usual
    // one.
    VideoMemoryBudget budget{VideoMemoryBudget::processLimitBytes, 16 * packetBytes};
    std::shared_ptr<FastVideoRouter> router = FastVideoRouter::create(clock, WallClock::system(), budget);
    std::mutex mutex;
    std::vector<std::string> warnings;
    std::map<std::uint32_t, int> requests;
};

TEST_F(RouterBoundsTest, ThousandsOfWindowIDsMakeAtMostTheBoundsRenderersAndAskForNothing) {
    constexpr std::uint32_t ids = 5000;
    constexpr auto bound = static_cast<std::uint32_t>(FastVideoRouter::maxWindows);
    // Taken before the four windows below are shown, so their threads count towards the bound too.
    const int threadsBefore = threadCount();
    ASSERT_GT(threadsBefore, 0);
    std::vector<std::shared_ptr<RecordingSurface>> first;
    for (std::uint32_t id = 1; id <= 4; ++id) first.push_back(show(id));

    std::vector<std::uint32_t> answeredTrue;
    int mostThreads = 0;
    for (std::uint32_t id = 1; id <= ids; ++id) {
        if (router->routeAndEnqueue(keyframePacket(id))) answeredTrue.push_back(id);
        if (id % 250 == 0) mostThreads = std::max(mostThreads, threadCount());
    }
    EXPECT_LE(mostThreads - threadsBefore, static_cast<int>(bound)) << "a thread for each renderer, no more";
    // Ids are routed in rising order, so a count equal to the bound whose last id is the bound
    // means exactly the ids from 1 up. Windows 1 to 4 are among them: they had a renderer, but no
    // size yet.
    ASSERT_EQ(answeredTrue.size(), bound) << "only the admitted windows ask to be made";
    EXPECT_EQ(answeredTrue.back(), bound);
    EXPECT_EQ(router->renderer(ids + 1), nullptr) << "the proxy gets no renderer for a window past the bound";
    EXPECT_FALSE(router->routeAndEnqueue(picturePacket(ids))) << "a refused window stays refused";
    EXPECT_EQ(warningCount(), 1U) << "one warning for the flood";

    // The first windows play on.
    for (std::uint32_t id = 1; id <= 4; ++id) {
        router->routeAndEnqueue(picturePacket(id));
        router->renderer(id)->waitUntilIdle();
        // The two samples are the keyframe from the flood and the picture just routed.
        EXPECT_EQ(first[id - 1]->samples().size(), 2U) << "window " << id;
    }
    // The other admitted windows have no surface. Waiting for them lets a late keyframe request
    // show up before the check.
    for (std::uint32_t id = 5; id <= bound; ++id) router->renderer(id)->waitUntilIdle();
    EXPECT_TRUE(requestsByWindow().empty()) << "nobody asked for a keyframe";

    // The bound counts the windows that have a renderer now: one goes, a new one comes.
    router->removeWindow(bound);
    EXPECT_TRUE(router->routeAndEnqueue(keyframePacket(ids + 2)));
    // Window ids + 2 took the one free place. The same id is admitted after clear, so a refusal
    // lasts only as long as the places are full.
    EXPECT_FALSE(router->routeAndEnqueue(keyframePacket(ids + 3)));
    router->clear();
    EXPECT_TRUE(router->routeAndEnqueue(keyframePacket(ids + 3))) << "clear frees every place";
}

TEST_F(RouterBoundsTest, AFloodOfLargePacketsQueuesAtMostTheBudgetAndWindowsPlayOnAfterAKeyframe) {
    constexpr std::uint32_t windows = 8;
    std::vector<std::shared_ptr<RecordingSurface>> surfaces;
    for (std::uint32_t id = 1; id <= windows; ++id) {
        surfaces.push_back(show(id));
        // The surface is held before its first packet, and the wait makes sure the renderer is
        // stuck inside it. From then on, what is routed to the window stays queued and can be
        // counted.
        surfaces.back()->hold();
        router->routeAndEnqueue(keyframePacket(id));
        ASSERT_TRUE(surfaces.back()->waitForEntered(1)) << "waited for window " << id << "'s queue to stall";
    }
    // Each window's own queue would take 60 of these; all windows together take the budget's 16.
    std::uint64_t mostQueued = 0;
    std::size_t mostWaiting = 0;
    for (int round = 0; round < 60; ++round) {
        for (std::uint32_t id = 1; id <= windows; ++id) {
            // Rounds 0, 20 and 40 send keyframes, so the budget is tested with both kinds of
            // packet.
            router->routeAndEnqueue(withFiller(round % 20 == 0 ? keyframePacket(id) : picturePacket(id), packetBytes));
            mostQueued = std::max(mostQueued, budget.queuedPackets().usedBytes());
            std::size_t waiting = 0;
            for (std::uint32_t w = 1; w <= windows; ++w) waiting += router->renderer(w)->waitingPacketCount();
            mostWaiting = std::max(mostWaiting, waiting);
        }
    }
    EXPECT_LE(mostQueued, budget.queuedPackets().limitBytes());
    EXPECT_LE(mostWaiting, 16U) << "packets waiting in all queues";

    // Half the windows go while their queues are stalled: what they queued is given back too.
    auto removing = std::async(std::launch::async, [&] {
        for (std::uint32_t id = windows / 2 + 1; id <= windows; ++id) router->removeWindow(id);
    });
    for (const auto& surface : surfaces) surface->release();
    waitOrAbort(removing, "the removed windows' queues");
    for (std::uint32_t id = 1; id <= windows / 2; ++id) router->renderer(id)->waitUntilIdle();
    EXPECT_EQ(budget.queuedPackets().usedBytes(), 0U) << "every queued packet's bytes were given back";

    // The windows dropped until a keyframe, having asked for one each; their next keyframe plays.
    const auto requested = requestsByWindow();
    for (std::uint32_t id = 1; id <= windows / 2; ++id) {
        // Each window had many packets turned away but asked only once: further drops before the
        // keyframe add no request.
        EXPECT_EQ(requested.contains(id) ? requested.at(id) : 0, 1) << "window " << id;
        auto renderer = router->renderer(id);
        // Forgets the samples from the flood, so the checks below see only what is routed from
        // here on.
        surfaces[id - 1]->clearEvents();
        router->routeAndEnqueue(picturePacket(id));
        renderer->waitUntilIdle();
        EXPECT_TRUE(surfaces[id - 1]->samples().empty()) << "window " << id << " drops until its keyframe";
        // This keyframe is as large as those of the flood, and it fits because the queues gave
        // their bytes back.
        router->routeAndEnqueue(withFiller(keyframePacket(id), packetBytes));
        router->routeAndEnqueue(picturePacket(id));
        renderer->waitUntilIdle();
        EXPECT_EQ(surfaces[id - 1]->samples().size(), 2U) << "window " << id << " plays again";
    }
}

}  // namespace
}  // namespace quorvi::app::video
