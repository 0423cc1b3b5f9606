/*
 * Turns a control message, or a link report made from telemetry, into a single JSON object. This
 * takes two steps: EventOfPayload maps the payload to an event value, then the `write` overload
 * for that event's type appends its fields to the string. Messages that need no reshaping are
 * their own event, and those without an event become an `other` object with a debug text.
 * control_event_json runs the second step alone, for events that did not come from an envelope. No
 * state is kept between calls.
 */
#include "core/ffi/ControlEventJson.hpp"

#include "core/ffi/StatusTexts.hpp"
#include "core/identity/Encoding.hpp"
#include "core/protocol/JsonObjectWriter.hpp"
#include "core/protocol/TextFormat.hpp"

#include <span>
#include <type_traits>
#include <utility>

namespace quorvi::ffi {

namespace {

using protocol::JsonObjectWriter;

// Most events are small; the buffer grows for lists, texts and images.
constexpr std::size_t kInitialJsonCapacity = 128;

// Enums leave as plain numbers, so their values are part of what a reader of the JSON relies on:
// renumbering an enumerator changes the output without a compile error here.
template <typename Enum>
std::int32_t number_of(Enum value) {
    return static_cast<std::int32_t>(std::to_underlying(value));
}

// ---- From the envelope -----------------------------------------------------------------------

// Control messages that are their own event.
template <typename Message>
concept CarriedAsIs = requires(ControlEventJson event, Message message) { event = message; };

// Visitor over the payload. The overloads for a named message win over the two templates, because
// a non-template is preferred on an equal match; the templates split the rest by CarriedAsIs.
// Their constraints are opposites, so a new message type compiles without a change here and lands
// in OtherEvent until it gets an event.
struct EventOfPayload {
    ControlEventJson operator()(const protocol::ListAppsResponse& m) const {
        return AppListEvent{.apps = protocol::app_summaries_of(m)};
    }

    ControlEventJson operator()(const protocol::StartSessionRequest& m) const {
        return StartSessionEvent{.bundle_id = m.bundle_id, .window_id = m.window_id};
    }

    ControlEventJson operator()(const protocol::CursorUpdate& m) const {
        return CursorEvent{.kind = m.kind, .hotspot_x = m.hotspot_x, .hotspot_y = m.hotspot_y};
    }

    ControlEventJson operator()(const protocol::WindowTopologyUpdate& m) const {
        return WindowTopologyEvent{.windows = protocol::window_summaries_of(m)};
    }

    // Text and image are both copied whatever the kind, so a reader has to look at clip_kind. The
    // image becomes base64 because a JSON string cannot hold arbitrary bytes; 3000 bytes turn into
    // 4000 characters.
    ControlEventJson operator()(const protocol::ClipboardSync& m) const {
        return ClipboardSyncEvent{
            .content_hash = m.content_hash,
            .clip_kind = number_of(m.kind),
            .text = m.text,
            .mime_type = m.mime_type,
            .image_b64 = identity::base64_encode(m.image_data),
        };
    }

    ControlEventJson operator()(const protocol::FileDropAction& m) const {
        // State 0 becomes the drop event: the message's `filename` goes out as `local_path`, and
        // received_bytes is left out.
        if (m.state == 0) {
            return FileDropEvent{
                .window_id = m.window_id,
                .x = m.x,
                .y = m.y,
                .blob_id = m.blob_id,
                .local_path = m.filename,
                .total_bytes = m.total_bytes,
            };
        }
        // Any other state is reported as progress and kept as transfer_state, so an event made
        // here never carries 0 there. State 1 with 500 of 2000 bytes gives received_bytes 500,
        // total_bytes 2000 and transfer_state 1.
        return FileTransferProgressEvent{
            .window_id = m.window_id,
            .x = m.x,
            .y = m.y,
            .blob_id = m.blob_id,
            .filename = m.filename,
            .received_bytes = m.received_bytes,
            .total_bytes = m.total_bytes,
            .transfer_state = m.state,
        };
    }

    // The assignment tested by CarriedAsIs is the only switch: making a message an alternative of
    // ControlEventJson moves it from `other` to this overload, and it then needs a `write`
    // overload too.
    template <typename Message>
        requires CarriedAsIs<Message>
    ControlEventJson operator()(const Message& m) const {
        return m;
    }

    // Handshake, session answers, focus, keep-alive, signalling and probe messages, and no
    // message at all.
    template <typename Message>
        requires(!CarriedAsIs<Message>)
    ControlEventJson operator()(const Message&) const {
        // to_text is given the whole payload, not the alternative in hand, which is why the
        // visitor holds a reference to it.
        return OtherEvent{.debug = protocol::to_text(payload)};
    }

    // Must refer to the payload being visited and outlive the visit; control_event_of passes
    // envelope.payload for both.
    const protocol::Payload& payload;
};

// ---- To JSON ---------------------------------------------------------------------------------

void write(std::string& out, const protocol::ListAppsRequest& e) {
    JsonObjectWriter(out).string("type", "list_apps_req").boolean("include_installed", e.include_installed).finish();
}

void write(std::string& out, const AppListEvent& e) {
    JsonObjectWriter writer(out);
    // The array is appended to `out` directly, between raw_key and finish. These steps must keep
    // their order, since writer and array share the one string: the list has to follow its key and
    // come before the end of the object.
    writer.string("type", "list_apps_resp").raw_key("apps");
    protocol::append_json_array(out, std::span(e.apps), protocol::append_app_summary_json);
    writer.finish();
}

void write(std::string& out, const StartSessionEvent& e) {
    JsonObjectWriter(out)
        .string("type", "start_session")
        .string("bundle_id", e.bundle_id)
        .u32("window_id", e.window_id)
        .finish();
}

void write(std::string& out, const protocol::StopSessionRequest& e) {
    JsonObjectWriter(out).string("type", "stop_session").u32("window_id", e.window_id).finish();
}

// Moves and drags share this shape with the other mouse events; event_type tells them apart.
void write(std::string& out, const protocol::MouseEvent& e) {
    JsonObjectWriter(out)
        .string("type", "mouse")
        .u32("window_id", e.window_id)
        .f32("x", e.x)
        .f32("y", e.y)
        .i32("event_type", number_of(e.type))
        .u32("button", e.button)
        .u32("click_count", e.click_count)
        .u32("modifiers", e.modifiers)
        .finish();
}

// The deltas can be the sum of several scrolls, because control_backlog_rule adds up waiting ones
// of the same window. A reader should not take one object for one wheel step.
void write(std::string& out, const protocol::ScrollEvent& e) {
    JsonObjectWriter(out)
        .string("type", "scroll")
        .u32("window_id", e.window_id)
        .f32("x", e.x)
        .f32("y", e.y)
        .f32("delta_x", e.delta_x)
        .f32("delta_y", e.delta_y)
        .boolean("is_continuous", e.is_continuous)
        .u32("modifiers", e.modifiers)
        .u32("scroll_phase", e.scroll_phase)
        .u32("momentum_phase", e.momentum_phase)
        .finish();
}

void write(std::string& out, const protocol::KeyEvent& e) {
    JsonObjectWriter(out)
        .string("type", "key")
        .u32("window_id", e.window_id)
        .u32("key_code", e.key_code)
        .boolean("is_down", e.is_down)
        .boolean("is_repeat", e.is_repeat)
        .u32("modifiers", e.modifiers)
        .finish();
}

void write(std::string& out, const protocol::TextCommitEvent& e) {
    JsonObjectWriter(out).string("type", "text_commit").u32("window_id", e.window_id).string("text", e.text).finish();
}

void write(std::string& out, const protocol::RequestKeyframe& e) {
    JsonObjectWriter(out).string("type", "request_keyframe").u32("window_id", e.window_id).finish();
}

// The key is `audio_enabled` although the field is `enabled`; readers depend on the key.
void write(std::string& out, const protocol::AudioControlRequest& e) {
    JsonObjectWriter(out)
        .string("type", "audio_control")
        .boolean("audio_enabled", e.enabled)
        .boolean("mute_host", e.mute_host)
        .finish();
}

// The limits are written as received, zero included, and nothing is clamped here. The two HEVC
// flags are independent, so both can be true in one object.
void write(std::string& out, const protocol::StreamQualityRequest& e) {
    JsonObjectWriter(out)
        .string("type", "stream_quality")
        .u32("quality_mode", e.quality_mode)
        .u32("max_long_edge", e.max_long_edge)
        .u32("max_fps", e.max_fps)
        .u32("max_bitrate_kbps", e.max_bitrate_kbps)
        .boolean("prefer_hevc", e.prefer_hevc)
        .boolean("hevc_unsupported", e.hevc_unsupported)
        .finish();
}

// No rate limit applies at this point: each event passed in gives an object.
void write(std::string& out, const CongestionHintEvent& e) {
    JsonObjectWriter(out).string("type", "congestion_hint").u32("window_id", e.window_id).finish();
}

void write(std::string& out, const protocol::ResizeWindowRequest& e) {
    JsonObjectWriter(out)
        .string("type", "resize_window")
        .u32("window_id", e.window_id)
        .f32("width", e.width)
        .f32("height", e.height)
        .finish();
}

void write(std::string& out, const protocol::NotificationEvent& e) {
    JsonObjectWriter(out)
        .string("type", "notification")
        .string("app_bundle_id", e.app_bundle_id)
        .string("title", e.title)
        .string("subtitle", e.subtitle)
        .string("body", e.body)
        .u64("timestamp_ms", e.timestamp_ms)
        .finish();
}

void write(std::string& out, const protocol::BadgeUpdate& e) {
    JsonObjectWriter(out)
        .string("type", "badge_update")
        .string("app_bundle_id", e.app_bundle_id)
        .string("badge_text", e.badge_text)
        .finish();
}

void write(std::string& out, const CursorEvent& e) {
    JsonObjectWriter(out)
        .string("type", "cursor")
        .string("kind", e.kind)
        .f32("hotspot_x", e.hotspot_x)
        .f32("hotspot_y", e.hotspot_y)
        .finish();
}

// Built like the app list, with the array going straight into `out` after its key and before
// finish.
void write(std::string& out, const WindowTopologyEvent& e) {
    JsonObjectWriter writer(out);
    writer.string("type", "window_topology").raw_key("windows");
    protocol::append_json_array(out, std::span(e.windows), protocol::append_window_summary_json);
    writer.finish();
}

// image_b64 was already encoded by EventOfPayload and must not be encoded again.
void write(std::string& out, const ClipboardSyncEvent& e) {
    JsonObjectWriter(out)
        .string("type", "clipboard_sync")
        .string("content_hash", e.content_hash)
        .i32("clip_kind", e.clip_kind)
        .string("text", e.text)
        .string("mime_type", e.mime_type)
        .string("image_b64", e.image_b64)
        .finish();
}

void write(std::string& out, const FileDropEvent& e) {
    JsonObjectWriter(out)
        .string("type", "file_drop")
        .u32("window_id", e.window_id)
        .f32("x", e.x)
        .f32("y", e.y)
        .string("blob_id", e.blob_id)
        .string("local_path", e.local_path)
        .u64("total_bytes", e.total_bytes)
        .finish();
}

// Uses the key `filename` where file_drop has `local_path`, so a reader cannot treat the two
// objects alike; blob_id is present in both.
void write(std::string& out, const FileTransferProgressEvent& e) {
    JsonObjectWriter(out)
        .string("type", "file_transfer_progress")
        .u32("window_id", e.window_id)
        .f32("x", e.x)
        .f32("y", e.y)
        .string("blob_id", e.blob_id)
        .string("filename", e.filename)
        .u64("received_bytes", e.received_bytes)
        .u64("total_bytes", e.total_bytes)
        .u32("transfer_state", e.transfer_state)
        .finish();
}

// The link mode leaves as a word from link_mode_word, unlike the enums that go through number_of.
void write(std::string& out, const LinkQualityEvent& e) {
    JsonObjectWriter(out)
        .string("type", "link_quality")
        .string("link_mode", link_mode_word(e.link_mode))
        .u32("rtt_ms", e.rtt_ms)
        .string("remote_addr", e.remote_addr)
        .string("peer_os", e.peer_os)
        .boolean("physical_lan", e.physical_lan)
        .finish();
}

// The values beside the `has_...` flags are written even when the flag is false. A reader must
// test the flag first: default_zoom_steps 0 with has_default_zoom_override true is an override to
// 0, while with false it is no override.
void write(std::string& out, const protocol::MobileViewportRequest& e) {
    JsonObjectWriter(out)
        .string("type", "mobile_viewport")
        .boolean("enabled", e.enabled)
        .f32("canvas_width_pt", e.canvas_width_pt)
        .f32("canvas_height_pt", e.canvas_height_pt)
        .f32("device_pixel_ratio", e.device_pixel_ratio)
        .u32("preferred_base_width", e.preferred_base_width)
        .string("device_kind", e.device_kind)
        .u32("target_window_id", e.target_window_id)
        .i32("font_zoom_delta", e.font_zoom_delta)
        .boolean("has_default_zoom_override", e.has_default_zoom_override)
        .i32("default_zoom_steps", e.default_zoom_steps)
        .u32("height_overflow_policy", e.height_overflow_policy)
        .boolean("defer_restore_until_disconnect", e.defer_restore_until_disconnect)
        .boolean("has_disconnect_grace_override", e.has_disconnect_grace_override)
        .u32("disconnect_grace_secs", e.disconnect_grace_secs)
        .boolean("force_restore_all", e.force_restore_all)
        .finish();
}

void write(std::string& out, const protocol::AppActionRequest& e) {
    JsonObjectWriter(out)
        .string("type", "app_action")
        .i32("action", number_of(e.action))
        .string("bundle_id", e.bundle_id)
        .u32("pid", e.pid)
        .u32("window_id", e.window_id)
        .finish();
}

void write(std::string& out, const protocol::HostScreenPowerRequest& e) {
    JsonObjectWriter(out).string("type", "host_screen_power_req").boolean("screen_off", e.screen_off).finish();
}

// The flags are written as received, and nothing here checks that they agree with each other.
void write(std::string& out, const protocol::HostScreenPowerState& e) {
    JsonObjectWriter(out)
        .string("type", "host_screen_power_state")
        .boolean("supported", e.supported)
        .boolean("allowed_by_host", e.allowed_by_host)
        .boolean("physical_lan", e.physical_lan)
        .boolean("screen_off_active", e.screen_off_active)
        .string("status_hint", e.status_hint)
        .finish();
}

// All messages without an event share this type, so only the debug text tells them apart.
void write(std::string& out, const OtherEvent& e) {
    JsonObjectWriter(out).string("type", "other").string("debug", e.debug).finish();
}

}  // namespace

// The visitor gets the payload twice: as the alternative it is called with, and as the whole for
// the debug text.
ControlEventJson control_event_of(const protocol::ControlEnvelope& envelope) {
    return std::visit(EventOfPayload{.payload = envelope.payload}, envelope.payload);
}

// Copies the telemetry's address, so the event stays valid after the telemetry is gone. The peer's
// system is not part of the telemetry and comes from the caller, who can move it in.
LinkQualityEvent link_quality_event(const transport::LinkTelemetry& telemetry, std::string peer_os) {
    return LinkQualityEvent{
        .link_mode = telemetry.mode,
        .rtt_ms = telemetry.rtt_ms,
        .remote_addr = telemetry.remote,
        .peer_os = std::move(peer_os),
        .physical_lan = telemetry.physical_lan,
    };
}

std::string control_event_json(const ControlEventJson& event) {
    std::string out;
    out.reserve(kInitialJsonCapacity);
    // Overload resolution picks the writer, so an event type without a usable `write` fails to
    // compile. New overloads belong above this function: for types from the protocol namespace,
    // one declared further down would not be found.
    std::visit([&out](const auto& e) { write(out, e); }, event);
    return out;
}

// The steps inside can throw, for instance when memory runs out, and an exception leaving a
// noexcept function would end the process. The fallback is valid JSON but has no `type`, so a
// reader must cope with that key being absent.
std::string envelope_to_json(const protocol::ControlEnvelope& envelope) noexcept {
    try {
        return control_event_json(control_event_of(envelope));
    } catch (...) {
        return "{}";
    }
}

}  // namespace quorvi::ffi
