#include "app/bridge/models/ControlEventMessage.hpp"

#include "app/bridge/models/ModelJson.hpp"

#include <array>
#include <unordered_map>
#include <variant>

namespace quorvi::app {
namespace {

using EventMember = std::variant<std::optional<std::uint32_t> ControlEventMessage::*,
                            std::optional<std::int32_t> ControlEventMessage::*,
                            std::optional<std::uint64_t> ControlEventMessage::*,
                            std::optional<float> ControlEventMessage::*,
                            std::optional<bool> ControlEventMessage::*,
                            std::optional<std::string> ControlEventMessage::*,
                            std::optional<std::vector<WindowTopologyItem>> ControlEventMessage::*,
                            std::optional<std::vector<RemoteAppSummary>> ControlEventMessage::*>;

struct EventField {
    std::string_view key;
    EventMember member;
};

#define QUORVI_FIELD(name) EventField{#name, &ControlEventMessage::name}
const std::array<EventField, 75> kEventFields{{
    QUORVI_FIELD(window_id),
    QUORVI_FIELD(bundle_id),
    QUORVI_FIELD(x),
    QUORVI_FIELD(y),
    QUORVI_FIELD(width),
    QUORVI_FIELD(height),
    QUORVI_FIELD(event_type),
    QUORVI_FIELD(button),
    QUORVI_FIELD(click_count),
    QUORVI_FIELD(modifiers),
    QUORVI_FIELD(delta_x),
    QUORVI_FIELD(delta_y),
    QUORVI_FIELD(is_continuous),
    QUORVI_FIELD(scroll_phase),
    QUORVI_FIELD(momentum_phase),
    QUORVI_FIELD(key_code),
    QUORVI_FIELD(is_down),
    QUORVI_FIELD(is_repeat),
    QUORVI_FIELD(text),
    QUORVI_FIELD(app_bundle_id),
    QUORVI_FIELD(title),
    QUORVI_FIELD(subtitle),
    QUORVI_FIELD(body),
    QUORVI_FIELD(badge_text),
    QUORVI_FIELD(kind),
    QUORVI_FIELD(hotspot_x),
    QUORVI_FIELD(hotspot_y),
    QUORVI_FIELD(content_hash),
    QUORVI_FIELD(clip_kind),
    QUORVI_FIELD(mime_type),
    QUORVI_FIELD(image_b64),
    QUORVI_FIELD(blob_id),
    QUORVI_FIELD(local_path),
    QUORVI_FIELD(filename),
    QUORVI_FIELD(received_bytes),
    QUORVI_FIELD(total_bytes),
    QUORVI_FIELD(transfer_state),
    QUORVI_FIELD(link_mode),
    QUORVI_FIELD(rtt_ms),
    QUORVI_FIELD(remote_addr),
    QUORVI_FIELD(peer_os),
    QUORVI_FIELD(physical_lan),
    QUORVI_FIELD(screen_off),
    QUORVI_FIELD(supported),
    QUORVI_FIELD(allowed_by_host),
    QUORVI_FIELD(screen_off_active),
    QUORVI_FIELD(status_hint),
    QUORVI_FIELD(include_installed),
    QUORVI_FIELD(enabled),
    QUORVI_FIELD(canvas_width_pt),
    QUORVI_FIELD(canvas_height_pt),
    QUORVI_FIELD(device_pixel_ratio),
    QUORVI_FIELD(preferred_base_width),
    QUORVI_FIELD(device_kind),
    QUORVI_FIELD(target_window_id),
    QUORVI_FIELD(font_zoom_delta),
    QUORVI_FIELD(has_default_zoom_override),
    QUORVI_FIELD(default_zoom_steps),
    QUORVI_FIELD(height_overflow_policy),
    QUORVI_FIELD(defer_restore_until_disconnect),
    QUORVI_FIELD(has_disconnect_grace_override),
    QUORVI_FIELD(disconnect_grace_secs),
    QUORVI_FIELD(force_restore_all),
    QUORVI_FIELD(action),
    QUORVI_FIELD(pid),
    QUORVI_FIELD(audio_enabled),
    QUORVI_FIELD(mute_host),
    QUORVI_FIELD(quality_mode),
    QUORVI_FIELD(max_long_edge),
    QUORVI_FIELD(max_fps),
    QUORVI_FIELD(max_bitrate_kbps),
    QUORVI_FIELD(prefer_hevc),
    QUORVI_FIELD(hevc_unsupported),
    QUORVI_FIELD(windows),
    QUORVI_FIELD(apps),
}};
#undef QUORVI_FIELD

// Key -> field, so that decoding costs one look-up per key the event holds.
const std::unordered_map<std::string_view, const EventField*>& fieldsByKey() {
    static const std::unordered_map<std::string_view, const EventField*> byKey = [] {
        std::unordered_map<std::string_view, const EventField*> map;
        for (const EventField& field : kEventFields) {
            map.emplace(field.key, &field);
        }
        return map;
    }();
    return byKey;
}

template <typename T>
bool readInto(const json::Json& value, std::optional<T>& out) {
    T decoded{};
    if (!json::read(value, decoded)) {
        return false;
    }
    out = std::move(decoded);
    return true;
}

bool readInto(const json::Json& value, std::optional<std::vector<WindowTopologyItem>>& out) {
    std::vector<WindowTopologyItem> decoded;
    if (!read(value, decoded)) {
        return false;
    }
    out = std::move(decoded);
    return true;
}

bool readInto(const json::Json& value, std::optional<std::vector<RemoteAppSummary>>& out) {
    std::vector<RemoteAppSummary> decoded;
    if (!read(value, decoded)) {
        return false;
    }
    out = std::move(decoded);
    return true;
}

template <typename T>
void writeEventValue(json::JsonWriter& writer, const T& value) {
    writer.value(value);
}

template <typename T>
void writeEventValue(json::JsonWriter& writer, const std::vector<T>& items) {
    writer.beginArray();
    for (const T& item : items) {
        write(writer, item);
    }
    writer.endArray();
}

}  // namespace

std::optional<ControlEventMessage> decodeControlEvent(std::string_view text) {
    const std::optional<json::Json> parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    ControlEventMessage event;
    if (!json::required(*parsed, "type", event.type)) {
        return std::nullopt;
    }
    const auto& byKey = fieldsByKey();
    for (const auto& [key, value] : parsed->items()) {
        if (value.is_null()) {
            continue;
        }
        const auto found = byKey.find(key);
        if (found == byKey.end()) {
            continue;
        }
        const bool ok =
            std::visit([&](auto member) { return readInto(value, event.*member); }, found->second->member);
        if (!ok) {
            return std::nullopt;
        }
    }
    return event;
}

std::optional<std::string> encodeControlEvent(const ControlEventMessage& event) {
    json::JsonWriter writer;
    writer.beginObject();
    writer.key("type").string(event.type);
    for (const EventField& field : kEventFields) {
        std::visit(
            [&](auto member) {
                const auto& value = event.*member;
                if (value) {
                    writer.key(field.key);
                    writeEventValue(writer, *value);
                }
            },
            field.member);
    }
    writer.endObject();
    return writer.finish();
}

}  // namespace quorvi::app
