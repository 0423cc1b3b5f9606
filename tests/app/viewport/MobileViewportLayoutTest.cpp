// The fitted size, origin and work area of a window for a phone or tablet canvas, and where it
// goes back to.
#include "app/capture/MobileViewportLayout.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvi::app::viewport {
namespace {

MobileViewportSpec canvas(double width, double height, std::string kind = "phone", std::int64_t base = 0,
                          std::uint32_t policy = 0) {
    return MobileViewportSpec{.enabled = true,
                              .canvasWidthPt = width,
                              .canvasHeightPt = height,
                              .preferredBaseWidth = base,
                              .deviceKind = std::move(kind),
                              .targetWindowID = 5,
                              .heightOverflowPolicy = policy};
}

constexpr Rect kRoomy{0, 0, 2000, 1400};

struct SizeCase {
    const char* name;
    MobileViewportSpec spec;
    Rect workArea;
    Size expected;
};

class FittedSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(FittedSizeTest, GivesTheCanvasAspectAtAReadableWidth) {
    EXPECT_EQ(fittedSize(GetParam().spec, GetParam().workArea), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Canvases, FittedSizeTest,
    testing::Values(
        SizeCase{"phonePortrait", canvas(540, 960), kRoomy, {430, 764}},
        SizeCase{"phoneLandscape", canvas(960, 540), kRoomy, {764, 430}},
        // Too tall: policy 0 keeps the aspect by narrowing, any other cuts the height.
        SizeCase{"tabletShrinksWidth", canvas(1024, 1366, "tablet", 0, 0), {0, 0, 1600, 1000}, {750, 1000}},
        SizeCase{"tabletCutsHeight", canvas(1024, 1366, "tablet", 0, 1), {0, 0, 1600, 1000}, {826, 1000}},
        // A tiny canvas counts as its smallest accepted size once the request has clamped it; the
        // aspect is clamped here.
        SizeCase{"tallestAspect", canvas(200, 2000, "phone", 0, 1), kRoomy, {430, 968}},
        SizeCase{"widestAspect", canvas(2000, 200), kRoomy, {1194, 430}},
        SizeCase{"smallPreference", canvas(540, 960, "phone", 250), kRoomy, {300, 533}},
        SizeCase{"largePreferenceThenWorkArea", canvas(540, 960, "phone", 5000, 1), {0, 0, 1700, 1300},
                 {1700, 1300}},
        SizeCase{"largePreferenceCapped", canvas(1000, 400, "phone", 5000), {0, 0, 2400, 1400}, {1920, 768}},
        SizeCase{"tabletLandscapeFloor", canvas(700, 500, "tablet"), kRoomy, {640, 457}},
        // A work area smaller than the least usable side counts as that side.
        SizeCase{"tinyWorkArea", canvas(540, 960), {0, 0, 100, 100}, {300, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MobileViewportLayout, ATinyCanvasFitsAsTheSmallestAcceptedOne) {
    // The request raises both sides to 200 before fitting: a square canvas.
    EXPECT_EQ(fittedSize(canvas(200, 200), kRoomy), (Size{430, 430}));
    EXPECT_DOUBLE_EQ(aspectRatio(canvas(200, 2000)), 2.25);
    EXPECT_DOUBLE_EQ(aspectRatio(canvas(2000, 200)), 0.36);
}

TEST(MobileViewportLayout, TheOriginKeepsTheCentreAndTopInsideTheWorkArea) {
    const Rect work{10, 30, 1900, 1000};
    // Centre x 500 and top 200 kept.
    EXPECT_EQ(fittedOrigin({100, 200, 800, 600}, {430, 764}, work), (Point{285, 200}));
    // Pushed right and up from the bottom-right corner, rounded.
    EXPECT_EQ(fittedOrigin({1700, 900, 400, 300}, {430, 764}, work), (Point{1480, 266}));
    // Left and top edges hold.
    EXPECT_EQ(fittedOrigin({-500, -50, 300, 200}, {430, 764}, work), (Point{10, 30}));
    // Larger than the work area: its left and top edges.
    EXPECT_EQ(fittedOrigin({300, 300, 200, 200}, {2500, 1500}, work), (Point{10, 30}));
    // A half rounds away from zero.
    EXPECT_EQ(fittedOrigin({0.5, 100, 100, 100}, {100, 100}, {0, 0, 1000, 1000}), (Point{1, 100}));
}

TEST(MobileViewportLayout, AWindowWiderThanAskedGetsTheHeightOfItsWidth) {
    const Rect work{0, 0, 1800, 1000};
    const MobileViewportSpec phone = canvas(540, 960);
    // 600 wide where 430 was asked: 1067 tall, cut at the work area.
    EXPECT_EQ(minimumWidthCorrection(phone, {430, 764}, {600, 764}, work), (Size{600, 1000}));
    EXPECT_EQ(minimumWidthCorrection(phone, {430, 764}, {500, 764}, {0, 0, 1800, 1400}), (Size{500, 889}));
    // At most 8 wider, or barely taller: as it is.
    EXPECT_EQ(minimumWidthCorrection(phone, {430, 764}, {438, 764}, work), std::nullopt);
    EXPECT_EQ(minimumWidthCorrection(phone, {430, 764}, {600, 1000}, work), std::nullopt);
    // Only the policy that keeps the aspect corrects.
    EXPECT_EQ(minimumWidthCorrection(canvas(540, 960, "phone", 0, 1), {430, 764}, {600, 764}, work), std::nullopt);
}

platform::ScreenInfo screen(double x, double y, double w, double h, double workTop = 0) {
    return platform::ScreenInfo{.x = x, .y = y, .width = w, .height = h,
                                .workX = x, .workY = y + workTop, .workWidth = w, .workHeight = h - workTop};
}

TEST(MobileViewportLayout, TheWorkAreaIsTheScreenHoldingTheCentre) {
    const std::vector<platform::ScreenInfo> two{screen(0, 0, 1920, 1080, 30), screen(1920, 0, 1280, 1024)};
    // Mostly on the first, centre on the second: the second.
    EXPECT_EQ(workAreaFor({1300, 100, 1300, 400}, two, {}), (Rect{1926, 6, 1268, 1012}));
    // Centre on the first.
    EXPECT_EQ(workAreaFor({1000, 100, 1000, 400}, two, {}), (Rect{6, 36, 1908, 1038}));
    // On neither: the one it overlaps most; overlapping neither: the first.
    EXPECT_EQ(workAreaFor({3100, 1000, 400, 400}, two, {}), (Rect{1926, 6, 1268, 1012}));
    EXPECT_EQ(workAreaFor({5000, 5000, 100, 100}, two, {}), (Rect{6, 36, 1908, 1038}));
    // No screens: the main bounds less a top bar and a dock.
    EXPECT_EQ(workAreaFor({0, 0, 10, 10}, {}, {0, 0, 1600, 900}), (Rect{6, 34, 1588, 808}));
    EXPECT_EQ(workAreaFor({0, 0, 10, 10}, {}, {0, 0, 800, 300}), (Rect{6, 34, 788, 348}));
}

TEST(MobileViewportLayout, AWindowGoesBackWhereItWasUnlessThatIsOnNoDisplay) {
    const std::vector<Rect> displays{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const Rect main{0, 0, 1920, 1080};
    EXPECT_EQ(restoreOrigin({2000, 100, 800, 600}, displays, main), (Point{2000, 100}));
    EXPECT_EQ(restoreOrigin({2000, 100, 800, 600}, {}, main), (Point{2000, 100}));
    // Centred on the main display, with the margins for a large one.
    EXPECT_EQ(restoreOrigin({3300, 100, 800, 600}, displays, main), (Point{560, 240}));
    EXPECT_EQ(restoreOrigin({3300, 100, 1900, 1060}, displays, main), (Point{40, 48}));
}

TEST(MobileViewportLayout, SlacksOfResizesAndLeftBehindWindows) {
    EXPECT_FALSE(isManualResize({430, 764}, {458, 736}));
    EXPECT_TRUE(isManualResize({430, 764}, {459, 764}));
    EXPECT_TRUE(isManualResize({430, 764}, {430, 735}));
    EXPECT_TRUE(matchesLeftBehind({430, 764}, {437.5, 757}));
    EXPECT_FALSE(matchesLeftBehind({430, 764}, {438, 764}));
}

TEST(MobileViewportLayout, ARepeatedRequestKeepsThePlacedGeometryOnlyWhenNothingThatMattersChanged) {
    const MobileViewportSpec before = canvas(540, 960);
    MobileViewportSpec now = before;
    now.canvasWidthPt += 1.9;
    now.deviceKind = "tablet";  // not part of the comparison
    EXPECT_TRUE(keepsPlacedGeometry(now, before, true));
    EXPECT_FALSE(keepsPlacedGeometry(now, before, false));
    EXPECT_FALSE(keepsPlacedGeometry(now, std::nullopt, true));
    MobileViewportSpec other = now;
    other.canvasHeightPt += 2;
    EXPECT_FALSE(keepsPlacedGeometry(other, before, true));
    other = now, other.preferredBaseWidth = 500;
    EXPECT_FALSE(keepsPlacedGeometry(other, before, true));
    other = now, other.heightOverflowPolicy = 1;
    EXPECT_FALSE(keepsPlacedGeometry(other, before, true));
    other = now, other.targetWindowID = 6;
    EXPECT_FALSE(keepsPlacedGeometry(other, before, true));
}

TEST(MobileViewportLayout, ZoomStepsBecomeAtMostTwelvePresses) {
    EXPECT_EQ(zoomPresses(0), (ZoomPresses{}));
    EXPECT_EQ(zoomPresses(2), (ZoomPresses{24, 2}));
    EXPECT_EQ(zoomPresses(-3), (ZoomPresses{27, 3}));
    EXPECT_EQ(zoomPresses(20), (ZoomPresses{24, 12}));
    EXPECT_EQ(zoomPresses(-20), (ZoomPresses{27, 12}));
}

}  // namespace
}  // namespace quorvi::app::viewport
