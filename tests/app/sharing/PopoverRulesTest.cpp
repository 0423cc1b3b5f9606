// Which auxiliary windows are captured as popovers, and when a popover's cached inset is dropped.
#include "app/sharing/PopoverRules.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::sharing {
namespace {

// Two tables of boundary values drive value-parameterised tests, so each row runs as a test named
// after its first field. One table feeds a layer and a size to isCapturablePopover; the other
// compares a fixed 300 x 200 frame with a later one through popoverSizeChanged. No state passes
// from row to row.
struct PopoverCase {
    std::string name;
    std::int32_t layer;
    double width, height;
    bool captured;
};

class Popovers : public ::testing::TestWithParam<PopoverCase> {};

TEST_P(Popovers, SizeAndLayer) {
    const auto& c = GetParam();
    // The position is fixed, so a row varies layer and size alone; 400 is the layer limit handed
    // in, itself already outside.
    EXPECT_EQ(isCapturablePopover(c.layer, platform::Rect{10, 10, c.width, c.height}, 400), c.captured);
}

// 42 x 36 passes by its height and 50 x 22 by its width, while 49 x 35 is one short of both. 41 x
// 100 and 100 x 21 show that one large side does not make up for the other.
INSTANTIATE_TEST_SUITE_P(Table, Popovers,
                         ::testing::Values(PopoverCase{"TooSmallBothWays", 101, 49, 35, false},
                                           PopoverCase{"WideEnough", 101, 50, 22, true},
                                           PopoverCase{"HighEnough", 101, 42, 36, true},
                                           PopoverCase{"TooNarrow", 101, 41, 100, false},
                                           PopoverCase{"TooFlat", 101, 100, 21, false},
                                           PopoverCase{"LayerZero", 0, 300, 300, false},
                                           PopoverCase{"NegativeLayer", -20, 300, 300, false},
                                           PopoverCase{"LayerOne", 1, 300, 300, true},
                                           PopoverCase{"LayerJustBelowTheLimit", 399, 300, 300, true},
                                           PopoverCase{"LayerAtTheLimit", 400, 300, 300, false}),
                         [](const auto& info) { return info.param.name; });

struct ResizeCase {
    std::string name;
    platform::Rect now;
    bool changed;
};

class PopoverResizes : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(PopoverResizes, MoreThanTwoPoints) {
    EXPECT_EQ(popoverSizeChanged(platform::Rect{100, 100, 300, 200}, GetParam().now), GetParam().changed);
}

// Growing and shrinking count alike: 302 and 298 differ from 300 by exactly 2 and are no change,
// while 303, 197 against 200, and 202.5 against 200 go beyond it.
INSTANTIATE_TEST_SUITE_P(Table, PopoverResizes,
                         ::testing::Values(ResizeCase{"Same", {100, 100, 300, 200}, false},
                                           ResizeCase{"MovedOnly", {500, 700, 300, 200}, false},
                                           ResizeCase{"WiderBy2", {100, 100, 302, 200}, false},
                                           ResizeCase{"NarrowerBy2", {100, 100, 298, 200}, false},
                                           ResizeCase{"WiderBy3", {100, 100, 303, 200}, true},
                                           ResizeCase{"LowerBy3", {100, 100, 300, 197}, true},
                                           ResizeCase{"HigherBy2Point5", {100, 100, 300, 202.5}, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvi::app::sharing
