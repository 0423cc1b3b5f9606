/*
 * Pins the numbers of the layout functions with tables of inputs and exact expected frames. Two
 * coordinate systems are in play: view frames (ViewRect) count y down from the top, while window
 * and work area frames (PointRect) count it up, so a window's top edge is its y plus its height.
 * The width rule of the first test returns in the hover and detached bars, where a window 700 wide
 * gives 434 both times. The tests share no state and can run in any order.
 */
#include "app/presentation/ProxyBarLayout.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::proxy_bar_layout {
namespace {

TEST(ProxyBarLayout, BarsAreSixtyTwoPercentOfTheWindowBetween396And520Points) {
    // 700 x 0.62 = 434 lies between the limits and stands; 500 gives 310 and is raised to 396,
    // 1000 gives 620 and is cut to 520. 638.7 gives 395.994, just short of the lower limit.
    const std::pair<double, double> cases[] = {{500, 396}, {1000, 520}, {700, 434}, {0, 396}, {638.7, 396}};
    for (const auto& [window, bar] : cases) EXPECT_DOUBLE_EQ(barWidth(window), bar) << window;
}

TEST(ProxyBarLayout, TheHoverBarIsCentredSixPointsUnderTheTop) {
    // (700 - 434) / 2 = 133 on either side.
    EXPECT_EQ(hoverBarFrame({700, 400}), (ViewRect{133, 6, 434, 28}));
    EXPECT_EQ(hoverBarFrame({1000, 500}), (ViewRect{240, 6, 520, 28}));
    // Narrower than the bar: it overhangs both sides alike.
    EXPECT_EQ(hoverBarFrame({300, 200}), (ViewRect{-48, 6, 396, 28}));
}

TEST(ProxyBarLayout, TheHudSitsTenPointsFromTheLeftAndBottomAndTheOverlayFillsTheView) {
    // y counts down here: 500 - 10 - 62 = 428.
    EXPECT_EQ(hudFrame({1000, 500}), (ViewRect{10, 428, 368, 62}));
    EXPECT_EQ(dropOverlayFrame({1000, 500}), (ViewRect{0, 0, 1000, 500}));
}

struct DetachedCase {
    const char* name;
    PointRect window;
    bool fullScreen;
    PointRect expected;
};

// Above means a gap of 6 over the top edge, below a gap of 6 plus the bar's 28 under the bottom
// edge. The result is then kept 6 points inside the work area's sides and 8 above its bottom.
TEST(ProxyBarLayout, TheDetachedBarSitsAboveTheWindowOrBelowItWithoutRoom) {
    const PointRect work{0, 0, 1440, 875};  // host points: y grows upwards
    for (const DetachedCase& c : {
             // x = 200 + (700 - 434) / 2 = 333, y = 100 + 500 + 6 = 606. Without room above, the
             // next case gives 340 - 6 - 28 = 306.
             DetachedCase{"room above", {200, 100, 700, 500}, false, {333, 606, 434, 28}},
             // Top edge 35 points under the work area's top: no room.
             DetachedCase{"no room above", {200, 340, 700, 500}, false, {333, 306, 434, 28}},
             DetachedCase{"36 points under the top still fits", {200, 339, 700, 500}, false, {333, 845, 434, 28}},
             DetachedCase{"no room above, under it off the work area", {200, 10, 700, 860}, false, {333, 8, 434, 28}},
             DetachedCase{"full screen", {0, 0, 1440, 875}, true, {460, 8, 520, 28}},
             DetachedCase{"pulled in from the left", {-400, 100, 500, 300}, false, {6, 406, 396, 28}},
             DetachedCase{"pulled in from the right", {1300, 100, 500, 300}, false, {1038, 406, 396, 28}},
             DetachedCase{"halves round away from zero", {0.5, 100, 1000, 300}, false, {241, 406, 520, 28}},
         })
        EXPECT_EQ(detachedBarFrame(c.window, work, c.fullScreen), c.expected) << c.name;
    // Without a work area the plain sums stay: -400 + (500 - 396) / 2 = -348 and 900 + 300 + 6 =
    // 1206.
    EXPECT_EQ(detachedBarFrame({-400, 900, 500, 300}, std::nullopt, false), (PointRect{-348, 1206, 396, 28}))
        << "no screen: not clamped";
}

TEST(ProxyBarLayout, FramesWithinHalfAPointAreNotSetAgain) {
    // A difference of exactly half a point still counts as the same, for sizes as well as
    // positions.
    EXPECT_TRUE(nearlySameFrame({10, 10, 400, 28}, {10.5, 9.5, 400.5, 28}));
    EXPECT_FALSE(nearlySameFrame({10, 10, 400, 28}, {10.6, 10, 400, 28}));
    EXPECT_FALSE(nearlySameFrame({10, 10, 400, 28}, {10, 10, 400, 28.6}));
}

struct SettleCase {
    const char* name;
    PointSize remote, content;
    PointRect window;
    std::optional<PointRect> work;
    std::optional<PointRect> expected;
};

// The content keeps its width and takes its height from the remote shape. Since y grows upwards,
// holding the top left corner means moving y: the top at 100 + 700 = 800 less the new height 900 x
// 600 / 1000 = 540 gives 260.
TEST(ProxyBarLayout, ALiveResizeSettlesToTheRemoteShapeKeepingTheTopLeftCorner) {
    const PointRect work{0, 0, 1440, 875};
    for (const SettleCase& c : {
             // Window minus content is the border and is added back, so 902 x 724 around 900 x 700
             // settles to 902 x 564. A height over the work area's less 20 is cut, 875 - 20 = 855,
             // and the width follows as 427.5, rounded to 428.
             SettleCase{"1000 x 600 dragged to 900 x 700", {1000, 600}, {900, 700}, {100, 100, 900, 700}, work,
                        PointRect{100, 260, 900, 540}},
             SettleCase{"a border kept", {1000, 600}, {900, 700}, {100, 100, 902, 724}, work,
                        PointRect{100, 260, 902, 564}},
             SettleCase{"taller than the work area", {400, 800}, {800, 700}, {0, 100, 800, 700}, work,
                        PointRect{0, 800 - 855, 428, 855}},
             SettleCase{"within 6 points of the remote size", {1000, 600}, {1006, 594}, {0, 0, 1006, 594}, work,
                        std::nullopt},
             SettleCase{"within 0.015 of the aspect", {1000, 600}, {500, 298}, {0, 0, 500, 298}, work, std::nullopt},
             SettleCase{"a tiny remote window", {10, 600}, {500, 300}, {0, 0, 500, 300}, work, std::nullopt},
             SettleCase{"no screen", {400, 800}, {800, 700}, {0, 100, 800, 700}, std::nullopt,
                        PointRect{0, 800 - 1600, 800, 1600}},
             SettleCase{"a tiny work area: at least 200 tall", {400, 800}, {800, 700}, {0, 100, 800, 700},
                        PointRect{0, 0, 300, 150}, PointRect{0, 600, 100, 200}},
         })
        EXPECT_EQ(settledAspectFrame(c.remote, c.content, c.window, c.work), c.expected) << c.name;
}

}  // namespace
}  // namespace quorvi::app::proxy_bar_layout
