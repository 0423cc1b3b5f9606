/*
 * Converts application lists, window topologies and device probes between JSON text and the model
 * structs. Incoming text enters through the decode functions at the end, and the read overloads
 * check it and fill one struct or list. Outgoing structs pass through the write overloads on their
 * way out of the encode functions. Where a type has both a reader and a writer, the key names
 * stand in each, so the two have to change together.
 */
#include "app/bridge/models/AppListModels.hpp"

#include "app/bridge/models/ModelJson.hpp"

namespace quorvi::app {

using json::JsonWriter;
using json::Json;
using json::lenient;
using json::optional;
using json::required;


// The leniency covers the keys, not the value itself: a null or a number in place of the window
// fails. The chain stops at the first key that fails, with the fields before it already
// overwritten, so out is of use only after true.
bool read(const Json& value, RemoteAppWindowBrief& out) {
    if (!value.is_object()) {
        return false;
    }
    return lenient(value, "window_id", out.window_id) && lenient(value, "title", out.title) &&
           lenient(value, "is_minimized", out.is_minimized) &&
           lenient(value, "is_fullscreen", out.is_fullscreen) &&
           lenient(value, "location_hint", out.location_hint);
}

bool read(const Json& value, std::vector<RemoteAppWindowBrief>& out) {
    if (!value.is_array()) {
        return false;
    }
    // Elements are decoded into a local list, so a bad one leaves out as it was: with three
    // windows and the second bad, the loop ends at i = 1 and the first is dropped too.
    std::vector<RemoteAppWindowBrief> items(value.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!read(value[i], items[i])) {
            return false;
        }
    }
    out = std::move(items);
    return true;
}

// A device that is not online still has to come with "via" and "remote_name", or its result fails.
bool read(const Json& value, DeviceProbeResultModel& out) {
    return value.is_object() && required(value, "id", out.id) && required(value, "online", out.online) &&
           required(value, "via", out.via) && required(value, "remote_name", out.remote_name);
}

bool read(const Json& value, DeviceProbeQueryModel& out) {
    return value.is_object() && required(value, "id", out.id) && required(value, "target", out.target) &&
           required(value, "pin", out.pin) && required(value, "endpoint_id", out.endpoint_id);
}

// The read call depends on T and is looked up when the template is instantiated, through the
// namespace of the element type. That is how the readers of RemoteAppSummary and
// WindowTopologyItem are found although they stand further down.
template <typename T>
bool readList(const Json& value, std::vector<T>& out) {
    if (!value.is_array()) {
        return false;
    }
    std::vector<T> items(value.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!read(value[i], items[i])) {
            return false;
        }
    }
    out = std::move(items);
    return true;
}

bool read(const Json& value, std::vector<DeviceProbeResultModel>& out) { return readList(value, out); }
bool read(const Json& value, std::vector<DeviceProbeQueryModel>& out) { return readList(value, out); }

// Writes all four keys even when a string is empty, since the reader of this type requires each of
// them.
void write(JsonWriter& writer, const DeviceProbeQueryModel& query) {
    writer.beginObject();
    writer.key("id").string(query.id);
    writer.key("target").string(query.target);
    writer.key("pin").string(query.pin);
    writer.key("endpoint_id").string(query.endpoint_id);
    writer.endObject();
}

// window_count and windows come from separate keys and are not compared, so code that uses the
// summary cannot take one for the size of the other.
bool read(const Json& value, RemoteAppSummary& out) {
    if (!value.is_object()) {
        return false;
    }
    return lenient(value, "bundle_id", out.bundle_id) && lenient(value, "name", out.name) &&
           lenient(value, "pid", out.pid) && lenient(value, "window_count", out.window_count) &&
           optional(value, "icon_png_b64", out.icon_png_b64) &&
           lenient(value, "is_installed_only", out.is_installed_only) &&
           lenient(value, "mru_rank", out.mru_rank) && lenient(value, "windows", out.windows) &&
           lenient(value, "english_name", out.english_name) &&
           lenient(value, "cannot_quit", out.cannot_quit) && lenient(value, "zoom_steps", out.zoom_steps) &&
           lenient(value, "is_zoomable", out.is_zoomable);
}

// The zeros in the struct do not stand in for a missing position or size: such an entry fails.
bool read(const Json& value, WindowTopologyItem& out) {
    return value.is_object() && required(value, "window_id", out.window_id) &&
           required(value, "parent_window_id", out.parent_window_id) && required(value, "kind", out.kind) &&
           required(value, "rel_x", out.rel_x) && required(value, "rel_y", out.rel_y) &&
           required(value, "width", out.width) && required(value, "height", out.height) &&
           required(value, "title", out.title) && optional(value, "icon_png_b64", out.icon_png_b64);
}

// These two overloads also decode the "apps" and "windows" lists of a control event.
bool read(const Json& value, std::vector<RemoteAppSummary>& out) { return readList(value, out); }
bool read(const Json& value, std::vector<WindowTopologyItem>& out) { return readList(value, out); }

void write(JsonWriter& writer, const RemoteAppSummary& app) {
    writer.beginObject();
    writer.key("bundle_id").string(app.bundle_id);
    writer.key("name").string(app.name);
    writer.key("pid").unsignedNumber(app.pid);
    writer.key("window_count").unsignedNumber(app.window_count);
    // An absent icon leaves the key out instead of writing null; an icon that is present but empty
    // is still written.
    if (app.icon_png_b64) {
        writer.key("icon_png_b64").string(*app.icon_png_b64);
    }
    writer.key("is_installed_only").boolean(app.is_installed_only);
    writer.key("mru_rank").unsignedNumber(app.mru_rank);
    writer.key("windows").beginArray();
    for (const RemoteAppWindowBrief& window : app.windows) {
        writer.beginObject();
        writer.key("window_id").unsignedNumber(window.window_id);
        writer.key("title").string(window.title);
        writer.key("is_minimized").boolean(window.is_minimized);
        writer.key("is_fullscreen").boolean(window.is_fullscreen);
        writer.key("location_hint").string(window.location_hint);
        writer.endObject();
    }
    writer.endArray();
    writer.key("english_name").string(app.english_name);
    writer.key("cannot_quit").boolean(app.cannot_quit);
    writer.key("zoom_steps").signedNumber(app.zoom_steps);
    writer.key("is_zoomable").boolean(app.is_zoomable);
    writer.endObject();
}

void write(JsonWriter& writer, const WindowTopologyItem& window) {
    writer.beginObject();
    writer.key("window_id").unsignedNumber(window.window_id);
    writer.key("parent_window_id").unsignedNumber(window.parent_window_id);
    writer.key("kind").signedNumber(window.kind);
    writer.key("rel_x").floatNumber(window.rel_x);
    writer.key("rel_y").floatNumber(window.rel_y);
    writer.key("width").floatNumber(window.width);
    writer.key("height").floatNumber(window.height);
    writer.key("title").string(window.title);
    if (window.icon_png_b64) {
        writer.key("icon_png_b64").string(*window.icon_png_b64);
    }
    writer.endObject();
}

// For example, "editor" with pid 42 gives "editor-42". Entries with the same bundle_id and the
// same pid share one id.
std::string RemoteAppSummary::id() const { return bundle_id + "-" + std::to_string(pid); }

std::optional<std::string> encodeAppList(std::span<const RemoteAppSummary> apps) {
    return encodeList(apps);
}

std::optional<std::string> encodeWindowTopology(std::span<const WindowTopologyItem> windows) {
    return encodeList(windows);
}

std::optional<std::string> encodeProbeQueries(std::span<const DeviceProbeQueryModel> queries) {
    return encodeList(queries);
}

// Takes a single application object, not the array that encodeAppList produces, which the reader's
// object check refuses.
std::optional<RemoteAppSummary> decodeRemoteAppSummary(std::string_view text) {
    return decodeText<RemoteAppSummary>(text);
}

std::optional<WindowTopologyItem> decodeWindowTopologyItem(std::string_view text) {
    return decodeText<WindowTopologyItem>(text);
}

std::optional<std::vector<DeviceProbeResultModel>> decodeProbeResults(std::string_view text) {
    return decodeText<std::vector<DeviceProbeResultModel>>(text);
}

std::optional<std::vector<DeviceProbeQueryModel>> decodeProbeQueries(std::string_view text) {
    return decodeText<std::vector<DeviceProbeQueryModel>>(text);
}

}  // namespace quorvi::app
