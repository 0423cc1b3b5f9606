#pragma once

// The control events the application receives through its ControlCallback: one compact JSON object
// per event, "type" first, then every key of the event in a fixed order (nothing omitted, no text
// as null). Most events carry a control message's fields under the same names; the rest are
// shaped here.

#include "core/protocol/AppSummaryJson.hpp"
#include "core/protocol/ControlEnvelope.hpp"
#include "core/protocol/Messages.hpp"
#include "core/protocol/WindowSummaryJson.hpp"
#include "core/transport/LinkTelemetry.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quorvi::ffi {

// "list_apps_resp": "apps".
struct AppListEvent {
    std::vector<protocol::AppSummaryJson> apps;
    bool operator==(const AppListEvent&) const = default;
};

// "start_session": "bundle_id", "window_id" (the requested frame rate and codec are not carried).
struct StartSessionEvent {
    std::string bundle_id;
    std::uint32_t window_id = 0;
    bool operator==(const StartSessionEvent&) const = default;
};

// "congestion_hint": "window_id"; raised by the video sender when a window's frames back up.
struct CongestionHintEvent {
    std::uint32_t window_id = 0;
    bool operator==(const CongestionHintEvent&) const = default;
};

// "cursor": "kind", "hotspot_x", "hotspot_y" (the cursor image is not carried).
struct CursorEvent {
    std::string kind;
    float hotspot_x = 0;
    float hotspot_y = 0;
    bool operator==(const CursorEvent&) const = default;
};

// "window_topology": "windows".
struct WindowTopologyEvent {
    std::vector<protocol::WindowSummaryJson> windows;
    bool operator==(const WindowTopologyEvent&) const = default;
};

// "clipboard_sync": "content_hash", "clip_kind" (0 text, 1 image, 2 files), "text", "mime_type",
// "image_b64" (padded standard Base64 of the image bytes, "" when none).
struct ClipboardSyncEvent {
    std::string content_hash;
    std::int32_t clip_kind = 0;
    std::string text;
    std::string mime_type;
    std::string image_b64;
    bool operator==(const ClipboardSyncEvent&) const = default;
};

// "file_drop": a file dropped onto a window (a FileDropAction in state 0): "window_id", "x", "y",
// "blob_id", "local_path" (the action's file name), "total_bytes".
struct FileDropEvent {
    std::uint32_t window_id = 0;
    float x = 0;
    float y = 0;
    std::string blob_id;
    std::string local_path;
    std::uint64_t total_bytes = 0;
    bool operator==(const FileDropEvent&) const = default;
};

// "file_transfer_progress": a FileDropAction in any other state: "window_id", "x", "y",
// "blob_id", "filename", "received_bytes", "total_bytes", "transfer_state".
struct FileTransferProgressEvent {
    std::uint32_t window_id = 0;
    float x = 0;
    float y = 0;
    std::string blob_id;
    std::string filename;
    std::uint64_t received_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint32_t transfer_state = 0;
    bool operator==(const FileTransferProgressEvent&) const = default;
};

// "link_quality": "link_mode" ("lan", "wan_direct", "wan_relay"), "rtt_ms", "remote_addr",
// "peer_os", "physical_lan"; raised when a session is attached and when its link changes.
struct LinkQualityEvent {
    transport::LinkMode link_mode = transport::LinkMode::Lan;
    std::uint32_t rtt_ms = 0;
    std::string remote_addr;
    std::string peer_os;
    bool physical_lan = false;
    bool operator==(const LinkQualityEvent&) const = default;
};

// "other": "debug", a readable rendering of a message the application has no event for (or of
// an envelope without a message), for its logs.
struct OtherEvent {
    std::string debug;
    bool operator==(const OtherEvent&) const = default;
};

// The 26 events, in the order of their "type" numbers. The control messages listed by their own
// type are written field for field under their field names, except MouseEvent's type ("event_type")
// and AudioControlRequest's enabled ("audio_enabled").
using ControlEventJson = std::variant<protocol::ListAppsRequest,         // "list_apps_req"
                                      AppListEvent,                      // "list_apps_resp"
                                      StartSessionEvent,                 // "start_session"
                                      protocol::StopSessionRequest,      // "stop_session"
                                      protocol::MouseEvent,              // "mouse"
                                      protocol::ScrollEvent,             // "scroll"
                                      protocol::KeyEvent,                // "key"
                                      protocol::TextCommitEvent,         // "text_commit"
                                      protocol::RequestKeyframe,         // "request_keyframe"
                                      protocol::AudioControlRequest,     // "audio_control"
                                      protocol::StreamQualityRequest,    // "stream_quality"
                                      CongestionHintEvent,               // "congestion_hint"
                                      protocol::ResizeWindowRequest,     // "resize_window"
                                      protocol::NotificationEvent,       // "notification"
                                      protocol::BadgeUpdate,             // "badge_update"
                                      CursorEvent,                       // "cursor"
                                      WindowTopologyEvent,               // "window_topology"
                                      ClipboardSyncEvent,                // "clipboard_sync"
                                      FileDropEvent,                     // "file_drop"
                                      FileTransferProgressEvent,         // "file_transfer_progress"
                                      LinkQualityEvent,                  // "link_quality"
                                      protocol::MobileViewportRequest,   // "mobile_viewport"
                                      protocol::AppActionRequest,        // "app_action"
                                      protocol::HostScreenPowerRequest,  // "host_screen_power_req"
                                      protocol::HostScreenPowerState,    // "host_screen_power_state"
                                      OtherEvent>;                       // "other"

// The event an incoming envelope becomes; its sequence number is not carried.
ControlEventJson control_event_of(const protocol::ControlEnvelope& envelope);

// The event of the link the session reports, with the peer's operating-system text.
LinkQualityEvent link_quality_event(const transport::LinkTelemetry& telemetry, std::string peer_os);

// The event's JSON text. Throws only std::bad_alloc.
std::string control_event_json(const ControlEventJson& event);

// The JSON text of the envelope's event; "{}" when it cannot be written.
std::string envelope_to_json(const protocol::ControlEnvelope& envelope) noexcept;

}  // namespace quorvi::ffi
