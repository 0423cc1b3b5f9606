/*
 * Checks the arithmetic that sizes and places proxy windows, apart from any real window: pixels to
 * points, fitting a window or popover into the visible area, the placement scale, and the
 * conversion between points and screen coordinates. Points have their origin at the bottom left
 * with y growing upwards, while screen coordinates start at the top left, so conversion needs the
 * main screen's height. Most tests walk a table of named cases and compare whole sizes or
 * rectangles.
 */
#include "app/presentation/ProxyWindowGeometry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace quorvi::app {
namespace {

using namespace proxy_geometry;

struct LogicalCase {
    std::uint16_t width, height;
    PointSize expected;
};

TEST(ProxyWindowGeometry, LogicalSizeIsHalfThePixelsAndAtLeastFiftyPoints) {
    // Halves are kept, not rounded: 65535 pixels are 32767.5 points. The lower limit of 50 applies
    // to each side by itself, so an empty frame still gives 50 x 50.
    for (const LogicalCase& c : {LogicalCase{640, 400, {320, 200}}, LogicalCase{60, 40, {50, 50}},
                                 LogicalCase{3840, 2160, {1920, 1080}}, LogicalCase{0, 0, {50, 50}},
                                 LogicalCase{65535, 101, {32767.5, 50.5}}})
        EXPECT_EQ(logicalSizeFor(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

TEST(ProxyWindowGeometry, TwoPointsOrLessIsTheSameSize) {
    // Each side is compared by itself: two points off on both is still the same size, while 3 or
    // 3.5 on a single side is not.
    EXPECT_TRUE(sameLogicalSize({320, 200}, {322, 198}));
    EXPECT_FALSE(sameLogicalSize({320, 200}, {323, 200}));
    EXPECT_FALSE(sameLogicalSize({320, 200}, {320, 196.5}));
}

struct FitCase {
    const char* name;
    PointSize logical;
    PointRect current, visible, expected;
};

TEST(ProxyWindowGeometry, NormalWindowsFitTheVisibleAreaAtTheirBottomLeftCorner) {
    // The size may use the area less 40 points each way, and the place keeps 16 points from the
    // edges. In the first case the top limit is 25 + 875 - 16 = 884, so y = 884 - 787 = 97, and x
    // = 1440 - 16 - 1400 = 24. On the tiny screen the right and top limits win, giving -56 for
    // both.
    const PointRect visible{0, 25, 1440, 875};
    for (const FitCase& c : {
             // 1920 x 1080 scaled by min(1400 / 1920, 835 / 1080), whole points.
             FitCase{"larger than the screen", {1920, 1080}, {220, 200, 960, 680}, visible, {24, 97, 1400, 787}},
             FitCase{"fits where it is", {320, 200}, {220, 200, 960, 680}, visible, {220, 200, 320, 200}},
             FitCase{"pulled off the left and bottom edges", {320, 200}, {-500, -50, 10, 10}, visible, {16, 41, 320, 200}},
             FitCase{"pulled off the right and top edges", {320, 200}, {1400, 880, 10, 10}, visible,
                     {1440 - 320 - 16, 900 - 200 - 16, 320, 200}},
             // The largest size is never below 320 x 240, even on a tiny screen.
             FitCase{"tiny screen", {1000, 1000}, {0, 0, 1, 1}, {0, 0, 200, 200}, {200 - 240 - 16, 200 - 240 - 16, 240, 240}},
         }) {
        EXPECT_EQ(fittedWindowFrame(c.logical, c.current, c.visible), c.expected) << c.name;
    }
}

struct PopoverCase {
    const char* name;
    PointRect parent;
    double relX, relY;
    PointSize size;
    std::optional<PointRect> visible;
    PointRect expected;
};

TEST(ProxyWindowGeometry, PopoversHangFromTheirParentsTopLeftInsideTheVisibleArea) {
    // A popover goes to x = parent x + relX and y = parent top - relY - height, then is kept 6
    // points inside this area. The first case gives 600 - 30 - 80 = 490; the one off the bottom
    // gives 100 - 90 - 100 = -90 and is raised to 6. Without a visible area no limit applies.
    const PointRect visible{0, 0, 1440, 900};
    for (const PopoverCase& c : {
             PopoverCase{"below the offset", {100, 300, 400, 300}, 20, 30, {120, 80}, visible, {120, 490, 120, 80}},
             PopoverCase{"parent at the right edge", {1300, 300, 400, 300}, 100, 0, {200, 100}, visible,
                         {1440 - 200 - 6, 500, 200, 100}},
             PopoverCase{"off the bottom", {100, 0, 200, 100}, 0, 90, {100, 100}, visible, {100, 6, 100, 100}},
             // Shrunk to the visible area less 12 points; its place comes from its own height.
             PopoverCase{"larger than the screen", {0, 0, 1440, 900}, 0, 0, {2000, 1200}, visible, {6, 6, 1428, 888}},
             PopoverCase{"no screen", {100, 300, 400, 300}, 20, 30, {120, 80}, std::nullopt, {120, 490, 120, 80}},
         }) {
        EXPECT_EQ(popoverFrame(c.parent, c.relX, c.relY, c.size, c.visible), c.expected) << c.name;
    }
}

TEST(ProxyWindowGeometry, PlacementScaleIsOneForTinyRemoteWindows) {
    EXPECT_DOUBLE_EQ(placementScale(800, 400), 2.0);
    // Plain division would give 80 here and would divide by zero in the next case; both fall back
    // to 1.
    EXPECT_DOUBLE_EQ(placementScale(800, 10), 1.0);
    EXPECT_DOUBLE_EQ(placementScale(800, 0), 1.0);
}

TEST(ProxyWindowGeometry, ScreenCoordinatesFlipAgainstTheMainScreen) {
    const ScreenRect screen{.left = 30, .top = 100, .width = 320, .height = 200};
    const PointRect points = fromScreen(screen, 1080);
    // The flip turns a top edge into a bottom edge, so the height is subtracted too: y = 780.
    // Converting back must give the same rectangle.
    EXPECT_EQ(points, (PointRect{30, 1080 - 100 - 200, 320, 200}));
    EXPECT_EQ(toScreen(points, 1080), screen);
}

TEST(ProxyWindowGeometry, AbsurdCoordinatesEndAtTheWindowSystemsRange) {
    struct Case {
        const char* name;
        PointRect points;
        ScreenRect expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limit of 32767 applies to the point values before the flip, so far down gives a top of
    // 1080 + 32767 - 100 = 33747. Negative sizes and NaN become 0. Limiting has to precede the
    // conversion to integers, which is undefined in C++ for a double out of range.
    for (const Case& c : {
             Case{"far right and up", {1e38, 1e38, 100, 100}, {32767, 1080 - 32767 - 100, 100, 100}},
             Case{"far left and down", {-1e38, -1e38, 100, 100}, {-32767, 1080 + 32767 - 100, 100, 100}},
             Case{"huge and negative sizes", {0, 0, 1e300, -5}, {0, 1080, 32767, 0}},
             Case{"not numbers", {nan, nan, nan, nan}, {0, 1080, 0, 0}},
         }) {
        EXPECT_EQ(toScreen(c.points, 1080), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quorvi::app
