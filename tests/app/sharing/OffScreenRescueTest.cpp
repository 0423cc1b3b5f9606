// Windows lost beyond the displays: which windows a display still holds, and where a rescued one
// is put (the display of its application's primary window, inset, shrunk to fit, cascaded).
#include "app/sharing/OffScreenRescue.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::sharing {
namespace {

using platform::Point;
using platform::Rect;

const Rect kLeft{0, 0, 1920, 1080};
const Rect kRight{1920, 0, 1280, 1024};

struct HoldCase {
    std::string name;
    Rect window;
    bool held;
};

class DisplayHolds : public ::testing::TestWithParam<HoldCase> {};

TEST_P(DisplayHolds, ByCentreOrAQuarterOfTheArea) {
    EXPECT_EQ(displayHoldsWindow(kLeft, GetParam().window), GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayHolds,
    ::testing::Values(HoldCase{"Inside", {100, 100, 400, 300}, true},
                      // 400 x 400 window, 100 x 400 on the display: exactly a quarter.
                      HoldCase{"ExactlyAQuarterOnDisplay", {-300, 100, 400, 400}, true},
                      HoldCase{"JustUnderAQuarter", {-301, 100, 400, 400}, false},
                      HoldCase{"CentreOnDisplayLittleOverlap", {1900, 1060, 30, 30}, true},
                      HoldCase{"FarBeyond", {5000, 5000, 400, 300}, false},
                      HoldCase{"TouchingEdgeOnly", {1920, 0, 100, 100}, false},
                      // Zero-size windows count as 1 square point: only the centre decides.
                      HoldCase{"EmptyInside", {10, 10, 0, 0}, true},
                      HoldCase{"EmptyOutside", {-10, -10, 0, 0}, false}),
    [](const auto& info) { return info.param.name; });

TEST(RescueDisplay, FollowsThePrimaryWindowElseTheFirstDisplayElseTheMain) {
    const Rect mainDisplay{0, 0, 800, 600};
    EXPECT_EQ(rescueDisplay({kLeft, kRight}, Rect{2000, 100, 400, 300}, mainDisplay), kRight);
    EXPECT_EQ(rescueDisplay({kLeft, kRight}, Rect{9000, 100, 400, 300}, mainDisplay), kLeft);
    EXPECT_EQ(rescueDisplay({kLeft, kRight}, std::nullopt, mainDisplay), kLeft);
    EXPECT_EQ(rescueDisplay({}, Rect{2000, 100, 400, 300}, mainDisplay), mainDisplay);
}

TEST(RescueUsableArea, InsetButNeverBelowTheMinimum) {
    EXPECT_EQ(rescueUsableArea(kRight), (Rect{1944, 44, 1232, 956}));
    EXPECT_EQ(rescueUsableArea(Rect{0, 0, 100, 100}), (Rect{24, 44, 200, 160}));
}

TEST(RescueShrink, OnlyWhenTheWindowDoesNotFit) {
    const Rect usable = rescueUsableArea(kLeft);  // 1872 x 1012
    EXPECT_EQ(rescueShrunkSize(usable, 800, 600), std::nullopt);
    EXPECT_EQ(rescueShrunkSize(usable, 1872, 1012), std::nullopt);
    EXPECT_EQ(rescueShrunkSize(usable, 2500, 600), (Point{1872, 600}));
    EXPECT_EQ(rescueShrunkSize(usable, 800, 1500), (Point{800, 1012}));
}

struct PositionCase {
    std::string name;
    double width, height;
    int index;
    Point expected;
};

class RescuePositions : public ::testing::TestWithParam<PositionCase> {};

TEST_P(RescuePositions, CascadeInsideTheUsableArea) {
    const Rect usable = rescueUsableArea(kLeft);
    const auto& c = GetParam();
    EXPECT_EQ(rescuePosition(usable, c.width, c.height, c.index), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RescuePositions,
                         ::testing::Values(PositionCase{"First", 400, 300, 0, {84, 84}},
                                           PositionCase{"Second", 400, 300, 1, {112, 112}},
                                           PositionCase{"Eighth", 400, 300, 7, {280, 280}},
                                           PositionCase{"NinthStartsOver", 400, 300, 8, {84, 84}},
                                           // As large as the usable area: at its corner, 24 / 44.
                                           PositionCase{"FillsTheArea", 1872, 1012, 0, {24, 44}},
                                           PositionCase{"FillsTheAreaLaterInTheCascade", 1872, 1012, 3, {24, 44}},
                                           // Near the area's size: pulled back so its far edges stay in.
                                           PositionCase{"NearlyFills", 1850, 1000, 2, {46, 56}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvi::app::sharing
