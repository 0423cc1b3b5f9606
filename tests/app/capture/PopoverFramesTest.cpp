// Floating popovers: the pixel rules on synthetic BGRA pictures, and the engine's popover steps
// (resize drops, the visible-pixel test, the margin search with its trim, the opaque switch, the
// crop) as the sharing manager sees them.
#include "tests/app/capture/CaptureEngineRig.hpp"
#include "tests/app/capture/ReferenceDecoders.hpp"
#include "tests/app/fixtures/synthetic_desktop/SyntheticDesktop.hpp"

#include "app/capture/PopoverFrames.hpp"

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using testing::bgraPicture;
using testing::CaptureEngineRig;
using testing::windowInfo;
using platform::Picture;

// Alpha is the fourth byte of a BGRA pixel, and rows are packed with no padding, so the offset is
// (y * width + x) * 4 + 3.
void setAlpha(Picture& p, int x, int y, std::uint8_t alpha) {
    p.data[(static_cast<std::size_t>(y) * p.width + x) * 4 + 3] = alpha;
}

// The order is B, G, R, A. The decoded check further down names the same colour in R, G, B order,
// as {60, 200, 40}.
constexpr std::array<std::uint8_t, 4> kOpaqueGreen{40, 200, 60, 255};

// ---- the pixel rules ----

TEST(PopoverPixels, VisiblePixelTestSamplesAlphaAbove15) {
    Picture clear = bgraPicture(64, 48, 64, kOpaqueGreen);  // margin beyond the picture: all clear
    EXPECT_FALSE(hasVisibleBGRAPixels(clear));
    // Sampled columns start at 64/16/2 = 2 and step 4; rows start at 48/24 = 2 and step 4.
    Picture faint = clear;
    setAlpha(faint, 2, 2, 15);
    EXPECT_FALSE(hasVisibleBGRAPixels(faint));
    setAlpha(faint, 2, 2, 16);
    EXPECT_TRUE(hasVisibleBGRAPixels(faint));
    // Columns 2, 6, 10 and so on are sampled, and rows likewise, so a fully opaque pixel at (3, 3)
    // goes unseen.
    Picture between = clear;
    setAlpha(between, 3, 3, 255);  // between the samples
    EXPECT_FALSE(hasVisibleBGRAPixels(between));
    Picture tiny = bgraPicture(5, 5, 9, kOpaqueGreen);
    setAlpha(tiny, 4, 4, 200);  // below 16 x 12 every pixel is sampled
    EXPECT_TRUE(hasVisibleBGRAPixels(tiny));
    EXPECT_FALSE(hasVisibleBGRAPixels(Picture{}));
    Picture i420;
    i420.format = platform::PixelFormat::i420;
    i420.width = 4;
    i420.height = 4;
    EXPECT_TRUE(hasVisibleBGRAPixels(i420)) << "only BGRA pictures are tested";
}

TEST(PopoverPixels, MarginsAlongTheMiddleRowAndColumn) {
    struct Case {
        int width, height, margin;
        std::optional<AlphaMargins> expected;
    };
    const Case cases[] = {
        {224, 154, 12, AlphaMargins{12, 12, 12, 12}},
        {41, 29, 5, AlphaMargins{5, 5, 5, 5}},
        {40, 29, 5, std::nullopt},   // not wider than 40
        {41, 28, 5, std::nullopt},   // not higher than 28
        {90, 60, 40, AlphaMargins{30, 30, 20, 20}},  // each count stops at a third of the side
        {100, 60, 0, AlphaMargins{0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " margin " << c.margin);
        EXPECT_EQ(transparentMargins(bgraPicture(c.width, c.height, c.margin, kOpaqueGreen)), c.expected);
    }
    // Row 30 is the middle of 60 rows, the one the left and right margins are read along. Four
    // pixels at alpha 63 count and the fifth, at 64, ends the count, giving a left margin of 4.
    Picture half = bgraPicture(100, 60, 0, kOpaqueGreen);
    for (int x = 0; x < 4; ++x) setAlpha(half, x, 30, 63);  // alpha 63 is transparent, 64 is not
    setAlpha(half, 4, 30, 64);
    EXPECT_EQ(transparentMargins(half), (AlphaMargins{4, 0, 0, 0}));
}

TEST(PopoverPixels, CropCopiesRowsIntoAReusedBuffer) {
    Picture source = bgraPicture(20, 10, 0, kOpaqueGreen);
    // The blue byte numbers the pixels from 0 to 199, which fits a byte without wrapping, so each
    // copied value tells its source position. With the crop at (3, 2), its first pixel must hold 2
    // * 20 + 3 = 43.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) source.data[(static_cast<std::size_t>(y) * 20 + x) * 4] = static_cast<std::uint8_t>(y * 20 + x);
    Picture dest;
    ASSERT_TRUE(cropBGRA(source, {3, 2, 8, 5}, dest));
    EXPECT_EQ(dest.width, 8);
    EXPECT_EQ(dest.height, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dest.data[(static_cast<std::size_t>(y) * 8 + x) * 4], (y + 2) * 20 + x + 3);
    const std::uint8_t* memory = dest.data.data();
    ASSERT_TRUE(cropBGRA(source, {4, 3, 8, 5}, dest));
    EXPECT_EQ(dest.data.data(), memory) << "the same size reuses the buffer";
    EXPECT_EQ(dest.data[0], 3 * 20 + 4);
    // The crop must lie wholly inside the source: 13 + 8 = 21 passes the 20 columns, and 6 + 5 =
    // 11 passes the 10 rows. Such a crop is refused, not shortened.
    EXPECT_FALSE(cropBGRA(source, {13, 0, 8, 5}, dest)) << "beyond the right edge";
    EXPECT_FALSE(cropBGRA(source, {0, 6, 8, 5}, dest)) << "beyond the bottom";
    EXPECT_FALSE(cropBGRA(source, {-1, 0, 8, 5}, dest));
}

// ---- the engine's popover steps ----

TEST(PopoverEngine, AMarginIsTrimmedOnceAndTheCropEncoded) {
    CaptureEngineRig rig;
    // The rig's start leaves the popover argument unset, so layer 3 is what the engine has to go
    // by. The native menu test uses layer 101 and gets no trim.
    ASSERT_TRUE(rig.start(windowInfo(0x40, 420, 320, 3)));
    for (int i = 0; i < 3; ++i) rig.emit(bgraPicture(420, 320, 10, kOpaqueGreen, 1000 + 16 * i));
    const auto s = rig.engine->state();
    // Ten pixels off each side of 420 x 320 leave 400 x 300. The encoded size is that crop times
    // the start's scale of 2.0, so 800 x 600, while the encoder itself works at the crop's own
    // size.
    EXPECT_EQ(s.pixelCropRect, (PixelRect{10, 10, 400, 300}));
    EXPECT_EQ(s.encodedWidth, 800);
    EXPECT_EQ(s.encodedHeight, 600);
    EXPECT_EQ(s.activeEncoderWidth, 400);
    EXPECT_EQ(s.activeEncoderHeight, 300);
    ASSERT_EQ(rig.insets.size(), 1u) << "reported once";
    EXPECT_EQ(rig.insets[0].first, 0x40u);
    EXPECT_EQ(rig.insets[0].second, (platform::Rect{10, 10, 400, 300}));

    const auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].keyframe);
    std::vector<std::vector<std::uint8_t>> units;
    for (const auto& f : frames) {
        EXPECT_EQ(f.advertisedWidth, 800);
        EXPECT_EQ(f.advertisedHeight, 600);
        units.push_back(f.data);
    }
    const auto decoded = testing::decodeWithLibavcodec(VideoCodec::h264, units);
    ASSERT_EQ(decoded.pictures.size(), 3u) << decoded.firstError;
    const auto& last = decoded.pictures.back();
    EXPECT_EQ(last.width, 400);
    EXPECT_EQ(last.height, 300);
    // The crop holds only the popover's green: no transparent (black) edge survives.
    const auto green = testing::SyntheticDesktop::bt709FullRange({60, 200, 40});
    // The probes lie one pixel in from each corner, where a leftover edge would show first, and at
    // the centre. The tolerance of 6 leaves room for lossy coding but not for black.
    for (const auto& [x, y] : {std::pair{1, 1}, {398, 1}, {1, 298}, {398, 298}, {200, 150}})
        EXPECT_NEAR(last.luma(x, y), green[0], 6) << x << "," << y;
    const std::uint8_t* buffer = s.cropBufferData;
    rig.emit(bgraPicture(420, 320, 10, kOpaqueGreen, 2000));
    EXPECT_EQ(rig.engine->state().cropBufferData, buffer) << "the crop buffer is reused";
}

// The trim leaves 80 x 40. Its shorter side is raised to 128, a factor of 3.2, and the longer side
// follows to 256, which keeps the shape. The advertised size ignores this and stays at twice the
// crop, 160 x 80.
TEST(PopoverEngine, ASmallTrimIsEncodedAtLeast128PixelsASide) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x40, 100, 60, 3)));
    rig.emit(bgraPicture(100, 60, 10, kOpaqueGreen));
    const auto s = rig.engine->state();
    EXPECT_EQ(s.pixelCropRect, (PixelRect{10, 10, 80, 40}));
    EXPECT_EQ(s.activeEncoderWidth, 256);
    EXPECT_EQ(s.activeEncoderHeight, 128);
    EXPECT_EQ(s.encodedWidth, 160);
    EXPECT_EQ(s.encodedHeight, 80);
    EXPECT_EQ(rig.taken().size(), 1u);
}

TEST(PopoverEngine, MarginsThatDoNotQualifyLeaveThePictureWhole) {
    struct Case {
        const char* what;
        int width, height;
        Picture picture;
    };
    // Row 40 is the middle row of 80, so these three clear pixels are what the margin search reads
    // at the left. The trimmed cases in this file have margins of 10.
    Picture threeLeft = bgraPicture(120, 80, 0, kOpaqueGreen);
    for (int x = 0; x < 3; ++x) setAlpha(threeLeft, x, 40, 0);
    const Case cases[] = {
        {"a 3-pixel margin is kept", 120, 80, threeLeft},
        {"41 x 29 with 5 pixels would crop to 30 wide", 41, 29, bgraPicture(41, 29, 5, kOpaqueGreen)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureEngineRig rig;
        ASSERT_TRUE(rig.start(windowInfo(0x40, c.width, c.height, 3)));
        rig.emit(c.picture);
        EXPECT_FALSE(rig.engine->state().pixelCropRect);
        EXPECT_TRUE(rig.insets.empty());
        EXPECT_EQ(rig.taken().size(), 1u);
    }
}

// A margin of 60 on a 120 x 80 picture leaves no pixel filled, so the first two are fully clear.
// Dropping them must not use up the opening keyframe: the first unit out is a keyframe and carries
// the third picture's time, 1032 ms.
TEST(PopoverEngine, TransparentFramesAreDroppedUntilOneShowsSomething) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x40, 120, 80, 3)));
    rig.emit(bgraPicture(120, 80, 60, kOpaqueGreen, 1000));
    rig.emit(bgraPicture(120, 80, 60, kOpaqueGreen, 1016));
    EXPECT_TRUE(rig.taken().empty());
    rig.emit(bgraPicture(120, 80, 0, kOpaqueGreen, 1032));
    const auto frames = rig.taken();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].keyframe);
    EXPECT_EQ(frames[0].timeMicros, 1'032'000u);
}

// The second picture has the very margins the pixel rules find in a 224 x 154 picture, 12 on each
// side, so it is the kind of window, not the picture, that prevents the trim.
TEST(PopoverEngine, ANativeMenuIsNeitherTrimmedNorDropped) {
    CaptureEngineRig rig;
    ASSERT_TRUE(rig.start(windowInfo(0x40, 224, 154, 101)));
    rig.emit(bgraPicture(224, 154, 200, kOpaqueGreen, 1000));  // nothing visible
    rig.emit(bgraPicture(224, 154, 12, kOpaqueGreen, 1016));   // a margin
    EXPECT_EQ(rig.taken().size(), 2u);
    EXPECT_FALSE(rig.engine->state().pixelCropRect);
    EXPECT_TRUE(rig.insets.empty());
    rig.engine->updateWindowLogicalSize(300, 200);
    rig.settle();
    rig.emit(bgraPicture(300, 200, 12, kOpaqueGreen, 1032));
    EXPECT_FALSE(rig.engine->state().pixelCropRect) << "not even after a resize";
}

TEST(PopoverEngine, AfterAResizeAtMostSixOldFramesAreDropped) {
    for (const bool newSizeArrives : {false, true}) {
        SCOPED_TRACE(newSizeArrives);
        CaptureEngineRig rig;
        ASSERT_TRUE(rig.start(windowInfo(0x40, 300, 150, 3)));
        rig.emit(bgraPicture(300, 150, 0, kOpaqueGreen, 1000));
        // Emptying the list here removes the opening unit, so the counts below cover only what
        // follows the resize.
        rig.taken();
        rig.engine->updateWindowLogicalSize(400, 200);
        // The expected size is read next and governs which pictures are dropped, so the resize
        // must have run on the capture queue before any picture is sent.
        rig.settle();
        ASSERT_EQ(rig.engine->state().expectedCaptureWidth, 400);
        std::int64_t t = 1100;
        for (int i = 0; i < 2; ++i) rig.emit(bgraPicture(300, 150, 0, kOpaqueGreen, t += 16));
        EXPECT_TRUE(rig.taken().empty());
        if (newSizeArrives) {
            rig.emit(bgraPicture(402, 198, 0, kOpaqueGreen, t += 16));  // within 2 pixels
            EXPECT_EQ(rig.taken().size(), 1u) << "a frame of the new size ends the dropping";
            // Once 402 x 198 has been accepted for the expected 400 x 200, even a picture of the
            // old size passes, though only two of the six possible drops were used.
            rig.emit(bgraPicture(300, 150, 0, kOpaqueGreen, t += 16));
            EXPECT_EQ(rig.taken().size(), 1u);
        } else {
            // With the two dropped above, these four make six. The next old-size picture must
            // pass, so a window whose new size never arrives does not stay frozen.
            for (int i = 0; i < 4; ++i) rig.emit(bgraPicture(300, 150, 0, kOpaqueGreen, t += 16));
            EXPECT_TRUE(rig.taken().empty()) << "six dropped";
            rig.emit(bgraPicture(300, 150, 0, kOpaqueGreen, t += 16));
            const auto frames = rig.taken();
            ASSERT_EQ(frames.size(), 1u) << "the seventh passes";
            EXPECT_TRUE(frames[0].keyframe);
        }
    }
}

TEST(PopoverEngine, ATranslucentPopoverSwitchesToOpaqueOnce) {
    // The values sit on both sides of the limit: 244 still counts as translucent, 245 as opaque.
    // All are well above the alpha limits for visible pixels and margins, so neither dropping nor
    // trimming interferes.
    for (const std::uint8_t centre : {200, 244, 245}) {
        SCOPED_TRACE(static_cast<int>(centre));
        CaptureEngineRig rig;
        ASSERT_TRUE(rig.start(windowInfo(0x40, 120, 80, 3)));
        ASSERT_FALSE(rig.source.config().opaque);
        rig.emit(bgraPicture(120, 80, 0, {40, 200, 60, centre}, 1000));
        // The second picture is just as translucent as the first, so a count of one reconfigure
        // shows that the switch is not repeated.
        rig.emit(bgraPicture(120, 80, 0, {40, 200, 60, centre}, 1016));
        const bool switches = centre <= 244;
        EXPECT_EQ(rig.count("reconfigure"), switches ? 1u : 0u);
        EXPECT_EQ(rig.source.config().opaque, switches);
        EXPECT_EQ(rig.taken().size(), 2u) << "a translucent popover is not dropped";
    }
}

}  // namespace
}  // namespace quorvi::app
