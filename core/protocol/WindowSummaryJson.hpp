#pragma once

#include "core/error/QuorviError.hpp"
#include "core/protocol/Messages.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::protocol {

// JSON form of one shared window of the host's topology (`WindowInfo` without `scale_factor` and
// `z_order`). Keys, in the order written: "window_id", "parent_window_id", "kind" (the number),
// "rel_x", "rel_y", "width", "height", "title", "icon_png_b64". "window_id" is required when
// read; any other missing key reads as its default (0, "").
struct WindowSummaryJson {
    std::uint32_t window_id = 0;
    std::uint32_t parent_window_id = 0;
    std::int32_t kind = 0;
    float rel_x = 0;
    float rel_y = 0;
    float width = 0;
    float height = 0;
    std::string title;
    std::string icon_png_b64;

    bool operator==(const WindowSummaryJson&) const = default;
};

// Reads a JSON array of window records by the same rules as the application list; a window
// without "window_id" fails the whole text.
Result<std::vector<WindowSummaryJson>> parse_window_summaries(std::string_view text);

// Writes one record as compact JSON (every key, in the order above; floats shortest).
void append_window_summary_json(std::string& out, const WindowSummaryJson& window);
// A JSON array of window records, in list order.
std::string window_summaries_to_json(std::span<const WindowSummaryJson> windows);

// The scale factor every window sent from the application's JSON carries.
inline constexpr float kSentWindowScaleFactor = 2.0f;

// Field-for-field conversions. A window sent gets `scale_factor` 2.0 and `z_order` = its 0-based
// position in the list; a window received drops both.
WindowInfo to_window_info(const WindowSummaryJson& window, std::uint32_t z_order);
WindowSummaryJson window_summary_of(const WindowInfo& info);

WindowTopologyUpdate window_topology_of(std::span<const WindowSummaryJson> windows);
std::vector<WindowSummaryJson> window_summaries_of(const WindowTopologyUpdate& update);

}  // namespace quorvi::protocol
