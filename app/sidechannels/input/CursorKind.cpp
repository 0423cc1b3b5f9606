/*
 * Sorts a host cursor in two stages: its name is looked up in a fixed table, and a cursor without
 * a name is judged by its size and hot spot. Whatever neither stage recognises comes out as
 * "arrow", so a missing cursor or an unknown name still gives a kind.
 */
#include "app/sidechannels/input/CursorKind.hpp"

#include <cmath>
#include <string_view>
#include <unordered_map>

namespace quorvi::app::input {

namespace {

const std::unordered_map<std::string_view, std::string_view>& kindsByName() {
    // Built at the first call and only read afterwards. Keys and values are views of string
    // literals, so they stay valid for the whole run.
    static const std::unordered_map<std::string_view, std::string_view> kinds = {
        {"xterm", "ibeam"}, {"text", "ibeam"}, {"ibeam", "ibeam"}, {"vertical-text", "ibeam"},
        {"hand1", "pointing_hand"}, {"hand2", "pointing_hand"}, {"hand", "pointing_hand"},
        {"pointer", "pointing_hand"}, {"pointing_hand", "pointing_hand"},
        {"sb_h_double_arrow", "resize_lr"}, {"h_double_arrow", "resize_lr"}, {"ew-resize", "resize_lr"},
        {"col-resize", "resize_lr"}, {"size_hor", "resize_lr"}, {"split_h", "resize_lr"},
        {"sb_v_double_arrow", "resize_ud"}, {"v_double_arrow", "resize_ud"}, {"ns-resize", "resize_ud"},
        {"row-resize", "resize_ud"}, {"size_ver", "resize_ud"}, {"split_v", "resize_ud"},
        {"left_side", "resize_left"}, {"w-resize", "resize_left"}, {"sb_left_arrow", "resize_left"},
        {"right_side", "resize_right"}, {"e-resize", "resize_right"}, {"sb_right_arrow", "resize_right"},
        {"top_side", "resize_up"}, {"n-resize", "resize_up"}, {"sb_up_arrow", "resize_up"},
        {"bottom_side", "resize_down"}, {"s-resize", "resize_down"}, {"sb_down_arrow", "resize_down"},
        {"openhand", "open_hand"}, {"grab", "open_hand"},
        {"closedhand", "closed_hand"}, {"grabbing", "closed_hand"}, {"dnd-move", "closed_hand"},
        {"crosshair", "crosshair"}, {"cross", "crosshair"}, {"tcross", "crosshair"}, {"cross_reverse", "crosshair"},
        {"left_ptr", "arrow"}, {"default", "arrow"}, {"arrow", "arrow"}, {"top_left_arrow", "arrow"},
    };
    return kinds;
}

}  // namespace

std::string classifyCursor(const std::optional<platform::CursorImage>& cursor) {
    if (!cursor) return "arrow";
    if (const auto it = kindsByName().find(cursor->name); it != kindsByName().end()) return std::string(it->second);
    // A name outside the table ends here; the shape test below is for cursors with an empty name.
    if (!cursor->name.empty()) return "arrow";
    const double w = cursor->width, h = cursor->height;
    // A 16 by 24 image has its middle at 8, 12: a hot spot at 7, 11 passes, one at 4, 12 is 4
    // pixels off and fails. Without the size test an empty image with its hot spot at 0, 0 would
    // pass.
    if (w > 0 && h > 0 && std::fabs(cursor->hotX - w / 2) < 3 && std::fabs(cursor->hotY - h / 2) < 3 && w <= h)
        return "ibeam";
    return "arrow";
}

}  // namespace quorvi::app::input
