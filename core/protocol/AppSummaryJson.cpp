/*
 * Reads a JSON array of applications with their window briefs into structs, writes such structs
 * back as JSON, and converts them to and from the wire structs of the app list response. A
 * record's reader stops at the first error and returns it in place of the record. The key strings
 * are repeated in the reader and the writer, and the copy templates list the fields once more, so
 * a new field has to be added in all three places or it is lost on one of the paths.
 */
#include "core/protocol/AppSummaryJson.hpp"

#include "core/protocol/JsonObjectWriter.hpp"
#include "core/protocol/StrictJson.hpp"

namespace quorvi::protocol {

namespace {

using nlohmann::json;
using namespace json_read;

// Fills w key by key; the first read that reports an error ends the function, and the half-filled
// w is dropped.
Result<AppWindowBriefJson> read_window_brief(const json& object) {
    if (!object.is_object()) return fail(QuorviError::protocol("window brief is not a JSON object"));
    AppWindowBriefJson w;
    if (auto r = read_u32(object, "window_id", w.window_id); !r) return fail(r.error());
    if (auto r = read_string(object, "title", w.title); !r) return fail(r.error());
    if (auto r = read_bool(object, "is_minimized", w.is_minimized); !r) return fail(r.error());
    if (auto r = read_bool(object, "is_fullscreen", w.is_fullscreen); !r) return fail(r.error());
    if (auto r = read_string(object, "location_hint", w.location_hint); !r) return fail(r.error());
    return w;
}

Result<AppSummaryJson> read_app(const json& object) {
    if (!object.is_object()) return fail(QuorviError::protocol("application is not a JSON object"));
    AppSummaryJson app;
    if (auto r = read_string(object, "bundle_id", app.bundle_id); !r) return fail(r.error());
    if (auto r = read_string(object, "name", app.name); !r) return fail(r.error());
    if (auto r = read_u32(object, "pid", app.pid); !r) return fail(r.error());
    if (auto r = read_u32(object, "window_count", app.window_count); !r) return fail(r.error());
    if (auto r = read_string(object, "icon_png_b64", app.icon_png_b64); !r) return fail(r.error());
    if (auto r = read_bool(object, "is_installed_only", app.is_installed_only); !r) return fail(r.error());
    if (auto r = read_u32(object, "mru_rank", app.mru_rank); !r) return fail(r.error());
    // A missing "windows" key leaves the list empty, while a key that is present with another
    // type, null included, is an error.
    if (const auto windows = object.find("windows"); windows != object.end()) {
        if (!windows->is_array()) return fail(QuorviError::protocol("key \"windows\": expected an array"));
        // Reads the elements with read_window_brief. An error from the array fails the whole
        // application, and app.windows is set only once the array has been read.
        auto briefs = read_array(*windows, read_window_brief);
        if (!briefs) return fail(briefs.error());
        app.windows = std::move(*briefs);
    }
    if (auto r = read_string(object, "english_name", app.english_name); !r) return fail(r.error());
    if (auto r = read_bool(object, "cannot_quit", app.cannot_quit); !r) return fail(r.error());
    if (auto r = read_i32(object, "zoom_steps", app.zoom_steps); !r) return fail(r.error());
    if (auto r = read_bool(object, "is_zoomable", app.is_zoomable); !r) return fail(r.error());
    return app;
}

}  // namespace

Result<std::vector<AppSummaryJson>> parse_app_summaries(std::string_view text) {
    return parse_record_array(text, "application list", read_app);
}

void append_app_window_brief_json(std::string& out, const AppWindowBriefJson& w) {
    JsonObjectWriter(out)
        .u32("window_id", w.window_id)
        .string("title", w.title)
        .boolean("is_minimized", w.is_minimized)
        .boolean("is_fullscreen", w.is_fullscreen)
        .string("location_hint", w.location_hint)
        .finish();
}

void append_app_summary_json(std::string& out, const AppSummaryJson& app) {
    // Named, unlike in the window writer, because the object stays open while the windows array is
    // written between two groups of keys.
    JsonObjectWriter writer(out);
    writer.string("bundle_id", app.bundle_id)
        .string("name", app.name)
        .u32("pid", app.pid)
        .u32("window_count", app.window_count)
        .string("icon_png_b64", app.icon_png_b64)
        .boolean("is_installed_only", app.is_installed_only)
        .u32("mru_rank", app.mru_rank)
        .raw_key("windows");
    // raw_key has put down the key without a value, so the array must go into out right here,
    // before writer is used again.
    append_json_array(out, std::span(app.windows), append_app_window_brief_json);
    writer.string("english_name", app.english_name)
        .boolean("cannot_quit", app.cannot_quit)
        .i32("zoom_steps", app.zoom_steps)
        .boolean("is_zoomable", app.is_zoomable)
        .finish();
}

std::string app_summaries_to_json(std::span<const AppSummaryJson> apps) {
    std::string out;
    append_json_array(out, apps, append_app_summary_json);
    return out;
}

namespace {

// The JSON records and the wire records hold the same fields under the same names, so one
// field-for-field copy serves both directions.
template <typename To, typename From>
To copy_window_brief(const From& w) {
    // Designated initialisers have to follow the declaration order of To, so both target structs
    // must declare these fields in this order. A field left out here still compiles and keeps its
    // default value.
    return To{
        .window_id = w.window_id,
        .title = w.title,
        .is_minimized = w.is_minimized,
        .is_fullscreen = w.is_fullscreen,
        .location_hint = w.location_hint,
    };
}

// ToWindow comes from To itself, so a caller names just the outer type.
template <typename To, typename From>
To copy_app(const From& app) {
    using ToWindow = typename decltype(To::windows)::value_type;
    // windows starts empty because the briefs need converting to ToWindow as well; the loop below
    // does that one by one.
    To out{
        .bundle_id = app.bundle_id,
        .name = app.name,
        .pid = app.pid,
        .window_count = app.window_count,
        .icon_png_b64 = app.icon_png_b64,
        .is_installed_only = app.is_installed_only,
        .mru_rank = app.mru_rank,
        .windows = {},
        .english_name = app.english_name,
        .cannot_quit = app.cannot_quit,
        .zoom_steps = app.zoom_steps,
        .is_zoomable = app.is_zoomable,
    };
    out.windows.reserve(app.windows.size());
    for (const auto& w : app.windows) out.windows.push_back(copy_window_brief<ToWindow>(w));
    return out;
}

}  // namespace

AppInfo to_app_info(const AppSummaryJson& app) { return copy_app<AppInfo>(app); }

AppSummaryJson app_summary_of(const AppInfo& info) { return copy_app<AppSummaryJson>(info); }

// Keeps order and count. app_summaries_of is the reverse, and going through both gives back the
// same field values.
ListAppsResponse list_apps_response_of(std::span<const AppSummaryJson> apps) {
    ListAppsResponse response;
    response.apps.reserve(apps.size());
    for (const auto& app : apps) response.apps.push_back(to_app_info(app));
    return response;
}

std::vector<AppSummaryJson> app_summaries_of(const ListAppsResponse& response) {
    std::vector<AppSummaryJson> apps;
    apps.reserve(response.apps.size());
    for (const auto& info : response.apps) apps.push_back(app_summary_of(info));
    return apps;
}

}  // namespace quorvi::protocol
