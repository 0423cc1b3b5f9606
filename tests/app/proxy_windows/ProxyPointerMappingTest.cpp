/*
 * Checks the pointer mappings and the click counter with tables of cases. Points, wheel deltas,
 * modifiers and cursor kinds go through free functions, so their rows stand alone. The counter's
 * rows run in order on one object, since each press is judged against the one before it.
 */
#include "app/presentation/ProxyPointerMapping.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvi::app::proxy_pointer {
namespace {

struct PointCase {
    const char* name;
    double x, y;
    PointSize view;
    RemotePoint expected;
};

// Each axis scales on its own: x 250 of 1000 gives 240 of 960, y 125 of 500 gives 170 of 680. One
// zero or negative side of the view makes both coordinates 0, as there is nothing to scale by.
TEST(ProxyPointerMapping, ViewPointsScaleToTheRemoteWindowClampedToItsEdges) {
    const PointSize view{1000, 500};
    const PointSize remote{960, 680};
    // NaN compares false with every number, so a clamp built on comparisons alone would let it
    // through.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (const PointCase& c : {
             PointCase{"centre", 500, 250, view, {480, 340}},
             PointCase{"top-left corner", 0, 0, view, {0, 0}},
             PointCase{"a quarter in, y grows downwards", 250, 125, view, {240, 170}},
             PointCase{"dragged out to the right", 1700, 250, view, {960, 340}},
             PointCase{"dragged out above", 500, -80, view, {480, 0}},
             PointCase{"dragged out below", 500, 9000, view, {480, 680}},
             PointCase{"dragged out to the left", -1, 250, view, {0, 340}},
             PointCase{"not a number", nan, nan, view, {0, 0}},
             PointCase{"empty view", 10, 10, {0, 500}, {0, 0}},
             PointCase{"negative view", 10, 10, {100, -5}, {0, 0}},
         })
        EXPECT_EQ(remotePoint(c.x, c.y, c.view, remote), c.expected) << c.name;
}

TEST(ProxyPointerMapping, HoverBarReachIsThirtyFourPointsFromTheTop) {
    EXPECT_TRUE(isInHoverBarReach(0));
    EXPECT_TRUE(isInHoverBarReach(30));
    // The limit itself is still within reach.
    EXPECT_TRUE(isInHoverBarReach(34));
    EXPECT_FALSE(isInHoverBarReach(34.5));
    EXPECT_FALSE(isInHoverBarReach(40));
}

struct WheelCase {
    const char* name;
    int pixelX, pixelY, angleX, angleY;
    WheelDelta expected;
};

TEST(ProxyPointerMapping, WheelDeltasArePointsWhenPreciseElseLines) {
    // An angle of 120 units is one line, and fractions are kept: 60 gives 0.5. A pixel delta is
    // passed on unscaled and the angle is then ignored.
    for (const WheelCase& c : {
             WheelCase{"one notch up", 0, 0, 0, 120, {0, 1, false}},
             WheelCase{"one notch down", 0, 0, 0, -120, {0, -1, false}},
             WheelCase{"one notch left", 0, 0, 120, 0, {1, 0, false}},
             WheelCase{"half a notch of a fine wheel", 0, 0, 0, 60, {0, 0.5F, false}},
             WheelCase{"touchpad points win over the angle", 3, -14, 24, -120, {3, -14, true}},
             WheelCase{"nothing", 0, 0, 0, 0, {0, 0, false}},
         })
        EXPECT_EQ(wheelDelta(c.pixelX, c.pixelY, c.angleX, c.angleY), c.expected) << c.name;
}

TEST(ProxyPointerMapping, ModifiersTakeTheWireBits) {
    EXPECT_EQ(modifierMask(Qt::NoModifier), 0U);
    EXPECT_EQ(modifierMask(Qt::ShiftModifier), 1U);
    // Ctrl stands for the command key: a Ctrl+click is a command-click on the host.
    EXPECT_EQ(modifierMask(Qt::ControlModifier), 8U);
    EXPECT_EQ(modifierMask(Qt::AltModifier), 4U);
    EXPECT_EQ(modifierMask(Qt::MetaModifier), 2U);
    // The keypad flag adds no bit: 1 for Shift and 8 for Ctrl make 9.
    EXPECT_EQ(modifierMask(Qt::ShiftModifier | Qt::ControlModifier | Qt::KeypadModifier), 9U);
}

TEST(ProxyPointerMapping, CursorKindsTakeTheirShapesAndUnknownOnesTheArrow) {
    const std::pair<const char*, Qt::CursorShape> cases[] = {
        {"ibeam", Qt::IBeamCursor},          {"pointing_hand", Qt::PointingHandCursor},
        {"resize_lr", Qt::SizeHorCursor},    {"resize_ud", Qt::SizeVerCursor},
        {"resize_left", Qt::SizeHorCursor},  {"resize_right", Qt::SizeHorCursor},
        {"resize_up", Qt::SizeVerCursor},    {"resize_down", Qt::SizeVerCursor},
        {"open_hand", Qt::OpenHandCursor},   {"closed_hand", Qt::ClosedHandCursor},
        {"crosshair", Qt::CrossCursor},      {"arrow", Qt::ArrowCursor},
        {"Crosshair", Qt::ArrowCursor},      {"", Qt::ArrowCursor},
        {"wait", Qt::ArrowCursor},
    };
    // Kinds match by exact case, so "Crosshair" gets the arrow like an unknown or empty kind.
    for (const auto& [kind, shape] : cases) EXPECT_EQ(cursorShapeFor(kind), shape) << kind;
}

TEST(ProxyPointerMapping, ClicksCountWithinTheIntervalAndDistanceOfTheSameButton) {
    using std::chrono::milliseconds;
    const SteadyTime t0{};
    struct Press {
        const char* name;
        int button, x, y;
        int atMs;
        std::uint32_t expected;
    };
    ClickCounter counter(milliseconds(400), 5);
    // Time and distance count from the previous press, not the first of the series: the triple at
    // 650 ms is 350 ms after the double, while 1100 is 450 ms later and starts again. x 106 is 6
    // away from 100, over the limit of 5. Only the last press is remembered, so returning to
    // button 0 gives 1 even at the same place.
    for (const Press& p : {
             Press{"first", 0, 100, 100, 0, 1},
             Press{"double", 0, 103, 98, 300, 2},
             Press{"triple", 0, 100, 100, 650, 3},
             Press{"too late", 0, 100, 100, 1100, 1},
             Press{"double again", 0, 100, 100, 1200, 2},
             Press{"too far", 0, 106, 100, 1300, 1},
             Press{"other button", 1, 106, 100, 1350, 1},
             Press{"back to the first button", 0, 106, 100, 1400, 1},
         }) {
        EXPECT_EQ(counter.press(p.button, p.x, p.y, t0 + milliseconds(p.atMs)), p.expected) << p.name;
        // current() repeats the count of the last press without counting another.
        EXPECT_EQ(counter.current(), p.expected) << p.name;
    }
}

}  // namespace
}  // namespace quorvi::app::proxy_pointer
