// What a host's stream may make a client hold: refused descriptions ask for nothing, one budget
// across windows that a window gives back when it goes, the packets kept for a late start within
// one budget too, at most two pictures in flight to the main thread, and window sizes clamped to
// the screens.
#include "app/client/video/AdvertisedSize.hpp"
#include "app/client/video/PictureInbox.hpp"
#include "app/client/video/VideoDisplayRenderer.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/client/RecordingSurface.hpp"
#include "tests/app/client/VideoStreams.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace quorvi::app::video {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A window's renderer with a recording surface, counting its keyframe requests.
struct Window {
    Window(ManualTimers& clock, VideoMemoryBudget& budget) : renderer(clock, WallClock::system(), false, {}, budget) {
        renderer.setOnRequestKeyframe([this] { ++requests; });
        renderer.configure(surface);
    }
    void send(EncodedVideoPacket packet) {
        renderer.enqueue(std::make_shared<const EncodedVideoPacket>(std::move(packet)));
        renderer.waitUntilIdle();
    }

    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
    std::atomic<int> requests{0};
    VideoDisplayRenderer renderer;
};

struct CountedWarnings {
    explicit CountedWarnings(VideoMemoryBudget& budget) {
        budget.setOnWarning([this](const std::string& text) {
            std::lock_guard lock(mutex);
            texts.push_back(text);
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return texts.size();
    }
    std::mutex mutex;
    std::vector<std::string> texts;
};

TEST(RefusedStream, ShowsNothingAsksForNoKeyframeAndWarnsOnce) {
    ManualTimers clock;
    VideoMemoryBudget budget;
    CountedWarnings warnings(budget);
    Window window(clock, budget);
    // A stream within the bounds first: its pictures go with the refusal that follows.
    window.send(keyframePacket());
    ASSERT_EQ(window.surface->samples().size(), 1U);
    window.surface->clearEvents();
    struct Case {
        const char* what;
        ByteString sps;
    };
    const Case cases[] = {
        {"8192 x 8192", baselineSps(512, 512, 62)},
        {"4112 x 16", baselineSps(257, 1, 51)},
        {"16 references at 1080p, level 4", baselineSps(120, 68, 40, 16)},
    };
    // The first refusal flushes the surface: the decoder's pictures of the stream before go.
    window.send(keyframePacketWith(cases[0].sps));
    const auto events = window.surface->events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(events[0].flush);
    std::size_t expectedWarnings = 0;
    for (const Case& c : cases) {
        // Keyframes with the refused sets again and again, pictures between them, and the
        // watchdog's flush: nothing reaches the surface, nobody is asked for a keyframe.
        for (int round = 0; round < 3; ++round) {
            window.send(keyframePacketWith(c.sps));
            for (int i = 0; i < 5; ++i) {
                clock.advance(400ms);
                window.send(picturePacket());
            }
        }
        window.renderer.flushAndRequestKeyframe();
        window.renderer.waitUntilIdle();
        EXPECT_TRUE(window.surface->samples().empty()) << c.what;
        EXPECT_EQ(window.requests, 0) << c.what;
        EXPECT_EQ(warnings.count(), ++expectedWarnings) << c.what << ": one warning for the same sets";
    }
    EXPECT_EQ(budget.reservedBytes(), 0U);
    // A stream within the bounds plays again.
    window.send(keyframePacket());
    window.send(picturePacket());
    EXPECT_EQ(window.surface->samples().size(), 2U);
    EXPECT_GT(budget.reservedBytes(), 0U);
    EXPECT_EQ(warnings.count(), expectedWarnings);
}

TEST(RefusedStream, HevcWithMorePicturesThanItsLevelHoldsAsksForNothing) {
    ManualTimers clock;
    VideoMemoryBudget budget;
    CountedWarnings warnings(budget);
    Window window(clock, budget);
    ParameterSets sets = parameterSetsOf("hevc-642x402.h265", codecHEVC);
    const ByteString within = sets.sps;
    // Level 2.1's pictures are smaller than 648 x 408: it holds none of them.
    sets.sps = withHevcLevel(within, 63);
    for (int i = 0; i < 4; ++i) {
        window.send(hevcKeyframePacket(sets));
        clock.advance(400ms);
    }
    window.renderer.flushAndRequestKeyframe();
    window.renderer.waitUntilIdle();
    EXPECT_TRUE(window.surface->samples().empty());
    EXPECT_EQ(window.requests, 0);
    EXPECT_EQ(warnings.count(), 1U);
    sets.sps = within;
    window.send(hevcKeyframePacket(sets));
    EXPECT_EQ(window.surface->samples().size(), 1U);
}

TEST(VideoMemoryBudget, SharedByTheWindowsAndGivenBackWhenOneGoes) {
    ManualTimers clock;
    // Room for two windows of the small stream.
    const std::uint64_t oneWindow = makeH264FormatDescription(parameterSetsOf("h264-aud-slices.h264", codecH264).sps,
                                                              parameterSetsOf("h264-aud-slices.h264", codecH264).pps)
                                        ->decodedPictureBytes;
    ASSERT_GT(oneWindow, 0U);
    VideoMemoryBudget budget(oneWindow * 2 + oneWindow / 2);
    CountedWarnings warnings(budget);
    auto first = std::make_unique<Window>(clock, budget);
    Window second(clock, budget);
    Window third(clock, budget);
    first->send(keyframePacket(1));
    second.send(keyframePacket(2));
    third.send(keyframePacket(3));
    for (int i = 0; i < 3; ++i) {
        clock.advance(400ms);
        third.send(picturePacket(3));
    }
    EXPECT_EQ(first->surface->samples().size(), 1U);
    EXPECT_EQ(second.surface->samples().size(), 1U);
    EXPECT_TRUE(third.surface->samples().empty()) << "the third window is past the budget";
    EXPECT_EQ(third.requests, 0);
    EXPECT_EQ(warnings.count(), 1U);
    EXPECT_EQ(budget.reservedBytes(), oneWindow * 2);

    // The first window goes: the third's next keyframe fits.
    first.reset();
    EXPECT_EQ(budget.reservedBytes(), oneWindow);
    third.send(keyframePacket(3));
    EXPECT_EQ(third.surface->samples().size(), 1U);
    EXPECT_EQ(budget.reservedBytes(), oneWindow * 2);
    EXPECT_EQ(warnings.count(), 1U);
}

TEST(CachedPackets, TheWindowsKeepForALateStartWhatTheBudgetHoldsAndAskForTheRest) {
    ManualTimers clock;
    constexpr std::size_t packetBytes = 256U << 10;
    VideoMemoryBudget budget(VideoMemoryBudget::processLimitBytes, VideoMemoryBudget::processQueuedPacketLimitBytes,
                             4 * packetBytes);
    struct Unconfigured {
        Unconfigured(ManualTimers& clock, VideoMemoryBudget& budget)
            : renderer(clock, WallClock::system(), false, {}, budget) {
            renderer.setOnRequestKeyframe([this] { ++requests; });
        }
        void send(EncodedVideoPacket packet) {
            renderer.enqueue(std::make_shared<const EncodedVideoPacket>(std::move(packet)));
            renderer.waitUntilIdle();
        }
        std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
        std::atomic<int> requests{0};
        VideoDisplayRenderer renderer;
    };
    // The first window's GOP of 24 large packets, before its window is made: 4 are kept.
    auto first = std::make_unique<Unconfigured>(clock, budget);
    first->send(withFiller(keyframePacket(1), packetBytes));
    for (int i = 1; i < 24; ++i) first->send(withFiller(picturePacket(1), packetBytes));
    EXPECT_EQ(budget.cachedPackets().usedBytes(), 4 * packetBytes);
    // The second window's keyframe finds no room: nothing kept.
    Unconfigured second(clock, budget);
    second.send(withFiller(keyframePacket(2), packetBytes));

    first->renderer.configure(first->surface);
    first->renderer.waitUntilIdle();
    EXPECT_EQ(first->surface->samples().size(), 4U) << "the kept packets play";
    EXPECT_EQ(first->requests, 1) << "the rest comes with a keyframe";
    second.renderer.configure(second.surface);
    second.renderer.waitUntilIdle();
    EXPECT_TRUE(second.surface->samples().empty());
    EXPECT_EQ(second.requests, 1);

    // A new keyframe gives the cache's bytes back; a window that goes gives its own back.
    first->send(keyframePacket(1));
    EXPECT_EQ(budget.cachedPackets().usedBytes(), keyframePacket(1).data.size());
    second.send(withFiller(keyframePacket(2), packetBytes));
    EXPECT_EQ(second.surface->samples().size(), 1U);
    first.reset();
    EXPECT_EQ(budget.cachedPackets().usedBytes(), packetBytes);
}

// A picture whose frame is only a reference count: `released` says when the inbox let it go.
DecodedPicture picture(double time, std::weak_ptr<int>& released, bool immediately = false) {
    auto owner = std::make_shared<int>(0);
    released = owner;
    DecodedPicture p;
    p.width = 2;
    p.height = 2;
    p.frame = std::shared_ptr<const AVFrame>(owner, nullptr);
    p.presentationTime = time;
    p.displayImmediately = immediately;
    return p;
}

TEST(PictureInbox, HoldsTwoPicturesAtMostDroppingTheOldest) {
    PictureInbox inbox;
    std::weak_ptr<int> held[5];
    EXPECT_TRUE(inbox.put(picture(1.0, held[0]))) << "the first picture wakes the main thread";
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(inbox.put(picture(1.0 + i, held[i]))) << "a wake-up is pending";
    EXPECT_EQ(inbox.size(), 2U);
    EXPECT_TRUE(held[0].expired() && held[1].expired() && held[2].expired()) << "older pictures are dropped at once";
    EXPECT_FALSE(held[3].expired() || held[4].expired());

    // At 4.5 the picture of 4 is due, the one of 5 waits for its time.
    PictureInbox::Taken taken = inbox.take(4.5);
    ASSERT_TRUE(taken.due);
    EXPECT_EQ(taken.due->presentationTime, 4.0);
    EXPECT_EQ(taken.next, 5.0);
    taken.due.reset();
    EXPECT_TRUE(held[3].expired());

    // A picture to show at once replaces what waits, and wakes again after the take.
    std::weak_ptr<int> now;
    EXPECT_TRUE(inbox.put(picture(9.0, now, true)));
    EXPECT_TRUE(held[4].expired());
    taken = inbox.take(0.0);
    ASSERT_TRUE(taken.due);
    EXPECT_EQ(taken.due->presentationTime, 9.0);
    EXPECT_FALSE(taken.next);
    inbox.put(picture(10.0, now));
    inbox.clear();
    EXPECT_EQ(inbox.size(), 0U);
    EXPECT_TRUE(now.expired());
}

TEST(AdvertisedSize, ClampedToTwiceTheLargestScreenKeepingItsShape) {
    struct Case {
        std::uint16_t width, height;
        PixelSize screen, clamped;
    };
    const Case cases[] = {
        {1280, 800, {1920, 1080}, {1280, 800}},
        {3840, 2160, {1920, 1080}, {3840, 2160}},
        {65535, 65535, {1920, 1080}, {2160, 2160}},
        {65535, 1000, {1920, 1080}, {3840, 58}},
        {1000, 65535, {1920, 1080}, {32, 2160}},
        {65535, 1, {1920, 1080}, {3840, 2}},
        {0, 0, {1920, 1080}, {2, 2}},
        {65535, 65535, {0, 0}, {2160, 2160}},
        {8000, 4000, {2560, 1440}, {5120, 2560}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clampAdvertisedSize(c.width, c.height, c.screen), c.clamped) << c.width << "x" << c.height;
        const PixelSize window = windowSizeFor(c.width, c.height, c.screen);
        EXPECT_EQ(window, (PixelSize{c.clamped.width / 2, c.clamped.height / 2}));
    }
}

}  // namespace
}  // namespace quorvi::app::video
