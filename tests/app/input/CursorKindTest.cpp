// Cursor kinds from the host cursor's name or, unnamed, its shape.
#include "app/sidechannels/input/CursorKind.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::input {
namespace {

struct Case {
    platform::CursorImage cursor;
    const char* kind;
};

TEST(CursorKind, ByNameThenByShape) {
    const Case cases[] = {
        {{"xterm", 16, 16, 0, 0}, "ibeam"},
        {{"text", 16, 16, 0, 0}, "ibeam"},
        {{"hand2", 16, 16, 0, 0}, "pointing_hand"},
        {{"pointer", 16, 16, 0, 0}, "pointing_hand"},
        {{"sb_h_double_arrow", 16, 16, 8, 8}, "resize_lr"},
        {{"ew-resize", 16, 16, 8, 8}, "resize_lr"},
        {{"sb_v_double_arrow", 16, 16, 8, 8}, "resize_ud"},
        {{"ns-resize", 16, 16, 8, 8}, "resize_ud"},
        {{"left_side", 16, 16, 0, 8}, "resize_left"},
        {{"e-resize", 16, 16, 0, 8}, "resize_right"},
        {{"top_side", 16, 16, 0, 8}, "resize_up"},
        {{"s-resize", 16, 16, 0, 8}, "resize_down"},
        {{"grab", 16, 16, 8, 8}, "open_hand"},
        {{"grabbing", 16, 16, 8, 8}, "closed_hand"},
        {{"crosshair", 16, 16, 8, 8}, "crosshair"},
        {{"left_ptr", 16, 16, 8, 8}, "arrow"},
        {{"default", 8, 18, 4, 9}, "arrow"},  // a name wins over the shape
        {{"wait", 8, 18, 4, 9}, "arrow"},
        // Unnamed: a centred hot spot in an upright image is a text cursor.
        {{"", 8, 18, 4, 9}, "ibeam"},
        {{"", 16, 16, 0, 0}, "arrow"},
        {{"", 18, 8, 9, 4}, "arrow"},
        {{"", 8, 18, 7, 9}, "arrow"},
        {{"", 16, 16, 8, 8}, "ibeam"},
        {{"", 0, 0, 0, 0}, "arrow"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyCursor(c.cursor), c.kind) << c.cursor.name << " " << c.cursor.width << "x" << c.cursor.height;
    EXPECT_EQ(classifyCursor(std::nullopt), "arrow");
}

}  // namespace
}  // namespace quorvi::app::input
