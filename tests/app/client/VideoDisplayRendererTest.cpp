// The display renderer on a manual clock with a recording surface: the GOP cache and its replay,
// keyframe requests, the jitter schedule, failed-surface recovery and the bounded queue.
#include "app/client/video/VideoDisplayRenderer.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/client/RecordingSurface.hpp"
#include "tests/app/client/VideoStreams.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace quorvi::app::video {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Feeds packets to a renderer one at a time and compares what reaches the recording surface with
// exact times. The manual clock moves when a test advances it, so presentation offsets and the
// spacing of keyframe requests are exact numbers. The fixture's helpers wait for the render queue
// after handing it work, which lets a test read the surface and the request count right after a
// call. Tests that need a fresh request limit or cache for each case build their own clock,
// renderer and surface instead.
class FixedWallClock final : public WallClock {
public:
    // 978307200 is the number of seconds from the start of 1970 to the start of 2001, so a time
    // counted from 2001 reads exactly 1000 in the telemetry test.
    WallTime now() const override { return WallTime{} + std::chrono::seconds(978307200 + 1000); }
};

class RendererTest : public ::testing::Test {
protected:
    RendererTest() {
        // A monotonic clock may start near 0: the first request must not wait for 0.35 s to pass.
        renderer.setOnRequestKeyframe([this] { ++requests; });
        // The callback and the test body may be on different threads, so both sides take
        // telemetryMutex.
        renderer.setOnTelemetryUpdated([this](const VideoStreamTelemetry& t) {
            std::lock_guard lock(telemetryMutex);
            telemetry.push_back(t);
        });
    }

    double now() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }
    // Returns once the packet has been handled, so two sends in a row cannot pile up in the queue.
    // The test of the stalled queue calls enqueue directly, because this wait would not end while
    // the surface is held.
    void send(EncodedVideoPacket packet) {
        renderer.enqueue(std::make_shared<const EncodedVideoPacket>(std::move(packet)));
        renderer.waitUntilIdle();
    }
    void configure() {
        renderer.configure(surface);
        renderer.waitUntilIdle();
    }
    // Presentation offsets from now, in whole milliseconds.
    std::vector<long> offsetsMs() const {
        std::vector<long> out;
        // Measured against the clock as it stands at the call: a sample scheduled 30 ms ahead
        // reads as -70 once the clock has advanced by 100 ms. Rounding removes the floating-point
        // error of times kept in seconds.
        for (const auto& e : surface->samples()) out.push_back(std::lround((e.presentationTime - now()) * 1000));
        return out;
    }

    ManualTimers clock;
    FixedWallClock wall;
    // Declared after clock and wall, which its initializer uses; members are constructed in the
    // order of declaration.
    VideoDisplayRenderer renderer{clock, wall};
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
    std::atomic<int> requests{0};
    std::mutex telemetryMutex;
    std::vector<VideoStreamTelemetry> telemetry;
};

TEST_F(RendererTest, ReplaysTheCachedGopAtOnceWhenConfigured) {
    send(keyframePacket());
    for (int i = 0; i < 4; ++i) send(picturePacket());
    EXPECT_TRUE(surface->events().empty());
    configure();
    // The lead is 38 ms and 52 % of it is 19.76. From 2 and 16, both below that, the step is 14
    // ms, giving 16 and 30. From 30 the step is 9 ms, and 39 is capped at 38; the last picture
    // meets the same cap.
    EXPECT_EQ(offsetsMs(), (std::vector<long>{2, 16, 30, 38, 38}));
    const auto samples = surface->samples();
    ASSERT_EQ(samples.size(), 5U);
    EXPECT_TRUE(samples[0].displayImmediately);
    EXPECT_TRUE(samples[0].keyframe);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_FALSE(samples[i].displayImmediately) << i;
        EXPECT_FALSE(samples[i].keyframe) << i;
    }
    EXPECT_EQ(requests, 0);
}

// The clock stands still in this test, so everything that could ask for a keyframe falls within
// one 0.35 s interval and counts once.
TEST_F(RendererTest, PicturesBeforeAnyKeyframeAreNotCachedAndCauseOneRequest) {
    send(picturePacket());
    send(picturePacket());
    configure();
    EXPECT_TRUE(surface->samples().empty());
    EXPECT_EQ(requests, 1);
    configure();
    EXPECT_EQ(requests, 1) << "a second configure starts nothing";
}

TEST_F(RendererTest, TheGopCacheHoldsTheKeyframeAndTwentyThreePackets) {
    struct Case {
        int picturesAfterKeyframe;
        std::size_t replayed;
        int requests;
    };
    // The keyframe takes one of 24 places: with 23 pictures all is kept, with 24 the last one is
    // left out, with 40 the last 17 are. The start of the GOP is what stays, since later pictures
    // build on it.
    for (const Case c : {Case{23, 24, 0}, Case{24, 24, 1}, Case{40, 24, 1}}) {
        ManualTimers caseClock;
        VideoDisplayRenderer r(caseClock, wall);
        std::atomic<int> caseRequests{0};
        r.setOnRequestKeyframe([&] { ++caseRequests; });
        auto s = std::make_shared<RecordingSurface>();
        r.enqueue(std::make_shared<const EncodedVideoPacket>(keyframePacket()));
        for (int i = 0; i < c.picturesAfterKeyframe; ++i) {
            r.enqueue(std::make_shared<const EncodedVideoPacket>(picturePacket()));
        }
        // The largest case has queued 41 packets by now without waiting, which is still below the
        // bound of 60, so a missing sample is due to the cache and not to the queue.
        r.configure(s);
        r.waitUntilIdle();
        EXPECT_EQ(s->samples().size(), c.replayed) << c.picturesAfterKeyframe;
        // Past the cache the replay cannot give the decoder every reference: a fresh keyframe.
        EXPECT_EQ(caseRequests, c.requests) << c.picturesAfterKeyframe;
    }
}

// The cache bound limits the replay for a surface that comes late. Here the surface is already
// configured, so the keyframe and all 24 pictures, 25 samples, pass straight through.
TEST_F(RendererTest, PacketsPastTheCacheAreStillShown) {
    configure();
    send(keyframePacket());
    for (int i = 0; i < 24; ++i) send(picturePacket());
    EXPECT_EQ(surface->samples().size(), 25U);
    EXPECT_EQ(requests, 0);
}

TEST_F(RendererTest, RequestsWithoutADescriptionAtMostEveryThreeHundredFiftyMs) {
    struct Case {
        Duration spacing;
        int requests;
    };
    // The first request goes out at time 0. A picture 200 ms later is still inside the 350 ms
    // interval and adds nothing; one 400 ms later is past it and asks again.
    for (const Case c : {Case{200ms, 1}, Case{400ms, 2}}) {
        ManualTimers caseClock;
        VideoDisplayRenderer r(caseClock, wall);
        std::atomic<int> caseRequests{0};
        r.setOnRequestKeyframe([&] { ++caseRequests; });
        auto s = std::make_shared<RecordingSurface>();
        r.configure(s);
        r.enqueue(std::make_shared<const EncodedVideoPacket>(picturePacket()));
        r.waitUntilIdle();
        caseClock.advance(c.spacing);
        r.enqueue(std::make_shared<const EncodedVideoPacket>(picturePacket()));
        r.waitUntilIdle();
        EXPECT_EQ(caseRequests, c.requests);
        EXPECT_TRUE(s->samples().empty());
    }
}

// The last picture is scheduled 30 ms ahead, past 19.76 ms (52 % of the 38 ms lead). A keyframe
// needs none of the pictures before it, so the backlog can be thrown away and the schedule starts
// over at 2 ms.
TEST_F(RendererTest, AKeyframeFindingTooMuchQueuedFlushesAndShowsAtOnce) {
    configure();
    send(keyframePacket());
    send(picturePacket());
    send(picturePacket());
    ASSERT_EQ(offsetsMs(), (std::vector<long>{2, 16, 30}));
    // Leaves the flush and the new keyframe as the two events to check.
    surface->clearEvents();
    send(keyframePacket());
    const auto events = surface->events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_TRUE(events[0].flush) << "the backlog goes first";
    EXPECT_EQ(std::lround((events[1].presentationTime - now()) * 1000), 2);
    EXPECT_FALSE(events[1].displayImmediately);
}

// Same backlog as in the keyframe test, but a picture may refer to those still queued, so nothing
// is flushed and the schedule moves on by the smaller step.
TEST_F(RendererTest, APictureFindingTooMuchQueuedStepsNineMsWithinTheLead) {
    configure();
    send(keyframePacket());
    send(picturePacket());
    send(picturePacket());
    surface->clearEvents();
    send(picturePacket());
    const auto events = surface->events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_FALSE(events[0].flush);
    // min(previous + 9 ms, now + 38 ms) = min(39, 38).
    EXPECT_EQ(std::lround((events[0].presentationTime - now()) * 1000), 38);
    // Once the clock passes the schedule, the next sample is at now + 2 ms, not marked.
    clock.advance(100ms);
    surface->clearEvents();
    send(picturePacket());
    ASSERT_EQ(offsetsMs(), (std::vector<long>{2}));
    EXPECT_FALSE(surface->samples()[0].displayImmediately);
}

TEST_F(RendererTest, AFailedSurfaceDropsPicturesUntilAKeyframe) {
    configure();
    send(keyframePacket());
    send(picturePacket());
    surface->setStatus(VideoSurface::Status::failed);
    surface->clearEvents();
    send(picturePacket());
    // RecordingSurface::flush sets the status back to ok, so the failure is scripted again before
    // each packet that has to meet it.
    surface->setStatus(VideoSurface::Status::failed);
    send(picturePacket());
    EXPECT_TRUE(surface->samples().empty()) << "pictures are dropped";
    EXPECT_EQ(requests, 1) << "one request within 0.35 s";
    surface->setStatus(VideoSurface::Status::failed);
    // Removes the events left by the dropped pictures, so the flush seen next belongs to the
    // keyframe.
    surface->clearEvents();
    send(keyframePacket());
    const auto events = surface->events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_TRUE(events[0].flush);
    EXPECT_TRUE(events[1].keyframe);
    EXPECT_TRUE(events[1].displayImmediately) << "the schedule was restarted";
    EXPECT_EQ(std::lround((events[1].presentationTime - now()) * 1000), 2);
}

TEST_F(RendererTest, FlushAndRequestKeyframeAlwaysRequests) {
    configure();
    send(keyframePacket());
    renderer.flushAndRequestKeyframe();
    renderer.waitUntilIdle();
    // 100 ms is well inside the 0.35 s limit, so the second request shows that a forced one is not
    // held back by it.
    clock.advance(100ms);
    renderer.flushAndRequestKeyframe();
    renderer.waitUntilIdle();
    EXPECT_EQ(requests, 2);
    // The description stays: pictures are still shown, the first at once.
    surface->clearEvents();
    send(picturePacket());
    send(picturePacket());
    const auto samples = surface->samples();
    ASSERT_EQ(samples.size(), 2U);
    EXPECT_TRUE(samples[0].displayImmediately);
    // The rate limit restarted with the forced request: no description is missing, nothing more.
    EXPECT_EQ(requests, 2);
}

// Packets arrive before a surface is there, and the flush takes the cached keyframe away.
// Replaying the later pictures alone would hand the decoder pictures without their reference.
TEST_F(RendererTest, PicturesAfterAFlushAreNotCached) {
    send(keyframePacket());
    renderer.flushAndRequestKeyframe();
    send(picturePacket());
    send(picturePacket());
    configure();
    EXPECT_TRUE(surface->samples().empty()) << "the cache was emptied and pictures without a keyframe are not kept";
}

TEST_F(RendererTest, WanModeWidensTheLeadFromTheNextSample) {
    configure();
    send(keyframePacket());
    // Set after the keyframe has been placed at 2 ms, so the wider lead shows in the pictures
    // alone. With the 38 ms lead the fourth sample would already be at 38 instead of 44.
    renderer.setWanJitterMode(true);
    for (int i = 0; i < 6; ++i) send(picturePacket());
    // 2, then 14 ms steps until 52 % of 75 ms (39 ms), then 9 ms steps capped at 75.
    EXPECT_EQ(offsetsMs(), (std::vector<long>{2, 16, 30, 44, 53, 62, 71}));
}

TEST_F(RendererTest, UnchangedParameterSetsKeepTheDescription) {
    configure();
    send(keyframePacket());
    // The second keyframe finds just 2 ms queued, below the flush threshold, and carries the same
    // parameter sets.
    send(keyframePacket());
    auto samples = surface->samples();
    ASSERT_EQ(samples.size(), 2U);
    EXPECT_EQ(samples[0].description, samples[1].description) << "not rebuilt";
    EXPECT_EQ(samples[0].description->width, 320);

    // A changed SPS (another stream's) builds a new one.
    const ParameterSets other = parameterSetsOf("h264-642x402.h264", codecH264);
    EncodedVideoPacket changed = keyframePacket();
    // Parameter sets of a 642 x 402 stream followed by a slice, so this packet brings its own
    // description. The slice need not decode, as the recording surface stores sizes and flags
    // without decoding.
    changed.data = annexB({other.sps, other.pps, {0x65, 0x88, 0x84, 0x21}});
    send(changed);
    samples = surface->samples();
    ASSERT_EQ(samples.size(), 3U);
    EXPECT_NE(samples[2].description, samples[1].description);
    EXPECT_EQ(samples[2].description->width, 642);
    EXPECT_EQ(samples[2].description->height, 402);

    // HEVC, then H.264 again with a full set: rebuilt as H.264 without a VPS.
    const ParameterSets hevc = parameterSetsOf("hevc-open-gop.h265", codecHEVC);
    EncodedVideoPacket hevcPacket = keyframePacket();
    // The codec number must change along with the data, because it decides how the units are
    // parsed.
    hevcPacket.codec = codecHEVC;
    hevcPacket.data = annexB({hevc.vps, hevc.sps, hevc.pps, {0x26, 0x01, 0xAF, 0x10}});
    send(hevcPacket);
    send(keyframePacket());
    samples = surface->samples();
    ASSERT_EQ(samples.size(), 5U);
    EXPECT_EQ(samples[3].description->codec, codecHEVC);
    EXPECT_FALSE(samples[3].description->vps.empty());
    EXPECT_EQ(samples[4].description->codec, codecH264);
    // Shows that the VPS of the HEVC stream did not carry over into the H.264 description.
    EXPECT_TRUE(samples[4].description->vps.empty());
}

TEST_F(RendererTest, SamplesAreTheLengthPrefixedSlices) {
    configure();
    send(keyframePacket());
    const auto samples = surface->samples();
    ASSERT_EQ(samples.size(), 1U);
    // The slice's 5 bytes and the 4-byte length make 9. The parameter sets are left out of the
    // sample because the description carries them.
    EXPECT_EQ(samples[0].bytes, 5U + 4U) << "the IDR slice alone, with its 4-byte length";
}

TEST_F(RendererTest, ReportsStatisticsOfShownPackets) {
    configure();
    // The packet's 640 is twice the logical width of 320. The stream itself is 320 wide, so the
    // scale ratio is 320 / 320 = 1.
    send(keyframePacket(1, 640, 480));
    // Twenty steps of 33 ms make 660 ms of stream, enough for at least one report; the even
    // spacing makes 33 the largest gap.
    for (int i = 0; i < 20; ++i) {
        clock.advance(33ms);
        send(picturePacket(1, 640, 480));
    }
    std::lock_guard lock(telemetryMutex);
    ASSERT_FALSE(telemetry.empty());
    EXPECT_EQ(telemetry[0].encodedWidth, 320);
    EXPECT_EQ(telemetry[0].logicalWidth, 320);
    EXPECT_DOUBLE_EQ(telemetry[0].scaleRatio, 1.0);
    EXPECT_DOUBLE_EQ(telemetry[0].updatedAt, 1000.0) << "seconds since 2001";
    EXPECT_EQ(telemetry[0].maxGapMs, 33);
}

TEST_F(RendererTest, AStalledQueueHoldsAtMostSixtyPacketsAndAsksForAKeyframe) {
    configure();
    surface->hold();
    renderer.enqueue(std::make_shared<const EncodedVideoPacket>(keyframePacket()));
    // Once the keyframe is inside the held enqueue it no longer counts as waiting. Without this
    // wait it could still occupy one of the 60 places and the counts below would vary.
    ASSERT_TRUE(surface->waitForEntered(1)) << "waited for the render queue to reach the held surface";
    std::size_t mostWaiting = 0;
    for (int i = 0; i < 1000; ++i) {
        renderer.enqueue(std::make_shared<const EncodedVideoPacket>(picturePacket()));
        mostWaiting = std::max(mostWaiting, renderer.waitingPacketCount());
    }
    EXPECT_LE(mostWaiting, VideoDisplayRenderer::maxWaitingPackets);
    // Of the 1000 pictures 60 wait and 940 are dropped.
    EXPECT_EQ(renderer.waitingPacketCount(), VideoDisplayRenderer::maxWaitingPackets);
    // The release must come before waitUntilIdle, which cannot return while the render queue is
    // stuck in the held surface.
    surface->release();
    renderer.waitUntilIdle();
    EXPECT_EQ(requests, 1);
    // The keyframe that was held inside the surface plus the 60 that waited, 61 in all.
    EXPECT_EQ(surface->samples().size(), 1U + VideoDisplayRenderer::maxWaitingPackets);
    // Pictures stay dropped until a keyframe arrives; from it on packets flow again.
    surface->clearEvents();
    // The queue has room again, yet this picture is dropped too: pictures it may refer to were
    // lost, so showing resumes with the next keyframe.
    send(picturePacket());
    EXPECT_TRUE(surface->samples().empty());
    send(keyframePacket());
    send(picturePacket());
    EXPECT_EQ(surface->samples().size(), 2U);
    EXPECT_EQ(renderer.waitingPacketCount(), 0U);
}

}  // namespace
}  // namespace quorvi::app::video
