/*
 * Ties struct members to field numbers and names in tables built at compile time, for the codec to
 * read through Schema<T>::descriptor. Each message table is an array of field() rows, whose types
 * follow from the members, wrapped by make_message, which checks the numbering. The order matters:
 * a row for an enumeration or a list of messages takes the address of that type's descriptor, so
 * its specialisation has to stand above the table that uses it. Row numbers and member types are
 * the contract with the other side, while names appear only in text and error paths.
 */
#pragma once

// The descriptor table of every control message and enumeration. The wire format (field numbers
// and types) and the names that the textual form prints come from here; core/protocol/quorvi.proto
// states the same schema for other tools and is checked against these tables by the tests.

#include "core/protocol/FieldDescriptor.hpp"
#include "core/protocol/Messages.hpp"

namespace quorvi::protocol {

// A field of this enumeration is left out of the encoding when it holds 0, so LaunchOrActivate is
// expressed by the field's absence.
template <> struct Schema<AppActionKind> {
    // Values are found by searching for the number, not by position, so unlike message fields they
    // may have gaps. The array has to be declared before the descriptor that refers to it.
    static constexpr EnumValue values[] = {
        {0, "LaunchOrActivate"}, {1, "NewWindow"}, {2, "CloseWindow"}, {3, "QuitApp"}, {4, "ForceQuitApp"},
    };
    // As a static constexpr member the descriptor is also inline, so field() can store its address
    // and all translation units see the same object.
    static constexpr EnumDescriptor descriptor{"AppActionKind", values};
};

// These names serve display only; decoding does not consult them, so a number such as 3 is stored
// and name_of returns an empty view for it.
template <> struct Schema<WindowKind> {
    static constexpr EnumValue values[] = {{0, "Main"}, {1, "Popup"}, {2, "Menu"}};
    static constexpr EnumDescriptor descriptor{"WindowKind", values};
};

// An added kind needs a row here as well as in the C++ enumeration. Without the row the value
// still travels, but has no name to print.
template <> struct Schema<MouseEventType> {
    static constexpr EnumValue values[] = {{0, "Move"}, {1, "Down"}, {2, "Up"}, {3, "Drag"}};
    static constexpr EnumDescriptor descriptor{"MouseEventType", values};
};

// Changing a number here changes only the printed name. The number on the wire comes from the C++
// enumeration, so the two have to be kept equal by hand.
template <> struct Schema<ClipboardKind> {
    static constexpr EnumValue values[] = {{0, "Text"}, {1, "Image"}, {2, "Files"}};
    static constexpr EnumDescriptor descriptor{"ClipboardKind", values};
};

// Offer is 0 and so is not written: a signal without a kind field reads as an offer when it is
// decoded into a message whose kind starts at 0.
template <> struct Schema<WebRtcSignalKind> {
    static constexpr EnumValue values[] = {
        {0, "Offer"}, {1, "Answer"}, {2, "IceCandidate"}, {3, "UpgradeReady"}, {4, "FallbackRelay"},
    };
    static constexpr EnumDescriptor descriptor{"WebRtcSignalKind", values};
};

// The pairing_pin row is the only one in these tables with the redacted flag. The flag concerns
// the textual form alone; the codec ignores it and writes the value in full.
template <> struct Schema<Hello> {
    static constexpr FieldDescriptor fields[] = {
        field<&Hello::protocol_version>(1, "protocol_version"),
        field<&Hello::device_id>(2, "device_id"),
        field<&Hello::device_name>(3, "device_name"),
        field<&Hello::os>(4, "os"),
        field<&Hello::pairing_pin>(5, "pairing_pin", true),
        field<&Hello::public_key>(6, "public_key"),
        field<&Hello::diagnostic_only>(7, "diagnostic_only"),
    };
    // Taking out a row does not compile: without device_id, device_name would stand second with
    // number 3 where 2 is expected. Renumbering to close the gap would change what existing peers
    // read, so new fields belong at the end.
    static constexpr MessageDescriptor descriptor = make_message("Hello", fields);
};

// The numbers are independent of those in Hello: device_id is field 3 here and field 2 there, so
// the bytes of one cannot be read with the table of the other.
template <> struct Schema<HelloAck> {
    static constexpr FieldDescriptor fields[] = {
        field<&HelloAck::accepted>(1, "accepted"),
        field<&HelloAck::reason>(2, "reason"),
        field<&HelloAck::device_id>(3, "device_id"),
        field<&HelloAck::device_name>(4, "device_name"),
        field<&HelloAck::os>(5, "os"),
        field<&HelloAck::public_key>(6, "public_key"),
    };
    static constexpr MessageDescriptor descriptor = make_message("HelloAck", fields);
};

// With include_installed at its default the body is empty, zero bytes long, which is still a valid
// request.
template <> struct Schema<ListAppsRequest> {
    static constexpr FieldDescriptor fields[] = {
        field<&ListAppsRequest::include_installed>(1, "include_installed"),
    };
    static constexpr MessageDescriptor descriptor = make_message("ListAppsRequest", fields);
};

// Any table with a list of this message has to stay below this specialisation, because field()
// needs Schema<E>::descriptor of the element type.
template <> struct Schema<AppWindowBrief> {
    static constexpr FieldDescriptor fields[] = {
        field<&AppWindowBrief::window_id>(1, "window_id"),
        field<&AppWindowBrief::title>(2, "title"),
        field<&AppWindowBrief::is_minimized>(3, "is_minimized"),
        field<&AppWindowBrief::is_fullscreen>(4, "is_fullscreen"),
        field<&AppWindowBrief::location_hint>(5, "location_hint"),
    };
    static constexpr MessageDescriptor descriptor = make_message("AppWindowBrief", fields);
};

// Rows follow field numbers, not meaning, which is why english_name is at 9, far from name at 2.
// Moving it next to name would fail the numbering check.
template <> struct Schema<AppInfo> {
    static constexpr FieldDescriptor fields[] = {
        field<&AppInfo::bundle_id>(1, "bundle_id"),
        field<&AppInfo::name>(2, "name"),
        field<&AppInfo::pid>(3, "pid"),
        field<&AppInfo::window_count>(4, "window_count"),
        field<&AppInfo::icon_png_b64>(5, "icon_png_b64"),
        field<&AppInfo::is_installed_only>(6, "is_installed_only"),
        field<&AppInfo::mru_rank>(7, "mru_rank"),
        field<&AppInfo::windows>(8, "windows"),
        field<&AppInfo::english_name>(9, "english_name"),
        field<&AppInfo::cannot_quit>(10, "cannot_quit"),
        field<&AppInfo::zoom_steps>(11, "zoom_steps"),
        field<&AppInfo::is_zoomable>(12, "is_zoomable"),
    };
    static constexpr MessageDescriptor descriptor = make_message("AppInfo", fields);
};

// An empty list writes nothing at all, so the receiver cannot tell an empty answer from one in
// which the field is missing.
template <> struct Schema<ListAppsResponse> {
    static constexpr FieldDescriptor fields[] = {
        field<&ListAppsResponse::apps>(1, "apps"),
    };
    static constexpr MessageDescriptor descriptor = make_message("ListAppsResponse", fields);
};

// A receiver whose table ends at field 3 skips codec and keeps the rest, so a row added at the end
// does not break older peers.
template <> struct Schema<StartSessionRequest> {
    static constexpr FieldDescriptor fields[] = {
        field<&StartSessionRequest::bundle_id>(1, "bundle_id"),
        field<&StartSessionRequest::window_id>(2, "window_id"),
        field<&StartSessionRequest::max_fps>(3, "max_fps"),
        field<&StartSessionRequest::codec>(4, "codec"),
    };
    static constexpr MessageDescriptor descriptor = make_message("StartSessionRequest", fields);
};

// Default values are not sent, so a response with only error set carries field 2 alone, and the
// missing ok reads as its default in a fresh message.
template <> struct Schema<StartSessionResponse> {
    static constexpr FieldDescriptor fields[] = {
        field<&StartSessionResponse::ok>(1, "ok"),
        field<&StartSessionResponse::error>(2, "error"),
        field<&StartSessionResponse::primary_window_id>(3, "primary_window_id"),
    };
    static constexpr MessageDescriptor descriptor = make_message("StartSessionResponse", fields);
};

// The body does not name its message: the codec does not write the descriptor's name, so the
// receiver must know from the surrounding data which table to use.
template <> struct Schema<StopSessionRequest> {
    static constexpr FieldDescriptor fields[] = {
        field<&StopSessionRequest::window_id>(1, "window_id"),
    };
    static constexpr MessageDescriptor descriptor = make_message("StopSessionRequest", fields);
};

// A request to launch by bundle_id alone carries only field 2, since an action of 0 is omitted
// like other defaults.
template <> struct Schema<AppActionRequest> {
    static constexpr FieldDescriptor fields[] = {
        field<&AppActionRequest::action>(1, "action"),
        field<&AppActionRequest::bundle_id>(2, "bundle_id"),
        field<&AppActionRequest::pid>(3, "pid"),
        field<&AppActionRequest::window_id>(4, "window_id"),
    };
    static constexpr MessageDescriptor descriptor = make_message("AppActionRequest", fields);
};

// The struct decides how the numbers are coded. A negative value in an Int32 row takes 11 bytes,
// one for the key and ten for the varint, whereas a Float row takes 5 whatever its value, or none
// for zero.
template <> struct Schema<WindowInfo> {
    static constexpr FieldDescriptor fields[] = {
        field<&WindowInfo::window_id>(1, "window_id"),
        field<&WindowInfo::parent_window_id>(2, "parent_window_id"),
        field<&WindowInfo::kind>(3, "kind"),
        field<&WindowInfo::rel_x>(4, "rel_x"),
        field<&WindowInfo::rel_y>(5, "rel_y"),
        field<&WindowInfo::width>(6, "width"),
        field<&WindowInfo::height>(7, "height"),
        field<&WindowInfo::scale_factor>(8, "scale_factor"),
        field<&WindowInfo::title>(9, "title"),
        field<&WindowInfo::z_order>(10, "z_order"),
        field<&WindowInfo::icon_png_b64>(11, "icon_png_b64"),
    };
    static constexpr MessageDescriptor descriptor = make_message("WindowInfo", fields);
};

// Merging extends lists. Decoding an update into a message that already holds windows adds to
// them, so a full replacement needs an empty message.
template <> struct Schema<WindowTopologyUpdate> {
    static constexpr FieldDescriptor fields[] = {
        field<&WindowTopologyUpdate::windows>(1, "windows"),
    };
    static constexpr MessageDescriptor descriptor = make_message("WindowTopologyUpdate", fields);
};

// A width or height of 0 is not written, so the receiver cannot tell it from a size that was not
// given.
template <> struct Schema<ResizeWindowRequest> {
    static constexpr FieldDescriptor fields[] = {
        field<&ResizeWindowRequest::window_id>(1, "window_id"),
        field<&ResizeWindowRequest::width>(2, "width"),
        field<&ResizeWindowRequest::height>(3, "height"),
    };
    static constexpr MessageDescriptor descriptor = make_message("ResizeWindowRequest", fields);
};

// The key byte joins number and wire type: field 1 as a varint is 1 * 8 + 0 = 8, the first byte of
// a request with a non-zero integer window_id.
template <> struct Schema<FocusWindowRequest> {
    static constexpr FieldDescriptor fields[] = {
        field<&FocusWindowRequest::window_id>(1, "window_id"),
    };
    static constexpr MessageDescriptor descriptor = make_message("FocusWindowRequest", fields);
};

// It has the same single row as FocusWindowRequest, so with equal member types the two bodies are
// identical for the same window and only the context tells them apart.
template <> struct Schema<RequestKeyframe> {
    static constexpr FieldDescriptor fields[] = {
        field<&RequestKeyframe::window_id>(1, "window_id"),
    };
    static constexpr MessageDescriptor descriptor = make_message("RequestKeyframe", fields);
};

// A coordinate of 0 is left out, and so is -0.0 in a Float row, which therefore comes back as the
// default without its sign.
template <> struct Schema<MouseEvent> {
    static constexpr FieldDescriptor fields[] = {
        field<&MouseEvent::window_id>(1, "window_id"),
        field<&MouseEvent::x>(2, "x"),
        field<&MouseEvent::y>(3, "y"),
        field<&MouseEvent::type>(4, "type"),
        field<&MouseEvent::button>(5, "button"),
        field<&MouseEvent::click_count>(6, "click_count"),
        field<&MouseEvent::modifiers>(7, "modifiers"),
    };
    static constexpr MessageDescriptor descriptor = make_message("MouseEvent", fields);
};

// The phases follow modifiers because added rows go last. A sender without rows 8 and 9 leaves
// both members at their defaults.
template <> struct Schema<ScrollEvent> {
    static constexpr FieldDescriptor fields[] = {
        field<&ScrollEvent::window_id>(1, "window_id"),
        field<&ScrollEvent::x>(2, "x"),
        field<&ScrollEvent::y>(3, "y"),
        field<&ScrollEvent::delta_x>(4, "delta_x"),
        field<&ScrollEvent::delta_y>(5, "delta_y"),
        field<&ScrollEvent::is_continuous>(6, "is_continuous"),
        field<&ScrollEvent::modifiers>(7, "modifiers"),
        field<&ScrollEvent::scroll_phase>(8, "scroll_phase"),
        field<&ScrollEvent::momentum_phase>(9, "momentum_phase"),
    };
    static constexpr MessageDescriptor descriptor = make_message("ScrollEvent", fields);
};

// Decode into a fresh message. A field at its default is absent from the bytes, so merging a key
// release over an earlier press would leave is_down as it was.
template <> struct Schema<KeyEvent> {
    static constexpr FieldDescriptor fields[] = {
        field<&KeyEvent::window_id>(1, "window_id"),
        field<&KeyEvent::key_code>(2, "key_code"),
        field<&KeyEvent::is_down>(3, "is_down"),
        field<&KeyEvent::is_repeat>(4, "is_repeat"),
        field<&KeyEvent::modifiers>(5, "modifiers"),
    };
    static constexpr MessageDescriptor descriptor = make_message("KeyEvent", fields);
};

// In a String row the decoder refuses bytes that are not valid UTF-8, and the whole message fails
// with them.
template <> struct Schema<TextCommitEvent> {
    static constexpr FieldDescriptor fields[] = {
        field<&TextCommitEvent::window_id>(1, "window_id"),
        field<&TextCommitEvent::text>(2, "text"),
    };
    static constexpr MessageDescriptor descriptor = make_message("TextCommitEvent", fields);
};

// For binary content the member has to be a byte vector: a Bytes row takes any content, while a
// String row would reject image data that is not UTF-8.
template <> struct Schema<CursorUpdate> {
    static constexpr FieldDescriptor fields[] = {
        field<&CursorUpdate::kind>(1, "kind"),
        field<&CursorUpdate::png_data>(2, "png_data"),
        field<&CursorUpdate::hotspot_x>(3, "hotspot_x"),
        field<&CursorUpdate::hotspot_y>(4, "hotspot_y"),
    };
    static constexpr MessageDescriptor descriptor = make_message("CursorUpdate", fields);
};

// Since 0 is not sent, default_zoom_steps and disconnect_grace_secs cannot show by themselves that
// a zero was meant. The has_ fields beside them carry that difference, so set them together.
template <> struct Schema<MobileViewportRequest> {
    static constexpr FieldDescriptor fields[] = {
        field<&MobileViewportRequest::enabled>(1, "enabled"),
        field<&MobileViewportRequest::canvas_width_pt>(2, "canvas_width_pt"),
        field<&MobileViewportRequest::canvas_height_pt>(3, "canvas_height_pt"),
        field<&MobileViewportRequest::device_pixel_ratio>(4, "device_pixel_ratio"),
        field<&MobileViewportRequest::preferred_base_width>(5, "preferred_base_width"),
        field<&MobileViewportRequest::device_kind>(6, "device_kind"),
        field<&MobileViewportRequest::target_window_id>(7, "target_window_id"),
        field<&MobileViewportRequest::font_zoom_delta>(8, "font_zoom_delta"),
        field<&MobileViewportRequest::has_default_zoom_override>(9, "has_default_zoom_override"),
        field<&MobileViewportRequest::default_zoom_steps>(10, "default_zoom_steps"),
        field<&MobileViewportRequest::height_overflow_policy>(11, "height_overflow_policy"),
        field<&MobileViewportRequest::defer_restore_until_disconnect>(12, "defer_restore_until_disconnect"),
        field<&MobileViewportRequest::has_disconnect_grace_override>(13, "has_disconnect_grace_override"),
        field<&MobileViewportRequest::disconnect_grace_secs>(14, "disconnect_grace_secs"),
        field<&MobileViewportRequest::force_restore_all>(15, "force_restore_all"),
    };
    // The 15 fields use up the one-byte keys. Field 16 would have a key of at least 16 * 8 = 128
    // and take two bytes; it would still decode as usual.
    static constexpr MessageDescriptor descriptor = make_message("MobileViewportRequest", fields);
};

// A request with both fields at their defaults has an empty body, so the two members' initial
// values decide what an empty request means.
template <> struct Schema<AudioControlRequest> {
    static constexpr FieldDescriptor fields[] = {
        field<&AudioControlRequest::enabled>(1, "enabled"),
        field<&AudioControlRequest::mute_host>(2, "mute_host"),
    };
    static constexpr MessageDescriptor descriptor = make_message("AudioControlRequest", fields);
};

// A peer whose table ends at prefer_hevc sends nothing for field 6, and hevc_unsupported then
// keeps its default. A new row needs a default that suits such peers.
template <> struct Schema<StreamQualityRequest> {
    static constexpr FieldDescriptor fields[] = {
        field<&StreamQualityRequest::quality_mode>(1, "quality_mode"),
        field<&StreamQualityRequest::max_long_edge>(2, "max_long_edge"),
        field<&StreamQualityRequest::max_fps>(3, "max_fps"),
        field<&StreamQualityRequest::max_bitrate_kbps>(4, "max_bitrate_kbps"),
        field<&StreamQualityRequest::prefer_hevc>(5, "prefer_hevc"),
        field<&StreamQualityRequest::hevc_unsupported>(6, "hevc_unsupported"),
    };
    static constexpr MessageDescriptor descriptor = make_message("StreamQualityRequest", fields);
};

// The table does not link kind to the members it concerns: text and image_data can both be
// present, and the codec passes on whatever is set.
template <> struct Schema<ClipboardSync> {
    static constexpr FieldDescriptor fields[] = {
        field<&ClipboardSync::content_hash>(1, "content_hash"),
        field<&ClipboardSync::kind>(2, "kind"),
        field<&ClipboardSync::text>(3, "text"),
        field<&ClipboardSync::blob_id>(4, "blob_id"),
        field<&ClipboardSync::mime_type>(5, "mime_type"),
        field<&ClipboardSync::image_data>(6, "image_data"),
    };
    static constexpr MessageDescriptor descriptor = make_message("ClipboardSync", fields);
};

// Progress at the very start has received_bytes at 0 and thus no field 7. A receiver that reuses
// one message for several updates would keep the previous count.
template <> struct Schema<FileDropAction> {
    static constexpr FieldDescriptor fields[] = {
        field<&FileDropAction::window_id>(1, "window_id"),
        field<&FileDropAction::x>(2, "x"),
        field<&FileDropAction::y>(3, "y"),
        field<&FileDropAction::blob_id>(4, "blob_id"),
        field<&FileDropAction::filename>(5, "filename"),
        field<&FileDropAction::total_bytes>(6, "total_bytes"),
        field<&FileDropAction::received_bytes>(7, "received_bytes"),
        field<&FileDropAction::state>(8, "state"),
    };
    static constexpr MessageDescriptor descriptor = make_message("FileDropAction", fields);
};

// Repeating a text field in one message is allowed: the last occurrence replaces the earlier ones,
// but each is charged to the allocation budget.
template <> struct Schema<NotificationEvent> {
    static constexpr FieldDescriptor fields[] = {
        field<&NotificationEvent::app_bundle_id>(1, "app_bundle_id"),
        field<&NotificationEvent::title>(2, "title"),
        field<&NotificationEvent::subtitle>(3, "subtitle"),
        field<&NotificationEvent::body>(4, "body"),
        field<&NotificationEvent::timestamp_ms>(5, "timestamp_ms"),
    };
    static constexpr MessageDescriptor descriptor = make_message("NotificationEvent", fields);
};

// An empty badge_text is not written, so clearing a badge and leaving the text out look the same
// on the wire.
template <> struct Schema<BadgeUpdate> {
    static constexpr FieldDescriptor fields[] = {
        field<&BadgeUpdate::app_bundle_id>(1, "app_bundle_id"),
        field<&BadgeUpdate::badge_text>(2, "badge_text"),
    };
    static constexpr MessageDescriptor descriptor = make_message("BadgeUpdate", fields);
};

// An integer varint takes one byte for every 7 bits: 1,000,000 needs 20 bits, so 3 bytes, and the
// body is 4 bytes with its key.
template <> struct Schema<Ping> {
    static constexpr FieldDescriptor fields[] = {
        field<&Ping::timestamp_us>(1, "timestamp_us"),
    };
    static constexpr MessageDescriptor descriptor = make_message("Ping", fields);
};

// Keeping this row equal to that of Ping, in number and member type, makes an echoed timestamp the
// same bytes in both directions.
template <> struct Schema<Pong> {
    static constexpr FieldDescriptor fields[] = {
        field<&Pong::timestamp_us>(1, "timestamp_us"),
    };
    static constexpr MessageDescriptor descriptor = make_message("Pong", fields);
};

// An mline_index of 0 is not written, so a candidate for the first media line cannot be told from
// one without an index.
template <> struct Schema<WebRtcSignal> {
    static constexpr FieldDescriptor fields[] = {
        field<&WebRtcSignal::kind>(1, "kind"),
        field<&WebRtcSignal::sdp_or_candidate>(2, "sdp_or_candidate"),
        field<&WebRtcSignal::mid>(3, "mid"),
        field<&WebRtcSignal::mline_index>(4, "mline_index"),
    };
    static constexpr MessageDescriptor descriptor = make_message("WebRtcSignal", fields);
};

// The padding adds its own framing to the size of the probe: 200 bytes in a Bytes or String row
// add 203, with one byte for the key and two for the length.
template <> struct Schema<DiagProbeRequest> {
    static constexpr FieldDescriptor fields[] = {
        field<&DiagProbeRequest::probe_id>(1, "probe_id"),
        field<&DiagProbeRequest::client_send_us>(2, "client_send_us"),
        field<&DiagProbeRequest::echo_bytes>(3, "echo_bytes"),
        field<&DiagProbeRequest::uplink_padding>(4, "uplink_padding"),
    };
    static constexpr MessageDescriptor descriptor = make_message("DiagProbeRequest", fields);
};

// A permission at its default is absent from the bytes, so a host that reports false and one that
// does not know the field look alike.
template <> struct Schema<DiagProbeResponse> {
    static constexpr FieldDescriptor fields[] = {
        field<&DiagProbeResponse::probe_id>(1, "probe_id"),
        field<&DiagProbeResponse::client_send_us>(2, "client_send_us"),
        field<&DiagProbeResponse::host_os>(3, "host_os"),
        field<&DiagProbeResponse::host_name>(4, "host_name"),
        field<&DiagProbeResponse::active_streams>(5, "active_streams"),
        field<&DiagProbeResponse::target_fps>(6, "target_fps"),
        field<&DiagProbeResponse::dynamic_res_enabled>(7, "dynamic_res_enabled"),
        field<&DiagProbeResponse::has_screen_permission>(8, "has_screen_permission"),
        field<&DiagProbeResponse::has_input_permission>(9, "has_input_permission"),
        field<&DiagProbeResponse::downlink_payload>(10, "downlink_payload"),
        field<&DiagProbeResponse::host_nat_type>(11, "host_nat_type"),
        field<&DiagProbeResponse::host_has_ipv6>(12, "host_has_ipv6"),
    };
    static constexpr MessageDescriptor descriptor = make_message("DiagProbeResponse", fields);
};

// Switching the screen back on means sending screen_off at its default, which is an empty body. An
// empty message must therefore be handled, not dropped as missing data.
template <> struct Schema<HostScreenPowerRequest> {
    static constexpr FieldDescriptor fields[] = {
        field<&HostScreenPowerRequest::screen_off>(1, "screen_off"),
    };
    static constexpr MessageDescriptor descriptor = make_message("HostScreenPowerRequest", fields);
};

// New state fields go after status_hint as number 6. Changing a row's member to a type with
// another wire type makes peers with the old table refuse the message instead of skipping the
// field.
template <> struct Schema<HostScreenPowerState> {
    static constexpr FieldDescriptor fields[] = {
        field<&HostScreenPowerState::supported>(1, "supported"),
        field<&HostScreenPowerState::allowed_by_host>(2, "allowed_by_host"),
        field<&HostScreenPowerState::physical_lan>(3, "physical_lan"),
        field<&HostScreenPowerState::screen_off_active>(4, "screen_off_active"),
        field<&HostScreenPowerState::status_hint>(5, "status_hint"),
    };
    static constexpr MessageDescriptor descriptor = make_message("HostScreenPowerState", fields);
};

}  // namespace quorvi::protocol
