// The streamer's decisions over a scripted sound server: what it taps, when, and what it drops.
#include "app/platform/fake/FakeAudioCapture.hpp"
#include "app/platform/fake/FakeProcessTable.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/sidechannels/audio/HostAudioStreamer.hpp"
#include "app/sidechannels/audio/LibavAacEncoder.hpp"
#include "tests/app/audio/AudioTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>

namespace quorvi::app {
namespace {

using platform::FakeAudioCapture;
using platform::PlaybackInput;
using Calls = std::vector<std::string>;

// The process id the streamer is told is its own. It differs from every other pid in these tests,
// so a stream with this pid can only stand for the streamer's own playback and must never turn up
// in a move.
constexpr std::int32_t kSelf = 4242;

// Passes each call on to the real libav factory and counts it, so a test can tell whether an
// encoder was made at all. The count is atomic, so the test can read it while a create runs on
// another thread.
struct CountingEncoders final : AacEncoderFactory {
    LibavAacEncoderFactory real;
    std::atomic<int> made = 0;
    std::unique_ptr<AacEncoder> create(std::int64_t rate, std::string& error) override {
        ++made;
        return real.create(rate, error);
    }
};

// Ties a streamer to fakes that keep a log of calls such as "list", "openTap(hear=0)" and
// "move(2,3)", which the tests compare in full and in order. The streamer is declared last and so
// destroyed first, while the mutex, the condition variable and the packets its callback uses are
// still there. Keep it last when adding members.
struct StreamerRig {
    FakeAudioCapture capture;
    platform::FakeWindowServer windows;
    platform::FakeProcessTable processes;
    CountingEncoders encoders;
    test::ManualClock clock;
    test::LogRecorder log;
    std::mutex mutex;
    std::condition_variable packetArrived;
    std::vector<EncodedAudioPacket> packets;
    HostAudioStreamer streamer{{.capture = capture, .windows = windows, .processes = processes, .encoders = encoders,
                                .clock = clock, .log = log.sink(), .selfPid = kSelf}};
    // The callback is set before a test can give a scope, so no packet arrives without a receiver.
    // It holds the rig's address, so a rig has to stay where it was built.
    StreamerRig() {
        streamer.setOnEncodedAudio([this](EncodedAudioPacket p) {
            std::lock_guard lock(mutex);
            packets.push_back(std::move(p));
            packetArrived.notify_all();
        });
    }
    // Compares whole strings, so "move(2)" does not match "move(2,3)". With times = 2 it waits for
    // a repeated call, which is how tests know that a second reconcile has begun.
    bool waitCall(const std::string& call, std::size_t times = 1) {
        return capture.waitFor([&](const Calls& c) { return std::size_t(std::ranges::count(c, call)) >= times; });
    }
    // Stops; everything handed to the streamer before has run.
    void stopAndSettle() { streamer.stopSynchronously(); }
    // The predicate is checked under the lock before the first sleep, so packets that came earlier
    // count too. False means that 20 seconds passed without enough of them.
    bool waitPackets(std::size_t count) {
        std::unique_lock lock(mutex);
        return packetArrived.wait_for(lock, std::chrono::seconds(20), [&] { return packets.size() >= count; });
    }
    std::size_t packetCount() {
        std::lock_guard lock(mutex);
        return packets.size();
    }
};

platform::WindowInfo window(std::int32_t pid, std::string appId) {
    platform::WindowInfo w;
    w.pid = pid;
    w.appId = std::move(appId);
    return w;
}

// Gives both channels the same 440 Hz samples as raw float bytes: 480 frames become 960 floats, or
// 3840 bytes. Passing the number of frames already sent as the offset lets consecutive blocks join
// into one unbroken tone.
platform::RecordedAudio toneAudio(std::size_t frames, std::size_t offset) {
    const auto samples = test::sine(440, 48000, frames, 0.5, offset);
    std::vector<float> interleaved;
    for (float s : samples) interleaved.insert(interleaved.end(), {s, s});
    platform::RecordedAudio audio;
    audio.bytes.resize(interleaved.size() * 4);
    std::memcpy(audio.bytes.data(), interleaved.data(), audio.bytes.size());
    return audio;
}

// Preferences alone must start nothing, whichever value the second one has. The synchronous stop
// comes before the checks because an empty call log proves something only once the queued updates
// have run.
TEST(HostAudioStreamerScope, EnabledWithoutAScopeStartsNothingAndMakesNoEncoder) {
    StreamerRig rig;
    rig.streamer.updatePreferences(true, false);
    rig.streamer.updatePreferences(true, true);
    rig.streamer.stopSynchronously();
    EXPECT_TRUE(rig.capture.calls().empty());
    EXPECT_EQ(rig.encoders.made, 0);
}

// Stream 1 is left out by its pid alone. Stream 3, with pid 0 and no application id, cannot be
// tied to a process and is still tapped, because the full desktop excludes only what is known to
// be our own.
TEST(HostAudioStreamerScope, TheFullDesktopTapsEveryStreamButOurOwn) {
    StreamerRig rig;
    rig.capture.setInputs({{.index = 1, .pid = kSelf, .applicationId = "quorvi"},
                           {.index = 2, .pid = 77, .applicationId = "tone"},
                           {.index = 3, .pid = 0, .applicationId = ""}},
                          false);
    rig.streamer.updateScope(true, {});
    ASSERT_TRUE(rig.waitCall("move(2,3)"));
    EXPECT_EQ(rig.capture.calls(), (Calls{"list", "openTap(hear=0)", "move(2,3)"}));
    EXPECT_EQ(rig.encoders.made, 1);
    // A new stream is moved in as it appears.
    rig.capture.setInputs({{.index = 1, .pid = kSelf, .applicationId = ""},
                           {.index = 2, .pid = 77, .applicationId = ""},
                           {.index = 3, .pid = 0, .applicationId = ""},
                           {.index = 9, .pid = 78, .applicationId = ""}},
                          true);
    // Only 9 is in this move: streams 2 and 3 are already in the tap and are not moved a second
    // time.
    ASSERT_TRUE(rig.waitCall("move(9)"));
    rig.streamer.stopSynchronously();
    EXPECT_EQ(rig.capture.calls().back(), "close");
}

// The second preference is false here and the tap opens with hear=1, where the default gave
// hear=0. It is set before the scope so that the first openTap already carries it.
TEST(HostAudioStreamerScope, HostMutingOffLoopsTheTapBackToTheHost) {
    StreamerRig rig;
    rig.streamer.updatePreferences(true, false);
    rig.streamer.updateScope(true, {});
    ASSERT_TRUE(rig.waitCall("openTap(hear=1)"));
}

// The scope "tone-a" finds window pid 100. Stream 5 belongs to process 200, a child of 100, and
// matches although its own id is "other". Stream 6 has no pid but matches by its id
// "tone-a.helper". Stream 7 belongs to tone-b. Stream 8 would match by both window and id, yet it
// is our own. That leaves move(5,6).
TEST(HostAudioStreamerScope, AppsTapTheirWindowsProcessesTheirDescendantsAndTheirApplicationIds) {
    StreamerRig rig;
    rig.windows.setWindows({window(100, "tone-a"), window(300, "tone-b"), window(kSelf, "tone-a")});
    rig.processes.setEntries({{.pid = 100, .parent = 1, .name = "a", .startTicks = 0, .uid = {}, .executable = {}},
                              {.pid = 200, .parent = 100, .name = "a-child", .startTicks = 0, .uid = {}, .executable = {}},
                              {.pid = 300, .parent = 1, .name = "b", .startTicks = 0, .uid = {}, .executable = {}}});
    rig.capture.setInputs({{.index = 5, .pid = 200, .applicationId = "other"},
                           {.index = 6, .pid = 0, .applicationId = "tone-a.helper"},
                           {.index = 7, .pid = 300, .applicationId = "tone-b"},
                           {.index = 8, .pid = kSelf, .applicationId = "tone-a"}},
                          false);
    rig.streamer.updateScope(false, {"tone-a"});
    ASSERT_TRUE(rig.waitCall("move(5,6)"));
    // The same scope and the same streams again: nothing moves.
    rig.streamer.updateScope(false, {"tone-a"});
    // The second list shows that the repeated scope was really looked at. Without this wait, the
    // missing second move could just mean that the update had not run yet.
    ASSERT_TRUE(rig.waitCall("list", 2));
    rig.stopAndSettle();
    EXPECT_EQ(rig.capture.calls(), (Calls{"list", "openTap(hear=0)", "move(5,6)", "list", "close"}));
}

TEST(HostAudioStreamerScope, NoMatchingStreamArmsTheListenerUntilOneAppears) {
    StreamerRig rig;
    rig.windows.setWindows({window(100, "tone-a")});
    rig.processes.setEntries({{.pid = 100, .parent = 1, .name = "a", .startTicks = 0, .uid = {}, .executable = {}}});
    rig.capture.setInputs({{.index = 7, .pid = 300, .applicationId = "tone-b"}}, false);
    rig.streamer.updateScope(false, {"tone-a", "b.app"});
    // No capture call marks the end of this path, so the test waits for the log line instead. It
    // prints the ids sorted: "b.app" comes first although "tone-a" was given first.
    ASSERT_TRUE(rig.log.waitFor(QuorviLogLevel::debug, R"(armed audio tap listener for bundles=["b.app", "tone-a"])"));
    EXPECT_EQ(rig.capture.calls(), Calls{"list"});
    rig.capture.setInputs({{.index = 7, .pid = 300, .applicationId = "tone-b"}, {.index = 8, .pid = 100, .applicationId = ""}},
                          true);
    ASSERT_TRUE(rig.waitCall("move(8)"));
    // The tap is opened only once there is something to put in it. Stream 8 has no application id
    // and matches through pid 100, the window's process.
    EXPECT_EQ(rig.capture.calls(), (Calls{"list", "list", "openTap(hear=0)", "move(8)"}));
}

// Two reconciles are started while their list answers are held back. The first answer then belongs
// to an outdated generation. If it were used, an openTap(hear=0) would show up before the one with
// hear=1.
TEST(HostAudioStreamerGenerations, ACompletionOlderThanAReconcileOrAStopIsDropped) {
    StreamerRig rig;
    rig.capture.setInputs({{.index = 2, .pid = 77, .applicationId = ""}}, false);
    rig.capture.holdCompletions(true);
    rig.streamer.updateScope(true, {});
    rig.streamer.updatePreferences(true, false);
    ASSERT_TRUE(rig.waitCall("list", 2));
    // Holding ends before the release, so that completions of the calls that follow are not held
    // as well.
    rig.capture.holdCompletions(false);
    rig.capture.release();
    ASSERT_TRUE(rig.waitCall("move(2)"));
    rig.stopAndSettle();
    EXPECT_EQ(rig.capture.calls(), (Calls{"list", "list", "openTap(hear=1)", "move(2)", "close"}));

    // Held past a stop: the tap is never opened.
    StreamerRig stopped;
    stopped.capture.setInputs({{.index = 2, .pid = 77, .applicationId = ""}}, false);
    stopped.capture.holdCompletions(true);
    stopped.streamer.updateScope(true, {});
    ASSERT_TRUE(stopped.waitCall("list"));
    stopped.streamer.stop();
    // The order matters: the stop has to be processed before the old completion is let go, and the
    // second settling gives that completion its chance to run before the log is read. No "close"
    // is expected, since no tap was opened.
    stopped.stopAndSettle();
    stopped.capture.release();
    stopped.stopAndSettle();
    EXPECT_EQ(stopped.capture.calls(), Calls{"list"});
}

// When the tap is refused, the desktop falls back to one monitor recording, and an app scope to
// one recording for each matching stream. A later change of streams neither tries the tap again
// nor warns again.
TEST(HostAudioStreamerFallback, ARefusedTapRecordsMonitorsWithOneWarning) {
    StreamerRig desktop;
    desktop.capture.refuseTap(true);
    desktop.capture.setInputs({{.index = 2, .pid = 77, .applicationId = ""}}, false);
    desktop.streamer.updateScope(true, {});
    ASSERT_TRUE(desktop.waitCall("monitor"));
    desktop.capture.setInputs({{.index = 2, .pid = 77, .applicationId = ""}, {.index = 3, .pid = 78, .applicationId = ""}},
                              true);
    // Stream 3 brings a new list but no new recording, as the monitor already carries whatever
    // plays on the sink.
    ASSERT_TRUE(desktop.waitCall("list", 2));
    desktop.stopAndSettle();
    EXPECT_EQ(desktop.capture.calls(), (Calls{"list", "openTap(hear=0)", "monitor", "list", "close"}));
    EXPECT_EQ(desktop.log.count(QuorviLogLevel::warn), 1);

    StreamerRig apps;
    apps.capture.refuseTap(true);
    apps.capture.setInputs({{.index = 4, .pid = 0, .applicationId = "tone-a"}}, false);
    apps.streamer.updateScope(false, {"tone-a"});
    ASSERT_TRUE(apps.waitCall("record(4)"));
    apps.capture.setInputs({{.index = 4, .pid = 0, .applicationId = "tone-a"}, {.index = 5, .pid = 0, .applicationId = "tone-a"}},
                           true);
    ASSERT_TRUE(apps.waitCall("record(5)"));
    EXPECT_EQ(apps.log.count(QuorviLogLevel::warn), 1);
}

// The first list fails and leaves no tap behind. The preference change causes the next reconcile,
// which lists again and goes through, with hear=1 from that same change.
TEST(HostAudioStreamerFallback, ALostServerIsTriedAgainAtTheNextReconcile) {
    StreamerRig rig;
    rig.capture.loseServer(true);
    rig.capture.setInputs({{.index = 2, .pid = 77, .applicationId = ""}}, false);
    rig.streamer.updateScope(true, {});
    ASSERT_TRUE(rig.waitCall("list"));
    rig.capture.loseServer(false);
    rig.streamer.updatePreferences(true, false);
    ASSERT_TRUE(rig.waitCall("move(2)"));
    EXPECT_EQ(rig.capture.calls(), (Calls{"list", "list", "openTap(hear=1)", "move(2)"}));
}

TEST(HostAudioStreamerAudio, RecordedSoundBecomesPacketsUntilTheStop) {
    StreamerRig rig;
    rig.capture.setInputs({{.index = 2, .pid = 77, .applicationId = ""}}, false);
    rig.streamer.setNetworkTier(StreamNetworkTier::wan_relay);
    rig.streamer.updateScope(true, {});
    ASSERT_TRUE(rig.waitCall("move(2)"));
    for (std::size_t i = 0; i < 10; ++i) rig.capture.deliver(toneAudio(480, i * 480));
    // Ten blocks of 480 make 4800 samples, enough for four AAC frames of 1024 with 704 left over.
    // Waiting for three leaves one frame of slack for whatever the encoder holds back.
    ASSERT_TRUE(rig.waitPackets(3));
    rig.streamer.stopSynchronously();
    // The count is taken after the synchronous stop, when no packet may follow. The ten blocks
    // delivered next must leave it unchanged.
    const std::size_t atStop = rig.packetCount();
    for (std::size_t i = 0; i < 10; ++i) rig.capture.deliver(toneAudio(480, i * 480));
    rig.stopAndSettle();
    EXPECT_EQ(rig.packetCount(), atStop);
    // Taken only after the last packetCount, which locks the same non-recursive mutex.
    std::lock_guard lock(rig.mutex);
    EXPECT_EQ(rig.packets[0].codec, 3);
    EXPECT_EQ(rig.packets[0].sampleRate, 48000U);
}

}  // namespace
}  // namespace quorvi::app
