// The proxies' route table under threads: frames stay in order while main binds windows and
// proxies say hello; binds and clean-ups race the core's threads; a host naming many windows
// cannot fill memory with early frames.
#include "app/proxy/ProxyRouteTable.hpp"
#include "tests/app/proxy/RecordingChannel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace quorvi::app {
namespace {

using testing::frame;
using testing::RecordingChannel;

// A flag one thread raises and others wait for, with a generous deadline.
class Signal {
public:
    void raise() {
        {
            std::lock_guard lock(mutex_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// A channel slow to take each item, so that sends of other threads meet a hand-over in progress.
std::shared_ptr<RecordingChannel> slowChannel() {
    auto channel = std::make_shared<RecordingChannel>();
    channel->beforeSend = [] {
        for (int i = 0; i < 20; ++i) std::this_thread::yield();
    };
    return channel;
}

void expectIncreasing(const std::vector<std::uint64_t>& stamps) {
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        ASSERT_LT(stamps[i - 1], stamps[i]) << "at " << i;
    }
}

// 10,000 frames over 100 windows, 100 each; the core thread brings a window's first 40 frames
// early, goes on while main binds the window (told of it by the table), and waits for the bind's
// end only at frame 55, before the early buffer could overflow.
TEST(ProxyRouteTableThreads, FramesBoundWhileTheyArriveReachTheProxyInOrderAndAllOfThem) {
    constexpr std::uint32_t kWindows = 100;
    constexpr std::uint64_t kFramesPerWindow = 100;
    ProxyRouteTable table;
    auto channel = slowChannel();
    table.attachChannel("s::app", channel, 1, 1);

    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::uint32_t> newWindows;
    table.setEarlyVideoNotifier("s", [&](std::uint32_t windowID) {
        {
            std::lock_guard lock(mutex);
            newWindows.push_back(windowID);
        }
        told.notify_all();
    });
    std::vector<Signal> binding(kWindows);
    std::vector<Signal> bound(kWindows);

    std::thread core([&] {
        for (std::uint32_t window = 0; window < kWindows; ++window) {
            for (std::uint64_t n = 1; n <= kFramesPerWindow; ++n) {
                if (n == 40) {
                    ASSERT_TRUE(binding[window].wait());
                }
                if (n == 55) {
                    ASSERT_TRUE(bound[window].wait());
                }
                table.routeVideoPacket("s", frame(window, n, n == 1));
            }
        }
    });
    for (std::uint32_t count = 0; count < kWindows; ++count) {
        std::uint32_t window = 0;
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(60), [&] { return newWindows.size() > count; }));
            window = newWindows[count];
        }
        binding[window].raise();
        table.bindWindowRoute("s", window, "s::app");
        bound[window].raise();
    }
    core.join();

    std::size_t total = 0;
    for (std::uint32_t window = 0; window < kWindows; ++window) {
        SCOPED_TRACE(window);
        const auto stamps = channel->timestamps(window);
        expectIncreasing(stamps);
        EXPECT_EQ(stamps.size(), kFramesPerWindow);
        total += stamps.size();
    }
    EXPECT_EQ(total, kWindows * kFramesPerWindow);
}

// Frames kept for a proxy that has not connected, while its hello is handed over: the core thread
// keeps 99 frames, and goes on once they have begun to reach the proxy. The kept ones come first, then the
// rest, none lost.
TEST(ProxyRouteTableThreads, AHelloDuringAFrameStreamKeepsTheKeptFramesAhead) {
    constexpr int kRounds = 20;
    constexpr std::uint64_t kFrames = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ProxyRouteTable table;
        table.bindWindowRoute("s", 1, "s::app");
        Signal kept;
        Signal handingOver;
        std::thread core([&] {
            for (std::uint64_t n = 1; n <= kFrames; ++n) {
                if (n == 100) {
                    kept.raise();
                    ASSERT_TRUE(handingOver.wait());
                }
                table.forwardVideoPacketFast("s", frame(1, n, n == 1));
            }
        });
        auto channel = std::make_shared<RecordingChannel>();
        std::atomic<int> sends{0};
        channel->beforeSend = [&] {
            if (sends.fetch_add(1) == 0) handingOver.raise();
            for (int i = 0; i < 20; ++i) std::this_thread::yield();
        };
        ASSERT_TRUE(kept.wait());
        table.attachChannel("s::app", channel, 1, 1);
        core.join();
        const auto stamps = channel->timestamps(1);
        expectIncreasing(stamps);
        ASSERT_EQ(stamps.size(), kFrames);
    }
}

// 8 core threads stream 8 windows of two sessions while main binds, unbinds, closes windows,
// attaches and removes channels and reads the table, for 2 s. Every channel sees each window's
// frames in increasing order.
TEST(ProxyRouteTableThreads, BindsAndCleanUpsRaceTheCoresThreads) {
    constexpr int kThreads = 8;
    ProxyRouteTable table;
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> told{0};
    const std::string sessions[] = {"s", "t"};
    for (const auto& session : sessions) {
        table.setEarlyVideoNotifier(session, [&](std::uint32_t) { told.fetch_add(1, std::memory_order_relaxed); });
    }

    std::vector<std::thread> core;
    for (int t = 0; t < kThreads; ++t) {
        core.emplace_back([&, t] {
            const std::string& session = sessions[t % 2];
            const auto window = static_cast<std::uint32_t>(t);
            for (std::uint64_t n = 1; running.load(std::memory_order_relaxed); ++n) {
                if (n % 3 == 0) {
                    table.forwardVideoPacketFast(session, frame(window, n, n % 50 == 1));
                } else {
                    table.routeVideoPacket(session, frame(window, n, n % 50 == 1));
                }
            }
        });
    }

    std::mutex channelsMutex;
    std::vector<std::shared_ptr<RecordingChannel>> channels;
    const std::string appKeys[] = {"s::a", "s::b", "t::a"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::uint64_t generation = 0;
    for (int step = 0; std::chrono::steady_clock::now() < deadline; ++step) {
        const std::string& session = sessions[step % 2];
        const auto window = static_cast<std::uint32_t>(step % kThreads);
        const std::string& appKey = appKeys[step % 3];
        switch (step % 9) {
            case 0:
            case 1:
            case 2: table.bindWindowRoute(session, window, appKey); break;
            case 3: table.unbindWindowRoute(session, window); break;
            case 4: {
                auto channel = std::make_shared<RecordingChannel>();
                {
                    std::lock_guard lock(channelsMutex);
                    channels.push_back(channel);
                }
                table.attachChannel(appKey, channel, ++generation, step);
                break;
            }
            case 5: table.removeAppChannel(appKey); break;
            case 6: table.setLocallyClosedWindows(session, step % 4 == 0 ? std::set<std::uint32_t>{window} : std::set<std::uint32_t>{}); break;
            case 7: (void)table.snapshot(); table.hasSeenVideo(session, window); table.childPID(appKey); break;
            case 8:
                if (step % 5 == 0) table.unbindAllRoutes(session);
                table.detachChannel(appKey, generation);
                table.sendControl(ParentToProxyControl{.kind = ParentToProxyControl::Kind::setAudioMuted}, appKey);
                break;
        }
    }
    running = false;
    for (auto& thread : core) thread.join();
    table.stop();

    std::size_t frames = 0;
    for (const auto& channel : channels) {
        for (std::uint32_t window = 0; window < kThreads; ++window) {
            const auto stamps = channel->timestamps(window);
            expectIncreasing(stamps);
            frames += stamps.size();
        }
    }
    EXPECT_GT(frames, 0u);
    EXPECT_GT(told.load(), 0u);
}

// A host naming 2,000 windows that never get a route: early frames stay within the session's
// limit, new windows' frames are dropped past it, and room comes back as windows go.
TEST(ProxyRouteTableThreads, EarlyFramesOfManyRouteLessWindowsAreCapped) {
    constexpr std::uint32_t kWindows = 2000;
    constexpr std::size_t kFrameBytes = 64 * 1024;
    ProxyRouteTable table;
    std::map<VideoRouteOutcome, int> outcomes;
    for (std::uint32_t window = 1; window <= kWindows; ++window) {
        outcomes[table.routeVideoPacket("s", frame(window, 1, true, kFrameBytes))]++;
    }
    // Small frames of windows that already wait still fit while there is room, never past it.
    for (std::uint64_t n = 2; n <= 60; ++n) outcomes[table.routeVideoPacket("s", frame(1, n, false, 8))]++;

    const auto early = table.snapshot().early;
    std::size_t bytes = 0;
    for (const auto& [key, stamps] : early) {
        bytes += ProxyRouteTable::kEarlyBufferCost;
        for (const auto stamp : stamps) {
            bytes += ProxyRouteTable::frameCost(*frame(0, stamp, false, key == "s::1" && stamp > 1 ? 8 : kFrameBytes));
        }
    }
    EXPECT_LE(bytes, DockProxyIPCServerApi::kEarlyBytesPerSession);
    EXPECT_GT(bytes, DockProxyIPCServerApi::kEarlyBytesPerSession - 2 * kFrameBytes);
    EXPECT_LT(early.size(), kWindows);
    EXPECT_GT(outcomes[VideoRouteOutcome::dropped], 0);
    EXPECT_EQ(outcomes[VideoRouteOutcome::heldFirst], static_cast<int>(early.size()));
    EXPECT_FALSE(table.hasEarlyVideo("s", kWindows));

    // Another session has a limit of its own; and a session's room comes back once its windows go.
    EXPECT_EQ(table.routeVideoPacket("t", frame(kWindows, 1, true, kFrameBytes)), VideoRouteOutcome::heldFirst);
    EXPECT_EQ(table.routeVideoPacket("s", frame(kWindows, 2, true, kFrameBytes)), VideoRouteOutcome::dropped);
    table.unbindWindowRoute("s", 1);
    EXPECT_EQ(table.routeVideoPacket("s", frame(kWindows, 3, true, kFrameBytes)), VideoRouteOutcome::heldFirst);
    table.unbindAllRoutes("s");
    for (std::uint32_t window = 1; window <= 100; ++window) {
        EXPECT_EQ(table.routeVideoPacket("s", frame(window, 4, true, kFrameBytes)), VideoRouteOutcome::heldFirst);
    }
}

// A host naming 2,000 windows, each bound to a proxy of its own that never connects: the frames
// kept for them stay within the table's limit, and room comes back as proxies go or connect.
TEST(ProxyRouteTableThreads, FramesKeptForManyProxiesNotConnectedAreCapped) {
    constexpr std::uint32_t kWindows = 2000;
    constexpr std::size_t kFrameBytes = 256 * 1024;
    ProxyRouteTable table;
    const auto appKey = [](std::uint32_t window) { return "s::win-" + std::to_string(window); };
    for (std::uint32_t window = 1; window <= kWindows; ++window) {
        table.bindWindowRoute("s", window, appKey(window));
        table.forwardVideoPacketFast("s", frame(window, 1, true, kFrameBytes));
    }
    const auto pending = table.snapshot().pending;
    std::size_t bytes = 0;
    for (const auto& [key, kept] : pending) {
        for (const auto& [window, frames] : kept.video) {
            bytes += frames.size() * ProxyRouteTable::frameCost(*frame(window, 1, true, kFrameBytes));
        }
    }
    EXPECT_LE(bytes, DockProxyIPCServerApi::kPendingVideoBytes);
    EXPECT_GT(bytes, DockProxyIPCServerApi::kPendingVideoBytes - 2 * kFrameBytes);
    const auto last = pending.find(appKey(kWindows));
    EXPECT_TRUE(last == pending.end() || last->second.video.empty() || last->second.video.begin()->second.empty());

    table.removeAppChannel(appKey(1));
    auto channel = std::make_shared<RecordingChannel>();
    table.attachChannel(appKey(2), channel, 1, 1);
    EXPECT_THAT(channel->timestamps(2), ::testing::ElementsAre(1));
    for (std::uint64_t n = 2; n <= 3; ++n) table.forwardVideoPacketFast("s", frame(kWindows, n, n == 2, kFrameBytes));
    EXPECT_THAT(table.snapshot().pending.at(appKey(kWindows)).video.at(kWindows),
                ::testing::ElementsAre(std::pair<std::uint64_t, std::uint8_t>{2, 1}, std::pair<std::uint64_t, std::uint8_t>{3, 0}));
}

}  // namespace
}  // namespace quorvi::app
