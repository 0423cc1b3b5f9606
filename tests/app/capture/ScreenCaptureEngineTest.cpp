// The capture engine's logic as the sharing manager sees it: starts and their configuration, the
// frame path with idle frames and screenshot fallbacks, keyframe requests, idle refreshes, pause,
// size tracking and stop. Scripted source and window list, real encoders, manual timers.
#include "tests/app/capture/CaptureEngineRig.hpp"

#include "app/capture/PopoverFrames.hpp"
#include "tests/app/capture/ReferenceDecoders.hpp"
#include "tests/app/capture/FakeEncoder.hpp"

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using testing::CaptureEngineRig;
using testing::i420Picture;
using testing::windowInfo;
using platform::PixelFormat;

// Test pictures carry milliseconds and encoded frames microseconds: 1016 becomes 1016000.
std::uint64_t micros(std::int64_t millis) { return static_cast<std::uint64_t>(millis) * 1000; }

// ---- start ----

TEST(CaptureEngineStart, FirstFrameIsAKeyframeStampedWithTheWindow) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    rig.emit(i420Picture(160, 120, 90, 1000));
    rig.emit(i420Picture(160, 120, 95, 1016));
    const auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].keyframe);
    EXPECT_FALSE(frames[1].keyframe);
    // The 160 x 120 window is advertised at twice its points, 320 x 240, on the delta frame as
    // well as on the keyframe.
    for (const auto& f : frames) {
        EXPECT_EQ(f.windowID, 0x10u);
        EXPECT_EQ(f.advertisedWidth, 320);
        EXPECT_EQ(f.advertisedHeight, 240);
        EXPECT_EQ(f.codec, VideoCodec::h264);
    }
    EXPECT_EQ(frames[0].timeMicros, micros(1000));
}

// Checks both sides of the decision: what the engine reports in its state and the format the
// source was really started with.
TEST(CaptureEngineStart, WindowLayerDecidesPopoverFormatAndOpacity) {
    struct Case {
        std::int32_t layer;
        std::optional<bool> treatAsPopover;
        bool popover, nativeMenu;
        PixelFormat format;
    };
    // Without an override the layer decides: 3 is a popover in BGRA, while 101 is a native menu,
    // which counts as a popover yet stays in I420. The last two rows show the override beating the
    // layer in both directions.
    const Case cases[] = {
        {0, std::nullopt, false, false, PixelFormat::i420},
        {3, std::nullopt, true, false, PixelFormat::bgra},
        {101, std::nullopt, true, true, PixelFormat::i420},
        {3, false, false, false, PixelFormat::i420},
        {0, true, true, false, PixelFormat::bgra},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        CaptureEngineRig rig;
        ASSERT_TRUE(rig.start(windowInfo(0x20, 200, 100, c.layer), c.treatAsPopover));
        const auto s = rig.engine->state();
        EXPECT_EQ(s.isFloatingPopover, c.popover);
        EXPECT_EQ(s.isNativeMenuPopover, c.nativeMenu);
        ASSERT_TRUE(s.config);
        EXPECT_EQ(s.config->format, c.format);
        // Opacity goes with the format: the BGRA popovers are the ones captured as not opaque.
        EXPECT_EQ(s.config->opaque, c.format == PixelFormat::i420);
        EXPECT_EQ(s.config->window, 0x20u);
        EXPECT_EQ(rig.source.config().format, c.format);
    }
}

// Keeps two sizes apart: 1440 x 900 points are advertised as 2880 x 1800, while the encoder and
// the source both work at 1440 x 900.
TEST(CaptureEngineStart, AdvertisesTwiceThePointsWhateverTheEncodeSize) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x30, 1440, 900)));
    const auto s = rig.engine->state();
    EXPECT_EQ(s.encodedWidth, 2880);
    EXPECT_EQ(s.encodedHeight, 1800);
    EXPECT_EQ(s.activeEncoderWidth, 1440);
    EXPECT_EQ(s.activeEncoderHeight, 900);
    EXPECT_EQ(s.config->width, 1440);
    EXPECT_EQ(s.config->height, 900);
    // 1/45 s is about 22.2 ms. The expected value goes through the same cast to Duration, so the
    // comparison is exact.
    EXPECT_EQ(s.config->minInterval, std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / 45)));
}

TEST(CaptureEngineStart, AdvertisedSideRules) {
    // Sides are even and lie between 2 and 65534. Fractions are cut, not rounded: 32766.9 doubles
    // to 65533.8 and must give 65532, where rounding would give 65534. Likewise 101.7 doubles to
    // 203.4 and gives 202.
    const std::pair<double, int> cases[] = {{1440, 2880}, {40000, 65534}, {32767, 65534}, {32766.9, 65532},
                                            {0.4, 2}, {0, 2}, {101.7, 202}, {100.2, 200}};
    for (const auto& [points, side] : cases) EXPECT_EQ(advertisedSide(points), side) << points;
}

TEST(CaptureEngineStart, StartWhileRunningStopsTheOldStreamFirst) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    rig.emit(i420Picture(160, 120, 90, 1000));
    ASSERT_TRUE(rig.start(windowInfo(0x11, 200, 120)));
    // The whole call list is compared, so a missing stop, a second one or one after the new start
    // would fail here.
    EXPECT_EQ(rig.source.calls(), (std::vector<std::string>{"start 0x10", "stop", "start 0x11"}));
    // Discards the first stream's output, so the count below covers the new stream alone.
    rig.taken();
    rig.emit(i420Picture(200, 120, 90, 2000));
    const auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].keyframe) << "each stream begins with a keyframe";
    EXPECT_EQ(frames[0].windowID, 0x11u);
    // The key for 160 x 120 must be gone: the new stream does not inherit the old one's encoder.
    EXPECT_EQ(rig.engine->state().encoderCacheKeys, (std::vector<std::string>{"h264-200x120"}));
}

// Makes no encoder and reports -22, a number the test below expects to find unchanged in the
// start's error.
class NoEncoders final : public EncoderContextFactory {
public:
    std::unique_ptr<EncoderContext> create(const EncoderSettings&, int& status) override {
        status = -22;
        return nullptr;
    }
};

TEST(CaptureEngineStart, AnEncoderThatCannotBeMadeFailsTheStartAndKeepsNoStream) {
    // Declared before the rig, and so destroyed after it, because the rig is given its address.
    NoEncoders none;
    CaptureEngineRig rig(&none);
    const auto result = rig.start(windowInfo(0x10, 160, 120));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, "QuorviEncoder");
    EXPECT_EQ(result.error().code, -22);
    EXPECT_FALSE(rig.engine->state().streaming);
    // The source was never asked to start, so the encoder has to be made before the capture
    // begins.
    EXPECT_EQ(rig.count("start"), 0u);
}

TEST(CaptureEngineStart, ASourceThatCannotStartFailsTheStart) {
    CaptureEngineRig rig;
    // Here the encoder can be made and the source refuses; the error's domain tells the caller
    // which of the two failed.
    rig.source.setCapturable(false);
    const auto result = rig.start(windowInfo(0x10, 160, 120));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, "QuorviCapture");
    EXPECT_FALSE(rig.engine->state().streaming);
}

TEST(CaptureEngineStart, DisplayCaptureLeavesInputMethodOverlaysOut) {
    CaptureEngineRig rig;
    // The three overlays are each recognised through a different field: class, instance and app
    // id. The fourth window comes close to matching but has to stay in the picture.
    auto ime = windowInfo(0x50, 300, 40);
    ime.wmClass = "Ibus-ui-gtk3";
    auto fcitx = windowInfo(0x51, 300, 40);
    fcitx.wmInstance = "fcitx";
    auto bundle = windowInfo(0x52, 300, 40);
    bundle.appId = "com.example.InputMethod.Pinyin";
    auto plain = windowInfo(0x53, 300, 40);
    plain.wmClass = "xterm";
    plain.appId = "org.example.ibusy";  // "ibus" inside an app id is no overlay
    rig.windows.setWindows({ime, fcitx, bundle, plain});
    ASSERT_TRUE(ScreenCaptureEngine::desktopWindowID == 0x7FFFFF00u);
    ASSERT_TRUE(CaptureEngineRig::await(
        rig.engine->startDesktopCapture({0, 0, 1920, 1080}, ScreenCaptureEngine::desktopWindowID, 45, 2.0, true), "start"));
    const auto config = rig.source.config();
    // The source is given window 0 and an area; desktopWindowID is the engine's own label and does
    // not reach it.
    EXPECT_EQ(config.window, 0u);
    EXPECT_EQ(config.area, (platform::Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(config.format, PixelFormat::i420);
    EXPECT_TRUE(config.opaque);
    EXPECT_EQ(config.excludedWindows, (std::vector<std::uint32_t>{0x50, 0x51, 0x52}));
    const auto s = rig.engine->state();
    // The doubling holds for displays too: 1920 x 1080 is advertised as 3840 x 2160 and encoded at
    // its own size.
    EXPECT_EQ(s.encodedWidth, 3840);
    EXPECT_EQ(s.encodedHeight, 2160);
    EXPECT_EQ(s.activeEncoderWidth, 1920);
    EXPECT_EQ(s.activeEncoderHeight, 1080);

    // The same windows are still listed, so the empty exclusion list can come only from the last
    // argument being false.
    ASSERT_TRUE(CaptureEngineRig::await(
        rig.engine->startDesktopCapture({0, 0, 1920, 1080}, ScreenCaptureEngine::desktopWindowID, 45, 2.0, false), "start"));
    EXPECT_TRUE(rig.source.config().excludedWindows.empty());
}

// ---- idle frames and screenshot fallbacks ----

TEST(CaptureEngineFrames, AnIdleFrameRightAfterStartIsEncodedLaterOnesAreDropped) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    // The last argument marks a picture as idle. The first idle one passes because the stream has
    // sent nothing yet, the second is dropped, and the third passes as a changed picture.
    rig.emit(i420Picture(160, 120, 90, 1000, true));
    rig.emit(i420Picture(160, 120, 90, 1016, true));
    rig.emit(i420Picture(160, 120, 99, 1032));
    const auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].keyframe);
    EXPECT_EQ(frames[0].timeMicros, micros(1000));
    EXPECT_EQ(frames[1].timeMicros, micros(1032));
}

// A picture goes back to the source once a newer one replaces it, never while a keyframe request
// may still re-encode it.
TEST(CaptureEngineFrames, APictureGoesBackToTheSourceOnceANewerOneReplacesIt) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    std::vector<const std::uint8_t*> buffers;
    for (int i = 0; i < 3; ++i) {
        auto p = i420Picture(160, 120, static_cast<std::uint8_t>(60 + 40 * i), 1000 + 16 * i);
        // The address is noted before the move, which leaves the pixel buffer where it is, so it
        // can be compared with what the source gets back.
        buffers.push_back(p.data.data());
        rig.emit(std::move(p));
    }
    // Three pictures went in and two came back: the third is still held as the last picture.
    EXPECT_EQ(rig.source.recycledBuffers(), (std::vector<const std::uint8_t*>{buffers[0], buffers[1]}));
    rig.engine->requestKeyframe();
    rig.settle();
    const auto frames = rig.taken();
    // Three stream frames and the one the request produced.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_TRUE(frames[3].keyframe);
    // The keyframe is the last picture's, still whole: it decodes to its grey.
    const auto decoded = testing::decodeWithLibavcodec(VideoCodec::h264, {frames[0].data, frames[3].data});
    ASSERT_EQ(decoded.pictures.size(), 2u) << decoded.firstError;
    // The pictures are grey 60, 100 and 140, so 140 identifies the third; the margin of 4 allows
    // for lossy coding. Frames 0 and 3 can be decoded without the two between them because both
    // are keyframes.
    EXPECT_NEAR(decoded.pictures[1].luma(80, 60), 140, 4);
    // Encoding the held picture again must not hand it back, so the count stays at two.
    EXPECT_EQ(rig.source.recycledBuffers().size(), 2u);
}

TEST(CaptureEngineFrames, NoFrameAtAllBringsAScreenshotAt140Ms) {
    struct Case {
        bool firstScreenshotWorks;
        std::size_t screenshots;
    };
    // The second try comes 450 ms after the first, at 590 ms from the start. It is made only if
    // the first brought no picture, hence one screenshot in the first case and two in the second.
    for (const Case c : {Case{true, 1}, Case{false, 2}}) {
        SCOPED_TRACE(c.firstScreenshotWorks);
        CaptureEngineRig rig;
        // Until a screenshot is set, the source's attempt fails; the second case depends on that
        // for its first try.
        if (c.firstScreenshotWorks) rig.source.setScreenshot(i420Picture(160, 120, 70, 5));
        ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
        // Stops 1 ms short of the limit, so the next step pins the try to 140 ms exactly.
        rig.advance(139ms);
        EXPECT_EQ(rig.count("screenshot"), 0u);
        rig.advance(1ms);
        EXPECT_EQ(rig.count("screenshot"), 1u);
        EXPECT_EQ(rig.taken().size(), c.firstScreenshotWorks ? 1u : 0u);
        // Set only after the first try has failed, so that the second one succeeds.
        if (!c.firstScreenshotWorks) rig.source.setScreenshot(i420Picture(160, 120, 70, 5));
        rig.advance(449ms);
        EXPECT_EQ(rig.count("screenshot"), 1u);
        rig.advance(1ms);
        EXPECT_EQ(rig.count("screenshot"), c.screenshots) << "the second only after a failed first";
        if (!c.firstScreenshotWorks) {
            const auto frames = rig.taken();
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_TRUE(frames[0].keyframe);
        }
        // Neither case makes a third attempt, even long after both deadlines.
        rig.advance(2s);
        EXPECT_EQ(rig.count("screenshot"), c.screenshots);
    }
}

TEST(CaptureEngineFrames, AScreenshotIsEncodedAsKeyframe) {
    CaptureEngineRig rig;
    // Set before the start, so the first try already finds it; the resulting frame still has to
    // carry the window's ID.
    rig.source.setScreenshot(i420Picture(160, 120, 70, 5, true));
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    rig.advance(140ms);
    const auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 1u) << "a screenshot passes whatever its idle status";
    EXPECT_TRUE(frames[0].keyframe);
    EXPECT_EQ(frames[0].windowID, 0x10u);
}

TEST(CaptureEngineFrames, AStreamFrameBefore140MsMeansNoScreenshot) {
    CaptureEngineRig rig;
    rig.source.setScreenshot(i420Picture(160, 120, 70, 5));
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    rig.advance(100ms);
    rig.emit(i420Picture(160, 120, 90, 1000));
    // Runs past both 140 ms and 590 ms, so the one frame must have called off the second try as
    // well as the first.
    rig.advance(2s);
    EXPECT_EQ(rig.count("screenshot"), 0u);
}

// ---- keyframe requests, pause, idle refresh ----

TEST(CaptureEngineKeyframes, ARequestReencodesTheLastPictureAsKeyframe) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    rig.emit(i420Picture(160, 120, 90, 1000));
    rig.emit(i420Picture(160, 120, 95, 1016));
    rig.taken();
    rig.engine->requestKeyframe();
    rig.settle();
    auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].keyframe);
    // The repeat is stamped 2 ms after the picture it repeats, 1016 + 2, so the stream's time
    // still moves forward.
    EXPECT_EQ(frames[0].timeMicros, micros(1018));
    // With a picture in hand the request has no need of the source.
    EXPECT_EQ(rig.count("screenshot"), 0u);
}

TEST(CaptureEngineKeyframes, NothingWhilePausedAndAKeyframeOnResume) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    rig.emit(i420Picture(160, 120, 90, 1000));
    rig.taken();
    rig.engine->setStreamPaused(true);
    rig.engine->requestKeyframe();
    // This picture must leave no trace: the keyframe after the pause is checked against the one
    // from before it.
    rig.emit(i420Picture(160, 120, 99, 1016));
    rig.advance(1s);
    EXPECT_TRUE(rig.taken().empty()) << "paused: frames, requests and refreshes send nothing";
    rig.engine->setStreamPaused(false);
    rig.settle();
    const auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].keyframe);
    // 1000 + 2: the frame sent on resuming repeats the picture from before the pause. Had the one
    // at 1016 been kept, this would read 1018.
    EXPECT_EQ(frames[0].timeMicros, micros(1002));
}

TEST(CaptureEngineKeyframes, WithoutAPictureARequestTakesOneScreenshot) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    // No timer is advanced before the count is checked, so the request itself takes the screenshot
    // without waiting for the 140 ms limit.
    rig.engine->requestKeyframe();
    rig.settle();
    EXPECT_EQ(rig.count("screenshot"), 1u);
    EXPECT_TRUE(rig.taken().empty()) << "the screenshot failed";
    rig.emit(i420Picture(160, 120, 90, 1000, true));
    const auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 1u) << "the request lets the next frame through, idle or not";
    EXPECT_TRUE(frames[0].keyframe);
}

TEST(CaptureEngineRefresh, ThePictureAgain180MsAfterTheLastFrame) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    rig.emit(i420Picture(160, 120, 90, 1000));
    rig.advance(100ms);
    rig.emit(i420Picture(160, 120, 95, 1100));
    rig.taken();
    // The first frame's refresh would have fallen due 80 ms into this step. Silence for all 179 ms
    // shows that the second frame cancelled it.
    rig.advance(179ms);
    EXPECT_TRUE(rig.taken().empty()) << "each frame replaces the pending refresh";
    rig.advance(1ms);
    const auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 1u);
    // A refresh is an ordinary frame: it repeats the picture but does not force a keyframe.
    EXPECT_FALSE(frames[0].keyframe);
    // The stamp is 1100 + 16, not 1100 + 180: a refresh moves the stream's time by a fixed step
    // rather than by the time waited.
    EXPECT_EQ(frames[0].timeMicros, micros(1116));
    // Long enough for several more refreshes, had the first one scheduled another.
    rig.advance(2s);
    EXPECT_TRUE(rig.taken().empty()) << "one refresh per still picture";
}

TEST(CaptureEngineRefresh, APauseBeforeTheRefreshSendsNothing) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    rig.emit(i420Picture(160, 120, 90, 1000));
    rig.taken();
    // The refresh is due at 180 ms, so the pause falls while it is still pending.
    rig.advance(100ms);
    rig.engine->setStreamPaused(true);
    rig.advance(1s);
    EXPECT_TRUE(rig.taken().empty());
    // Pausing removes the timer itself; it is not left to fire and find the stream paused.
    EXPECT_EQ(rig.timers.pendingCount(), 0u);
}

TEST(CaptureEngineRefresh, PopoversGetAKeyframeCheckInsteadOfRefreshes) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x40, 160, 120, 3)));
    rig.emit(testing::bgraPicture(160, 120, 0, {10, 200, 30, 255}, 1000));
    ASSERT_EQ(rig.taken().size(), 1u);
    // The check falls at 75 ms, well before the 180 ms at which a normal window would be
    // refreshed.
    rig.advance(74ms);
    EXPECT_TRUE(rig.taken().empty());
    rig.advance(1ms);
    auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 1u) << "a popover with one frame asks for a keyframe at 75 ms";
    EXPECT_TRUE(frames[0].keyframe);
    // Covers the 180 ms at which a refresh would have come, and any repeat of the keyframe check.
    rig.advance(2s);
    EXPECT_TRUE(rig.taken().empty()) << "no idle refresh for popovers";

    // With a second frame within 75 ms: no request.
    ASSERT_TRUE(rig.start(windowInfo(0x41, 160, 120, 3)));
    rig.emit(testing::bgraPicture(160, 120, 0, {10, 200, 30, 255}, 3000));
    rig.emit(testing::bgraPicture(160, 120, 0, {10, 210, 30, 255}, 3016));
    rig.taken();
    // Runs past both 75 ms and 180 ms, so neither the keyframe check nor a refresh may send
    // anything.
    rig.advance(1s);
    EXPECT_TRUE(rig.taken().empty());
}

// ---- size tracking ----

TEST(CaptureEngineSize, ChangesOfMoreThanTwoPointsReconfigure) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x10, 200, 120)));
    rig.emit(i420Picture(200, 120, 90, 1000));
    rig.taken();
    // Both sides differ by exactly 2, the largest change that is still ignored, so the advertised
    // width stays at 2 x 200.
    rig.engine->updateWindowLogicalSize(202, 118);
    rig.settle();
    EXPECT_EQ(rig.count("reconfigure"), 0u);
    EXPECT_EQ(rig.engine->state().encodedWidth, 400);

    // A change of 3 in one side is enough. The advertised width is 2 x 203 = 406, while the
    // encoder and the source get the even width 202.
    rig.engine->updateWindowLogicalSize(203, 120);
    rig.settle();
    EXPECT_EQ(rig.count("reconfigure"), 1u);
    auto s = rig.engine->state();
    EXPECT_EQ(s.encodedWidth, 406);
    EXPECT_EQ(s.encoderCacheKeys, (std::vector<std::string>{"h264-202x120"}));
    EXPECT_EQ(rig.source.config().width, 202);
    rig.emit(i420Picture(202, 120, 90, 1100));
    auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 1u);
    // The new size has a new encoder, so its first frame can stand alone without a request from
    // anyone.
    EXPECT_TRUE(frames[0].keyframe);
    EXPECT_EQ(frames[0].advertisedWidth, 406);

    // One side below 60 is enough to reject a size, however long the other is; 0 x 0 goes the same
    // way.
    for (const auto& [w, h] : {std::pair{59.0, 300.0}, {300.0, 59.0}, {0.0, 0.0}}) {
        rig.engine->updateWindowLogicalSize(w, h);
        rig.settle();
        EXPECT_EQ(rig.count("reconfigure"), 1u) << w << "x" << h << " is too small";
    }
}

TEST(CaptureEngineSize, TheSameEncodeSizeChangesNothingUnlessForced) {
    CaptureEngineRig rig;
    ClientStreamQualityConfig capped;
    // Caps the long edge, so that 1000 x 100 encodes at 640 x 64 and a small change in height can
    // vanish in the scaling.
    capped.maxLongEdge = 640;
    rig.engine->setClientQuality(capped);
    ASSERT_TRUE(rig.start(windowInfo(0x10, 1000, 100)));
    ASSERT_EQ(rig.engine->state().activeEncoderWidth, 640);
    ASSERT_EQ(rig.engine->state().activeEncoderHeight, 64);
    // 1000 x 102.4 encodes at 640 x 65.5: 66 rounded; 1000 x 105.45 at 640 x 67.49: 67, even 66.
    rig.engine->updateWindowLogicalSize(1000, 102.4);
    rig.settle();
    // Counted after the first resize, because the checks below are about what happens from here
    // on.
    const auto before = rig.count("reconfigure");
    ASSERT_EQ(rig.engine->state().activeEncoderHeight, 66);
    // The height grows by 3.05 points, past the 2-point threshold, so it is the unchanged encode
    // size that keeps the source from being reconfigured.
    rig.engine->updateWindowLogicalSize(1000, 105.45);
    rig.settle();
    EXPECT_EQ(rig.count("reconfigure"), before);
    EXPECT_EQ(rig.engine->state().activeEncoderHeight, 66);
    // 2 x 105.45 = 210.9, cut to 210. The advertised size moves although encoder and source stay
    // as they are.
    EXPECT_EQ(rig.engine->state().encodedHeight, 210) << "the advertised size follows the window";
    rig.engine->setDynamicResolutionEnabled(false);  // re-dimensions with force
    rig.settle();
    EXPECT_EQ(rig.count("reconfigure"), before + 1);
}

TEST(CaptureEngineSize, PopoversAcceptSmallerSizes) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x40, 200, 100, 3)));
    // Each of these misses one limit by a single point: 39 is below the width of 40 and 21 below
    // the height of 22.
    rig.engine->updateWindowLogicalSize(39, 30);
    rig.engine->updateWindowLogicalSize(50, 21);
    rig.settle();
    EXPECT_EQ(rig.count("reconfigure"), 0u);
    // Exactly on both limits, which is accepted, though a normal window would need 60 x 60.
    rig.engine->updateWindowLogicalSize(40, 22);
    rig.settle();
    EXPECT_EQ(rig.count("reconfigure"), 1u);
    EXPECT_EQ(rig.engine->state().encodedWidth, 80);
}

TEST(CaptureEngineSize, CheckWindowSizeNowReadsTheWindowList) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x10, 200, 120)));
    // No windows have been listed yet, so the lookup finds nothing.
    rig.engine->checkWindowSizeNow();
    rig.settle();
    EXPECT_EQ(rig.count("reconfigure"), 0u) << "a missing window changes nothing";
    // The width alone is too small. The minimum therefore applies to sizes read from the window
    // list as well as to reported ones.
    rig.windows.setWindows({windowInfo(0x10, 50, 300)});
    rig.engine->checkWindowSizeNow();
    rig.settle();
    EXPECT_EQ(rig.count("reconfigure"), 0u) << "below 60 x 60";
    rig.windows.setWindows({windowInfo(0x10, 300, 150)});
    rig.engine->checkWindowSizeNow();
    rig.settle();
    EXPECT_EQ(rig.count("reconfigure"), 1u);
    EXPECT_EQ(rig.engine->state().encodedWidth, 600);

    ASSERT_TRUE(CaptureEngineRig::await(
        rig.engine->startDesktopCapture({0, 0, 640, 400}, ScreenCaptureEngine::desktopWindowID, 45, 2.0, false), "start"));
    // Lists a window under the desktop's own ID. A display capture must not take its size from it,
    // so the advertised width stays 2 x 640 = 1280.
    rig.windows.setWindows({windowInfo(ScreenCaptureEngine::desktopWindowID, 300, 150)});
    rig.engine->checkWindowSizeNow();
    rig.settle();
    EXPECT_EQ(rig.engine->state().encodedWidth, 1280);
}

// A window's owner picks its size; what the capture takes of it is at most the screen's size each
// way and at most 8.9 Mpixel, and the stream (encoder, advertised size) is of that part.
TEST(CaptureEngineSize, WindowCaptureExtentRules) {
    using platform::Extent;
    struct Case {
        Extent window;
        std::optional<Extent> screen;
        Extent part;
    };
    // Each side is cut to the screen on its own, so 30000 x 300 keeps its height. The pixel bound
    // then scales both sides by one factor and rounds down: for 7680 x 4320 that is about 0.518,
    // giving 3977 x 2237, or 8896549 pixels. With no screen known only the bound applies: 2983 x
    // 2983. Empty or negative sides become 1.
    const Case cases[] = {
        {{640, 400}, Extent{1920, 1080}, {640, 400}},
        {{16000, 16000}, Extent{1920, 1080}, {1920, 1080}},
        {{30000, 300}, Extent{1920, 1080}, {1920, 300}},
        {{300, 30000}, Extent{1920, 1080}, {300, 1080}},
        // A screen past the bound: both sides shrink alike.
        {{7680, 4320}, Extent{7680, 4320}, {3977, 2237}},
        {{32767, 32767}, std::nullopt, {2983, 2983}},
        {{0, -5}, Extent{1920, 1080}, {1, 1}},
    };
    for (const auto& c : cases) {
        const Extent got = platform::windowCaptureExtent(c.window, c.screen);
        EXPECT_EQ(got, c.part) << c.window.width << "x" << c.window.height << ": " << got.width << "x" << got.height;
        // Checked for every row, since rounding up in the scaling could pass the bound by a few
        // pixels.
        EXPECT_LE(got.width * got.height, platform::kMaxWindowCapturePixels);
    }
}

TEST(CaptureEngineSize, AWindowLargerThanTheScreenStreamsThePartTheCaptureShows) {
    CaptureEngineRig rig;
    rig.source.setScreen(platform::Extent{1920, 1080});
    ASSERT_TRUE(rig.start(windowInfo(0x10, 16000, 16000)));
    auto s = rig.engine->state();
    EXPECT_EQ(s.activeEncoderWidth, 1920);
    EXPECT_EQ(s.activeEncoderHeight, 1080);
    EXPECT_EQ(s.config->width, 1920);
    EXPECT_EQ(s.config->height, 1080);
    // Twice the captured part, not twice the window: 2 x 1920, where the window's own width would
    // have given 32000.
    EXPECT_EQ(s.encodedWidth, 3840);
    EXPECT_EQ(s.encodedHeight, 2160);
    // Larger still: the same part, nothing to change.
    rig.engine->updateWindowLogicalSize(30000, 30000);
    // The size reaches the engine by two routes, a direct report and the window list; both have to
    // be cut to the same part and so change nothing.
    rig.windows.setWindows({windowInfo(0x10, 32767, 32767)});
    rig.engine->checkWindowSizeNow();
    rig.settle();
    EXPECT_EQ(rig.count("reconfigure"), 0u);
    EXPECT_EQ(rig.engine->state().encodedWidth, 3840);
    // Back to a size that fits: the window's own.
    rig.windows.setWindows({windowInfo(0x10, 640, 400)});
    rig.engine->checkWindowSizeNow();
    rig.settle();
    // The one reconfiguration so far, which confirms that the two oversized reports caused none.
    EXPECT_EQ(rig.count("reconfigure"), 1u);
    s = rig.engine->state();
    EXPECT_EQ(s.activeEncoderWidth, 640);
    EXPECT_EQ(s.activeEncoderHeight, 400);
    EXPECT_EQ(s.encodedWidth, 1280);
    // A popover as well.
    ASSERT_TRUE(rig.start(windowInfo(0x40, 4000, 300, 3)));
    s = rig.engine->state();
    EXPECT_EQ(s.activeEncoderWidth, 1920);
    EXPECT_EQ(s.activeEncoderHeight, 300);
    // A display engine streams the display it was given.
    ASSERT_TRUE(CaptureEngineRig::await(
        rig.engine->startDesktopCapture({0, 0, 2560, 1440}, ScreenCaptureEngine::desktopWindowID, 45, 1.0, false), "start"));
    // The display is wider than the 1920 x 1080 screen set above and is not cut to it: 2 x 2560 =
    // 5120. The 1.0 passed here, where other calls pass 2.0, does not change the doubling.
    EXPECT_EQ(rig.engine->state().encodedWidth, 5120);
}

// ---- stop ----

TEST(CaptureEngineStop, ForgetsTheStreamAndARestartBuildsAFreshEncoder) {
    CaptureEngineRig rig;
    rig.engine->setNetworkTier(StreamNetworkTier::wan_direct, 30);
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    rig.emit(i420Picture(160, 120, 90, 1000));
    // Raises the congestion level, so that the check after the stop has something to see reset.
    rig.engine->handleCongestion();
    rig.settle();
    ASSERT_EQ(rig.engine->state().congestionLevel, 1);
    rig.stop();
    const auto s = rig.engine->state();
    EXPECT_FALSE(s.streaming);
    EXPECT_EQ(s.congestionLevel, 0);
    EXPECT_TRUE(s.encoderCacheKeys.empty());
    EXPECT_FALSE(s.hasLastPicture);
    // Refreshes and screenshot tries still waiting have to go with the stream; a timer left over
    // could fire into the next one.
    EXPECT_EQ(rig.timers.pendingCount(), 0u);
    // Clears what was sent before the stop, so the empty list below speaks only for what came
    // after it.
    rig.taken();
    // A late picture, a request and five seconds of timers cover the ways a frame was sent in the
    // tests above.
    rig.emit(i420Picture(160, 120, 90, 1100));
    rig.engine->requestKeyframe();
    rig.advance(5s);
    EXPECT_TRUE(rig.taken().empty()) << "nothing after the stop";

    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    // The tier set before the first start is still in force and selects HEVC again, whereas the
    // congestion level was reset: a stop forgets the stream, not the connection's settings.
    EXPECT_EQ(rig.engine->state().encoderCacheKeys, (std::vector<std::string>{"hevc-160x120"}));
    rig.emit(i420Picture(160, 120, 90, 2000));
    const auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].keyframe);
}

// libavcodec's encoders, with the settings each was opened with and each rate change taken in place.
class RateRecorder final : public EncoderContextFactory {
public:
    // The first entry is the rate the first encoder was opened with and the last is the rate now
    // in use, which is all the test below compares.
    std::vector<std::int64_t> bitRates;  // in the order encoders were opened or re-rated

    std::unique_ptr<EncoderContext> create(const EncoderSettings& settings, int& status) override {
        auto real = real_.create(settings, status);
        // A failed open is not recorded; the null and its status go back to the engine as they
        // came.
        if (real) bitRates.push_back(settings.bitRate);
        return real ? std::make_unique<Recording>(*this, std::move(real)) : nullptr;
    }

private:
    class Recording final : public EncoderContext {
    public:
        // Holds a reference to the recorder, which must therefore outlive its encoders; the test
        // declares it before the rig for that reason.
        Recording(RateRecorder& owner, std::unique_ptr<EncoderContext> real) : owner_(owner), real_(std::move(real)) {}
        const EncoderSettings& settings() const override { return real_->settings(); }
        bool reconfigureRate(std::int64_t bitRate, std::int64_t limit, std::int64_t fps) override {
            const bool taken = real_->reconfigureRate(bitRate, limit, fps);
            // A refused change leaves the encoder at its old rate, so only accepted ones are
            // noted.
            if (taken) owner_.bitRates.push_back(bitRate);
            return taken;
        }
        int encode(const platform::Picture& i420, std::int64_t pts, bool force, EncodedPacket& out) override {
            return real_->encode(i420, pts, force, out);
        }

    private:
        RateRecorder& owner_;
        std::unique_ptr<EncoderContext> real_;
    };
    LibavEncoderFactory real_;
};

TEST(CaptureEngineStop, CongestionOnADirectLinkAsksForAKeyframeAtOnce) {
    RateRecorder rates;
    CaptureEngineRig rig(&rates);
    rig.engine->setNetworkTier(StreamNetworkTier::wan_direct, 30);
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    rig.emit(i420Picture(160, 120, 90, 1000));
    rig.emit(i420Picture(160, 120, 91, 1016));
    // Drops the two stream frames, so whatever is found below was caused by the congestion report.
    rig.taken();
    rig.engine->handleCongestion();
    rig.settle();
    const auto frames = rig.taken();
    // No picture is emitted and no timer advanced after the report, so the single keyframe is the
    // last picture encoded again.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].keyframe);
    EXPECT_EQ(rig.engine->state().congestionLevel, 1);
    // One entry for the opening and at least one for the cut. Without a second entry, front and
    // back would be the same value.
    ASSERT_GE(rates.bitRates.size(), 2u);
    EXPECT_LT(rates.bitRates.back(), rates.bitRates.front()) << "the next units are encoded at a lower rate";
}

}  // namespace
}  // namespace quorvi::app

namespace quorvi::app {
namespace {

// A WAN tier asks for HEVC; where it cannot be made, H.264 stands in, and the stream's steps
// (a tier change, a frame-rate step) re-tune that encoder in place like any other: no new encoder,
// no keyframe.
TEST(CaptureEngineFallback, AnH264StandingInForHevcIsRetunedInPlace) {
    testing::FakeEncoderFactory encoders;
    // Makes HEVC unavailable, which forces the engine onto H.264 although the tier asks for the
    // other codec.
    encoders.missing = {VideoCodec::hevc};
    CaptureEngineRig rig(&encoders);
    rig.engine->setNetworkTier(StreamNetworkTier::wan_relay, 80);
    ASSERT_TRUE(rig.start(windowInfo(0x10, 160, 120)));
    rig.emit(i420Picture(160, 120, 90, 1000));
    // The cache key names the codec really in use, not the one the tier asked for.
    ASSERT_EQ(rig.engine->state().encoderCacheKeys, (std::vector<std::string>{"h264-160x120"}));
    // Counted after the fallback has settled, so only encoders built by the steps below would
    // raise it.
    const std::size_t built = encoders.created.size();
    rig.taken();

    // Both steps come before the next picture, so the frames below pass through an encoder that
    // has taken the tier change and the new frame rate.
    rig.engine->setNetworkTier(StreamNetworkTier::wan_direct, 30);
    rig.engine->setTargetFPS(24);
    rig.settle();
    // The pictures are 50 ms apart, wider than the 41.7 ms of 24 frames a second, and each has a
    // different grey, so none is a repeat of the one before.
    for (int i = 0; i < 5; ++i) rig.emit(i420Picture(160, 120, static_cast<std::uint8_t>(100 + i), 1100 + 50 * i));
    const auto frames = rig.taken();
    // The loop below would pass on an empty list, so there must be at least one frame to check.
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) EXPECT_FALSE(f.keyframe) << "no keyframe the client did not ask for";
    EXPECT_EQ(encoders.created.size(), built) << "no new encoder for a re-tune";
}

}  // namespace
}  // namespace quorvi::app
