#pragma once

#include "core/error/QuorviError.hpp"
#include "core/protocol/Messages.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::protocol {

// JSON form of one window of an application (`AppWindowBrief`). Keys, in the order written:
// "window_id", "title", "is_minimized", "is_fullscreen", "location_hint". A missing key reads as
// its default (0, "", false).
struct AppWindowBriefJson {
    std::uint32_t window_id = 0;
    std::string title;
    bool is_minimized = false;
    bool is_fullscreen = false;
    std::string location_hint;

    bool operator==(const AppWindowBriefJson&) const = default;
};

// JSON form of one application of the host's list (`AppInfo`). Keys, in the order written:
// "bundle_id", "name", "pid", "window_count", "icon_png_b64", "is_installed_only", "mru_rank",
// "windows", "english_name", "cannot_quit", "zoom_steps", "is_zoomable". A missing key reads as
// its default (0, "", false, no windows).
struct AppSummaryJson {
    std::string bundle_id;
    std::string name;
    std::uint32_t pid = 0;
    std::uint32_t window_count = 0;
    std::string icon_png_b64;
    bool is_installed_only = false;
    std::uint32_t mru_rank = 0;
    std::vector<AppWindowBriefJson> windows;
    std::string english_name;
    bool cannot_quit = false;
    std::int32_t zoom_steps = 0;
    bool is_zoomable = false;

    bool operator==(const AppSummaryJson&) const = default;
};

// Reads a JSON array of application records. The text must be one array (white space around it
// allowed) of objects; unknown keys are skipped; a key twice in one object, a value of the wrong
// type or out of its integer range fails the whole text (QuorviError::Protocol). Null reads as ""
// in a string field and fails elsewhere.
Result<std::vector<AppSummaryJson>> parse_app_summaries(std::string_view text);

// Writes records as compact JSON: every key, in the order above.
void append_app_summary_json(std::string& out, const AppSummaryJson& app);
void append_app_window_brief_json(std::string& out, const AppWindowBriefJson& window);
// A JSON array of application records, in list order.
std::string app_summaries_to_json(std::span<const AppSummaryJson> apps);

// Field-for-field conversions; windows keep their order.
AppInfo to_app_info(const AppSummaryJson& app);
AppSummaryJson app_summary_of(const AppInfo& app);

// The list the application gives becomes a `ListAppsResponse` in the same order, and back.
ListAppsResponse list_apps_response_of(std::span<const AppSummaryJson> apps);
std::vector<AppSummaryJson> app_summaries_of(const ListAppsResponse& response);

}  // namespace quorvi::protocol
