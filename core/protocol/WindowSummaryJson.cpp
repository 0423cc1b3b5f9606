/*
 * Converts the window list between its JSON text and the topology message, with WindowSummaryJson
 * as the form in the middle. Incoming text is parsed into summaries, which are then turned into
 * WindowInfo entries; a received update goes the other way, to summaries and then to text. The
 * functions share no state, and list order is kept in both directions.
 */
#include "core/protocol/WindowSummaryJson.hpp"

#include "core/protocol/JsonObjectWriter.hpp"
#include "core/protocol/StrictJson.hpp"

namespace quorvi::protocol {

namespace {

using nlohmann::json;
using namespace json_read;

Result<WindowSummaryJson> read_window(const json& object) {
    // Has to come before the key lookups: a number or an array in the list would otherwise be
    // reported as lacking "window_id".
    if (!object.is_object()) return fail(QuorviError::protocol("window is not a JSON object"));
    // read_u32 counts a missing key as success and leaves the 0 in place, so a required key needs
    // this test of its own.
    if (!object.contains("window_id")) return fail(QuorviError::protocol("missing key \"window_id\""));
    WindowSummaryJson w;
    if (auto r = read_u32(object, "window_id", w.window_id); !r) return fail(r.error());
    // From here on a missing key leaves the default set in WindowSummaryJson. A value of the wrong
    // type ends the record at once, and with it the whole list.
    if (auto r = read_u32(object, "parent_window_id", w.parent_window_id); !r) return fail(r.error());
    if (auto r = read_i32(object, "kind", w.kind); !r) return fail(r.error());
    if (auto r = read_f32(object, "rel_x", w.rel_x); !r) return fail(r.error());
    if (auto r = read_f32(object, "rel_y", w.rel_y); !r) return fail(r.error());
    if (auto r = read_f32(object, "width", w.width); !r) return fail(r.error());
    if (auto r = read_f32(object, "height", w.height); !r) return fail(r.error());
    if (auto r = read_string(object, "title", w.title); !r) return fail(r.error());
    if (auto r = read_string(object, "icon_png_b64", w.icon_png_b64); !r) return fail(r.error());
    return w;
}

}  // namespace

Result<std::vector<WindowSummaryJson>> parse_window_summaries(std::string_view text) {
    // The second argument opens each error text, as in "invalid window topology: not a JSON
    // array".
    return parse_record_array(text, "window topology", read_window);
}

void append_window_summary_json(std::string& out, const WindowSummaryJson& w) {
    // The order of these calls is the key order that the header promises. A new field needs a line
    // here, one in read_window and one in each of the two conversions below.
    JsonObjectWriter(out)
        .u32("window_id", w.window_id)
        .u32("parent_window_id", w.parent_window_id)
        .i32("kind", w.kind)
        .f32("rel_x", w.rel_x)
        .f32("rel_y", w.rel_y)
        .f32("width", w.width)
        .f32("height", w.height)
        .string("title", w.title)
        .string("icon_png_b64", w.icon_png_b64)
        .finish();
}

std::string window_summaries_to_json(std::span<const WindowSummaryJson> windows) {
    std::string out;
    append_json_array(out, windows, append_window_summary_json);
    return out;
}

WindowInfo to_window_info(const WindowSummaryJson& w, std::uint32_t z_order) {
    return WindowInfo{
        .window_id = w.window_id,
        .parent_window_id = w.parent_window_id,
        .kind = static_cast<WindowKind>(w.kind),
        .rel_x = w.rel_x,
        .rel_y = w.rel_y,
        .width = w.width,
        .height = w.height,
        .scale_factor = kSentWindowScaleFactor,
        .title = w.title,
        .z_order = z_order,
        .icon_png_b64 = w.icon_png_b64,
    };
}

WindowSummaryJson window_summary_of(const WindowInfo& info) {
    return WindowSummaryJson{
        .window_id = info.window_id,
        .parent_window_id = info.parent_window_id,
        .kind = static_cast<std::int32_t>(info.kind),
        .rel_x = info.rel_x,
        .rel_y = info.rel_y,
        .width = info.width,
        .height = info.height,
        .title = info.title,
        .icon_png_b64 = info.icon_png_b64,
    };
}

WindowTopologyUpdate window_topology_of(std::span<const WindowSummaryJson> windows) {
    WindowTopologyUpdate update;
    update.windows.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // The position becomes z_order, so the first window gets 0 and the third gets 2;
        // reordering the list changes the stacking values sent.
        update.windows.push_back(to_window_info(windows[i], static_cast<std::uint32_t>(i)));
    }
    return update;
}

std::vector<WindowSummaryJson> window_summaries_of(const WindowTopologyUpdate& update) {
    std::vector<WindowSummaryJson> windows;
    windows.reserve(update.windows.size());
    // Entries are taken in the order the update lists them; z_order is neither consulted nor used
    // for sorting.
    for (const auto& info : update.windows) windows.push_back(window_summary_of(info));
    return windows;
}

}  // namespace quorvi::protocol
