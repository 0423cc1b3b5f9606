// The proxies' route table on one thread: what is kept for proxies not connected yet, the hello's
// hand-over, routes, early video and its limits, and the snapshot.
#include "app/proxy/ProxyRouteTable.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/proxy/RecordingChannel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>

namespace quorvi::app {
namespace {

using testing::frame;
using testing::RecordingChannel;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Kind = ParentToProxyControl::Kind;

// The number travels in the control's value, and the recording channel shows it as "setQualityMode
// n", so a test can tell which controls arrived and in which order.
ParentToProxyControl numbered(std::uint32_t n) {
    return ParentToProxyControl{.kind = Kind::setQualityMode, .uint32Value = n};
}

// Both ends are included: range(150, 200) has 51 values. `first` must not exceed `last`, or the
// unsigned size would wrap round.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> out(last - first + 1);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// Frames 1…count of one window; `keyframeAt` (if not 0) is a keyframe.
struct FrameRun {
    std::uint32_t count;
    std::uint32_t keyframeAt;
};

TEST(ProxyPendingFrames, ControlsBeforeTheHelloKeepTheFirst256InOrder) {
    ProxyRouteTable table;
    // Past the limit it is the newest controls that are lost: 1 to 256 are kept and 257 to 300
    // dropped.
    for (std::uint32_t n = 1; n <= 300; ++n) table.sendControl(numbered(n), "s::app");
    auto channel = std::make_shared<RecordingChannel>();
    table.attachChannel("s::app", channel, 1, 77);
    std::vector<std::string> expected;
    for (std::uint32_t n = 1; n <= 256; ++n) expected.push_back("setQualityMode " + std::to_string(n));
    EXPECT_THAT(channel->texts(), ElementsAreArray(expected));
    // With the channel attached the limit no longer counts; the control goes straight out behind
    // the handed-over ones.
    table.sendControl(numbered(301), "s::app");
    EXPECT_EQ(channel->texts().back(), "setQualityMode 301");
}

TEST(ProxyPendingFrames, VideoBeforeTheHelloRestartsAtEachKeyframeAndKeeps120) {
    struct Row {
        FrameRun run;
        std::vector<std::uint64_t> delivered;
    };
    // In the first row frames 1 to 120 fill the buffer, 121 to 149 are dropped, and keyframe 150
    // empties it and starts again, leaving 51 frames. Without a keyframe the first 120 stay. In
    // the last row keyframe 121 meets a full buffer and still gets in, because it replaces what is
    // there and needs no free place.
    const Row rows[] = {
        {{200, 150}, range(150, 200)},
        {{200, 0}, range(1, 120)},
        {{100, 1}, range(1, 100)},
        {{121, 121}, {121}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.run.count << " frames, keyframe at " << row.run.keyframeAt);
        ProxyRouteTable table;
        for (std::uint32_t n = 1; n <= row.run.count; ++n) {
            table.sendVideoPacket(frame(7, n, n == row.run.keyframeAt), "s::app", std::nullopt);
        }
        auto channel = std::make_shared<RecordingChannel>();
        table.attachChannel("s::app", channel, 1, 1);
        EXPECT_THAT(channel->timestamps(7), ElementsAreArray(row.delivered));
    }
}

TEST(ProxyPendingFrames, ControlsGoAheadOfVideoAndLaterSendsFollow) {
    ProxyRouteTable table;
    table.sendVideoPacket(frame(5, 1, true), "s::app", std::nullopt);
    table.sendControl(numbered(1), "s::app");
    table.sendVideoPacket(frame(5, 2), "s::app", std::nullopt);
    table.sendControl(numbered(2), "s::app");
    auto channel = std::make_shared<RecordingChannel>();
    table.attachChannel("s::app", channel, 1, 1);
    table.sendVideoPacket(frame(5, 3), "s::app", std::nullopt);
    // Video was sent first, yet both controls arrive before it. Order is kept within the controls
    // and within the frames, but not between the two kinds.
    EXPECT_THAT(channel->texts(), ElementsAre("setQualityMode 1", "setQualityMode 2", "5@1", "5@2", "5@3"));
    // The hand-over removes the app key's entry altogether; an entry left with empty lists would
    // fail here.
    EXPECT_THAT(table.snapshot().pending, IsEmpty());
}

TEST(ProxyChannels, TheNewestHelloWinsAndAnOldConnectionsEndLeavesIt) {
    ProxyRouteTable table;
    EXPECT_EQ(table.childPID("s::app"), std::nullopt);
    auto nine = std::make_shared<RecordingChannel>();
    table.attachChannel("s::app", nine, 9, 0);
    // A pid of 0 is still a connected proxy's value, distinct from the nullopt given when there is
    // no channel.
    EXPECT_EQ(table.childPID("s::app"), 0);
    auto seven = std::make_shared<RecordingChannel>();
    // Newest means attached last, not numbered highest: connection 7 replaces connection 9 and the
    // table closes the older channel.
    table.attachChannel("s::app", seven, 7, 4242);
    EXPECT_TRUE(nine->closed());
    EXPECT_FALSE(seven->closed());
    // The end of connection 9 is reported after 7 took its place. The number does not match the
    // current connection, so nothing is detached; without that check a late report would cut off
    // the live proxy.
    table.detachChannel("s::app", 9);
    EXPECT_EQ(table.childPID("s::app"), 4242);
    table.sendControl(numbered(1), "s::app");
    EXPECT_THAT(seven->texts(), ElementsAre("setQualityMode 1"));
    EXPECT_THAT(nine->texts(), IsEmpty());
    table.detachChannel("s::app", 7);
    EXPECT_FALSE(table.hasChannel("s::app"));
    // Frames are kept again once the channel is gone.
    table.sendControl(numbered(2), "s::app");
    EXPECT_THAT(table.snapshot().pending.at("s::app").controls, ElementsAre("setQualityMode"));
}

TEST(ProxyChannels, RemovingAChannelClosesItDropsItsFramesAndKeepsRoutes) {
    ProxyRouteTable table;
    auto channel = std::make_shared<RecordingChannel>();
    table.attachChannel("s::app", channel, 1, 5);
    table.bindWindowRoute("s", 3, "s::app");
    // No proxy is attached under this key, so the control is kept, which gives the second removal
    // something to drop.
    table.sendControl(numbered(1), "s::other");
    table.removeAppChannel("s::app");
    table.removeAppChannel("s::other");
    EXPECT_TRUE(channel->closed());
    EXPECT_EQ(table.childPID("s::app"), std::nullopt);
    // The route outlived the channel, so the frame is accepted and kept under s::app for the next
    // proxy to connect.
    EXPECT_TRUE(table.forwardVideoPacketFast("s", frame(3, 1, true)));
    const auto snapshot = table.snapshot();
    EXPECT_EQ(snapshot.routes.at("s::3"), "s::app");
    EXPECT_EQ(snapshot.pending.at("s::app").video.at(3).size(), 1u);
    EXPECT_FALSE(snapshot.pending.contains("s::other"));
}

TEST(ProxyRoutes, ForwardingFollowsTheRouteOrReportsNone) {
    ProxyRouteTable table;
    // Without a route the fast path reports false and leaves no trace: no seen mark and no kept
    // frame. Holding frames of windows without a route is left to routeVideoPacket.
    EXPECT_FALSE(table.forwardVideoPacketFast("s", frame(3, 1)));
    EXPECT_FALSE(table.hasSeenVideo("s", 3));
    EXPECT_THAT(table.snapshot().pending, IsEmpty());

    table.bindWindowRoute("s", 3, "s::app");
    // True means that a route was found, not that a proxy received the frame: no channel is
    // attached yet and the frame is only kept.
    EXPECT_TRUE(table.forwardVideoPacketFast("s", frame(3, 2)));
    EXPECT_TRUE(table.hasSeenVideo("s", 3));
    // Each kept frame is shown as its timestamp and a flag, which is 0 for this ordinary frame and
    // 1 for a keyframe.
    EXPECT_THAT(table.snapshot().pending.at("s::app").video.at(3), ElementsAre(std::pair<std::uint64_t, std::uint8_t>{2, 0}));

    auto channel = std::make_shared<RecordingChannel>();
    table.attachChannel("s::app", channel, 1, 1);
    EXPECT_TRUE(table.forwardVideoPacketFast("s", frame(3, 3)));
    // Frame 2 was delivered from the kept frames by the attach, frame 3 directly.
    EXPECT_THAT(channel->timestamps(3), ElementsAre(2, 3));

    // A new route replaces the old one.
    auto other = std::make_shared<RecordingChannel>();
    table.attachChannel("s::other", other, 1, 2);
    table.bindWindowRoute("s", 3, "s::other");
    EXPECT_TRUE(table.forwardVideoPacketFast("s", frame(3, 4)));
    EXPECT_THAT(other->timestamps(3), ElementsAre(4));
}

TEST(ProxyRoutes, UnbindingDropsTheMarkAndTheWindowsKeptFrames) {
    ProxyRouteTable table;
    table.bindWindowRoute("s", 3, "s::app");
    table.bindWindowRoute("s", 4, "s::app");
    table.forwardVideoPacketFast("s", frame(3, 1));
    table.forwardVideoPacketFast("s", frame(4, 1));
    // Both windows share one pending entry, under s::app, so unbinding has to pick window 3's
    // frames out of it and leave window 4's.
    table.unbindWindowRoute("s", 3);
    EXPECT_FALSE(table.hasSeenVideo("s", 3));
    EXPECT_TRUE(table.hasSeenVideo("s", 4));
    const auto snapshot = table.snapshot();
    EXPECT_FALSE(snapshot.routes.contains("s::3"));
    EXPECT_FALSE(snapshot.pending.at("s::app").video.contains(3));
    EXPECT_TRUE(snapshot.pending.at("s::app").video.contains(4));
}

TEST(ProxyRoutes, UnbindingASessionLeavesSessionsWhoseIdItBegins) {
    ProxyRouteTable table;
    // Session "a" is the beginning of "ab", and route keys have the form session::window. Matching
    // on the bare id would also take "ab::1"; the separator has to be part of the comparison.
    table.bindWindowRoute("a", 1, "a::x");
    table.bindWindowRoute("ab", 1, "ab::x");
    table.sendVideoPacket(frame(1, 1), "a::x", std::string("a"));
    table.sendVideoPacket(frame(1, 1), "ab::x", std::string("ab"));
    // Window 2 has no route, so this frame becomes early video, which the clean-up of session "a"
    // must clear too.
    table.routeVideoPacket("a", frame(2, 1));
    table.unbindAllRoutes("a");
    const auto snapshot = table.snapshot();
    EXPECT_THAT(snapshot.routes, ElementsAre(std::pair<const std::string, std::string>{"ab::1", "ab::x"}));
    EXPECT_THAT(snapshot.seen, ElementsAre("ab::1"));
    EXPECT_THAT(snapshot.early, IsEmpty());
    // Kept frames stay for their app keys.
    EXPECT_TRUE(snapshot.pending.contains("a::x"));
}

TEST(ProxyEarlyVideo, ARouteLessWindowKeepsItsLast60FramesFromAKeyframe) {
    struct Row {
        FrameRun run;
        std::vector<std::uint64_t> kept;
    };
    // The limit is 60 frames a window. Without a keyframe, frames 1 to 60 stay and 61 to 70 are
    // dropped. In the third row 61 to 99 are dropped the same way, then keyframe 100 starts the
    // buffer anew and 100 to 130 fit. In the fourth, keyframe 60 replaces the 59 frames before it.
    const Row rows[] = {
        {{70, 0}, range(1, 60)},
        {{70, 30}, range(30, 70)},
        {{130, 100}, range(100, 130)},
        {{60, 60}, {60}},
        {{1, 0}, {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.run.count << " frames, keyframe at " << row.run.keyframeAt);
        ProxyRouteTable table;
        for (std::uint32_t n = 1; n <= row.run.count; ++n) {
            table.routeVideoPacket("s", frame(9, n, n == row.run.keyframeAt));
        }
        EXPECT_THAT(table.snapshot().early.at("s::9"), ElementsAreArray(row.kept));
        auto channel = std::make_shared<RecordingChannel>();
        table.attachChannel("s::app", channel, 1, 1);
        table.bindWindowRoute("s", 9, "s::app");
        // A frame routed after the bind must arrive behind the early ones. Its timestamp lies far
        // above theirs, so it is easy to tell apart in the delivered list.
        table.routeVideoPacket("s", frame(9, 1000));
        auto delivered = row.kept;
        delivered.push_back(1000);
        EXPECT_THAT(channel->timestamps(9), ElementsAreArray(delivered));
        EXPECT_TRUE(table.hasSeenVideo("s", 9));
        EXPECT_THAT(table.snapshot().early, IsEmpty());
    }
}

TEST(ProxyEarlyVideo, TheSessionIsToldOncePerNewBuffer) {
    ProxyRouteTable table;
    std::vector<std::uint32_t> told;
    table.setEarlyVideoNotifier("s", [&](std::uint32_t windowID) { told.push_back(windowID); });
    EXPECT_EQ(table.routeVideoPacket("s", frame(9, 1)), VideoRouteOutcome::heldFirst);
    // A keyframe empties the buffer, but the buffer itself stays, so this is not a first frame and
    // the session is not told again.
    EXPECT_EQ(table.routeVideoPacket("s", frame(9, 2, true)), VideoRouteOutcome::held);
    EXPECT_EQ(table.routeVideoPacket("s", frame(8, 1)), VideoRouteOutcome::heldFirst);
    // heldFirst is reported for this session too, but it has no notifier, and that of "s" must not
    // hear of another session's window 9.
    EXPECT_EQ(table.routeVideoPacket("other", frame(9, 1)), VideoRouteOutcome::heldFirst);
    EXPECT_THAT(told, ElementsAre(9, 8));
    EXPECT_TRUE(table.hasEarlyVideo("s", 9));
    // Unbinding also works on a window that was never bound: it discards the early buffer, so the
    // next frame opens a new one and the session is told of window 9 a second time.
    table.unbindWindowRoute("s", 9);
    EXPECT_FALSE(table.hasEarlyVideo("s", 9));
    EXPECT_EQ(table.routeVideoPacket("s", frame(9, 3)), VideoRouteOutcome::heldFirst);
    EXPECT_THAT(told, ElementsAre(9, 8, 9));
    table.bindWindowRoute("s", 9, "s::app");
    EXPECT_EQ(table.routeVideoPacket("s", frame(9, 4)), VideoRouteOutcome::routed);
    // An empty function removes the notifier. The outcome is still heldFirst, only nobody is
    // called.
    table.setEarlyVideoNotifier("s", {});
    EXPECT_EQ(table.routeVideoPacket("s", frame(10, 1)), VideoRouteOutcome::heldFirst);
    EXPECT_THAT(told, ElementsAre(9, 8, 9));
}

TEST(ProxyEarlyVideo, LocallyClosedWindowsFramesAreDropped) {
    ProxyRouteTable table;
    table.routeVideoPacket("s", frame(9, 1));
    table.routeVideoPacket("s", frame(8, 1));
    // Marking a window closed discards what is already held for it and turns away later frames,
    // even a keyframe.
    table.setLocallyClosedWindows("s", {9});
    EXPECT_FALSE(table.hasEarlyVideo("s", 9));
    EXPECT_TRUE(table.hasEarlyVideo("s", 8));
    EXPECT_EQ(table.routeVideoPacket("s", frame(9, 2, true)), VideoRouteOutcome::dropped);
    EXPECT_FALSE(table.hasEarlyVideo("s", 9));
    // Not for the same window of another session; and reopened windows are held again.
    EXPECT_EQ(table.routeVideoPacket("t", frame(9, 1)), VideoRouteOutcome::heldFirst);
    // The given set replaces the earlier one instead of adding to it, so an empty set reopens
    // window 9.
    table.setLocallyClosedWindows("s", {});
    EXPECT_EQ(table.routeVideoPacket("s", frame(9, 3)), VideoRouteOutcome::heldFirst);
}

TEST(ProxyEarlyVideo, BindingToAProxyNotConnectedKeepsTheFramesForIt) {
    ProxyRouteTable table;
    for (std::uint64_t n = 1; n <= 5; ++n) table.routeVideoPacket("s", frame(9, n, n == 1));
    // No proxy is attached, so the five early frames become kept frames of s::app, and frame 6 has
    // to join them at the end. The attach then delivers 1 to 6 as one run.
    table.bindWindowRoute("s", 9, "s::app");
    table.routeVideoPacket("s", frame(9, 6));
    auto channel = std::make_shared<RecordingChannel>();
    table.attachChannel("s::app", channel, 1, 1);
    EXPECT_THAT(channel->timestamps(9), ElementsAreArray(range(1, 6)));
}

TEST(ProxyEarlyVideo, ASessionAtItsLimitDropsBuffersOfWindowsThatStoppedStreaming) {
    using namespace std::chrono_literals;
    constexpr std::size_t kMiB = 1 << 20;
    ManualTimers clock;
    ProxyRouteTable table(clock);
    // Counts the windows whose single keyframe of 1 MiB was held. Window ids start at 1, so after
    // the loop this is also the id of the last window that found room.
    std::uint32_t windows = 0;
    while (table.routeVideoPacket("s", frame(windows + 1, 1, true, kMiB)) == VideoRouteOutcome::heldFirst) ++windows;
    ASSERT_GT(windows, 30u);
    clock.advance(3s);
    // Window 1 still streams (its frame finds no room, but the window is alive).
    EXPECT_EQ(table.routeVideoPacket("s", frame(1, 2, false, kMiB)), VideoRouteOutcome::dropped);
    // After 3 s of silence the other windows still count as streaming, so nothing is given up for
    // a new one.
    EXPECT_EQ(table.routeVideoPacket("s", frame(500, 1, true, kMiB)), VideoRouteOutcome::dropped);
    clock.advance(2500ms);
    // Windows 2 and up have now been silent for 5.5 s and lose their buffers, which makes room.
    // Window 1 has been silent for only 2.5 s, since its dropped frame counted as a sign of life,
    // and keeps its buffer.
    EXPECT_EQ(table.routeVideoPacket("s", frame(501, 1, true, kMiB)), VideoRouteOutcome::heldFirst);
    EXPECT_TRUE(table.hasEarlyVideo("s", 1));
    EXPECT_FALSE(table.hasEarlyVideo("s", 2));
    EXPECT_FALSE(table.hasEarlyVideo("s", windows));
    // Windows 1 and 501. Window 500 was turned away and never got a buffer.
    EXPECT_EQ(table.snapshot().early.size(), 2u);
}

TEST(ProxyEarlyVideo, ChannelsAndTheNotifierAreCalledWithoutTheTablesLock) {
    ProxyRouteTable table;
    // Each call asks the table from another thread; with the lock held it would not answer.
    int unanswered = 0;
    int asked = 0;
    auto ask = [&] {
        ++asked;
        auto answer = std::async(std::launch::async, [&] { return table.hasChannel("s::app"); });
        // An answer that does not come in time is counted, not asserted, because this runs inside
        // calls made by the table.
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) ++unanswered;
    };
    table.setEarlyVideoNotifier("s", [&](std::uint32_t) { ask(); });
    auto channel = std::make_shared<RecordingChannel>();
    channel->beforeSend = ask;
    table.sendControl(numbered(1), "s::app");
    table.routeVideoPacket("s", frame(9, 1, true));
    table.attachChannel("s::app", channel, 1, 1);
    table.bindWindowRoute("s", 9, "s::app");
    table.forwardVideoPacketFast("s", frame(9, 2));
    table.sendControl(numbered(2), "s::app");
    // One for the notifier at the first early frame, then one for each of four sends: the kept
    // control, the early frame, frame 2 and control 2.
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(unanswered, 0);
}

TEST(ProxyRouteTableSnapshot, ShowsRoutesSeenEarlyPendingAndChannels) {
    ProxyRouteTable table;
    // Window 3 has a route but its proxy is not connected, so its frames and the controls land in
    // pending. Window 4 has no route, so its frames land in early. The live channel has nothing
    // kept and appears among the channels alone.
    table.bindWindowRoute("s", 3, "s::app");
    table.forwardVideoPacketFast("s", frame(3, 10, true));
    table.forwardVideoPacketFast("s", frame(3, 11));
    table.sendControl(ParentToProxyControl{.kind = Kind::syncInitialState}, "s::app");
    table.sendControl(ParentToProxyControl{.kind = Kind::windowTopologyItem}, "s::app");
    table.routeVideoPacket("s", frame(4, 20));
    table.routeVideoPacket("s", frame(4, 21));
    table.attachChannel("s::live", std::make_shared<RecordingChannel>(), 1, 1);
    const auto snapshot = table.snapshot();
    EXPECT_EQ(snapshot.routes, (std::map<std::string, std::string>{{"s::3", "s::app"}}));
    EXPECT_THAT(snapshot.seen, ElementsAre("s::3"));
    EXPECT_EQ(snapshot.early, (std::map<std::string, std::vector<std::uint64_t>>{{"s::4", {20, 21}}}));
    const auto& pending = snapshot.pending.at("s::app");
    EXPECT_THAT(pending.controls, ElementsAre("syncInitialState", "windowTopologyItem"));
    EXPECT_THAT(pending.video.at(3),
                ElementsAre(std::pair<std::uint64_t, std::uint8_t>{10, 1}, std::pair<std::uint64_t, std::uint8_t>{11, 0}));
    EXPECT_THAT(snapshot.channels, ElementsAre("s::live"));
}

TEST(ProxyChannels, StopClosesEveryChannelAndForgetsEverything) {
    ProxyRouteTable table;
    auto a = std::make_shared<RecordingChannel>();
    auto b = std::make_shared<RecordingChannel>();
    table.attachChannel("s::a", a, 1, 1);
    table.attachChannel("s::b", b, 1, 1);
    // Together with the two channels, these three calls put something in each place that stop()
    // must empty: a route, an early frame and a pending control.
    table.bindWindowRoute("s", 1, "s::a");
    table.routeVideoPacket("s", frame(2, 1));
    table.sendControl(numbered(1), "s::c");
    table.stop();
    EXPECT_TRUE(a->closed());
    EXPECT_TRUE(b->closed());
    const auto snapshot = table.snapshot();
    EXPECT_TRUE(snapshot.routes.empty() && snapshot.early.empty() && snapshot.pending.empty() &&
                snapshot.channels.empty());
    // Window 1 had a route before the stop; false shows that it is really gone and that the frame
    // is not kept for a later proxy.
    EXPECT_FALSE(table.forwardVideoPacketFast("s", frame(1, 2)));
}

}  // namespace
}  // namespace quorvi::app
