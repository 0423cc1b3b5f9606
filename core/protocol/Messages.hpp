/*
 * Plain value types and open enums that carry the control requests, replies and events as data,
 * with no behaviour beyond memberwise equality. Larger messages nest smaller ones:
 * ListAppsResponse holds AppInfo, which holds AppWindowBrief, and WindowTopologyUpdate holds
 * WindowInfo. A window_id is the common key of the session, window and input messages. Nothing
 * here checks ranges or ties one member to another, so the code that fills or reads a message has
 * to keep such rules.
 */
#pragma once

// The control messages that travel inside a ControlEnvelope. Every message is a plain value with
// proto3 semantics: no field has presence of its own, and a field not on the wire holds its
// default. Members are declared in field-number order; the numbers are given beside each member
// and are fixed by the wire format (see MessageSchema.hpp and quorvi.proto).

#include <cstdint>
#include <string>
#include <vector>

namespace quorvi::protocol {

// Enumerations are open: a receiver keeps a number without a name unchanged.
enum class AppActionKind : std::int32_t {
    // Zero is a real action, not a "none" value: a request that arrives without an action reads as
    // LaunchOrActivate. The fixed 32-bit base lets the enum hold an unnamed number such as 9, so a
    // switch over it needs a path for values it does not list.
    LaunchOrActivate = 0,
    NewWindow = 1,
    CloseWindow = 2,
    QuitApp = 3,
    ForceQuitApp = 4,
};

// Main is zero, so a window whose kind was left out counts as Main.
enum class WindowKind : std::int32_t { Main = 0, Popup = 1, Menu = 2 };

enum class MouseEventType : std::int32_t { Move = 0, Down = 1, Up = 2, Drag = 3 };

enum class ClipboardKind : std::int32_t { Text = 0, Image = 1, Files = 2 };

enum class WebRtcSignalKind : std::int32_t {
    Offer = 0,
    Answer = 1,
    IceCandidate = 2,
    UpgradeReady = 3,
    FallbackRelay = 4,
};

// ---- Handshake, application list, sessions -------------------------------------------------

struct Hello {
    // Reads as 0 when the peer sent no version, so 0 cannot be told apart from a missing one.
    std::uint32_t protocol_version = 0;  // 1
    std::string device_id;               // 2
    std::string device_name;             // 3
    std::string os;                      // 4
    std::string pairing_pin;             // 5 (never shown by the textual form)
    std::string public_key;              // 6
    bool diagnostic_only = false;        // 7
    // Compares the members in declaration order, the PIN included, and takes in members added
    // later without an edit here. The other messages use the same defaulted form.
    bool operator==(const Hello&) const = default;
};

struct HelloAck {
    // False by default, so an empty reply reads as a refusal, with an empty reason.
    bool accepted = false;    // 1
    std::string reason;       // 2
    std::string device_id;    // 3
    std::string device_name;  // 4
    std::string os;           // 5
    std::string public_key;   // 6
    bool operator==(const HelloAck&) const = default;
};

struct ListAppsRequest {
    bool include_installed = false;  // 1
    bool operator==(const ListAppsRequest&) const = default;
};

struct AppWindowBrief {
    std::uint32_t window_id = 0;  // 1
    std::string title;            // 2
    bool is_minimized = false;    // 3
    bool is_fullscreen = false;   // 4
    std::string location_hint;    // 5
    bool operator==(const AppWindowBrief&) const = default;
};

struct AppInfo {
    std::string bundle_id;                // 1
    std::string name;                     // 2
    std::uint32_t pid = 0;                // 3
    // Carried separately from the windows list and not derived from it: a count of 3 beside an
    // empty list is a valid value of this type.
    std::uint32_t window_count = 0;       // 4
    // Base64 text, not raw bytes, so it takes four characters for every three bytes: a 3,000-byte
    // image becomes 4,000 characters.
    std::string icon_png_b64;             // 5
    bool is_installed_only = false;       // 6
    std::uint32_t mru_rank = 0;           // 7
    std::vector<AppWindowBrief> windows;  // 8
    std::string english_name;             // 9
    bool cannot_quit = false;             // 10
    // Signed, so steps can go below zero; 0 is also what a missing value reads as.
    std::int32_t zoom_steps = 0;          // 11
    bool is_zoomable = false;             // 12
    bool operator==(const AppInfo&) const = default;
};

struct ListAppsResponse {
    // Equality compares the entries in sequence, so the same apps in another order make an unequal
    // response.
    std::vector<AppInfo> apps;  // 1
    bool operator==(const ListAppsResponse&) const = default;
};

struct StartSessionRequest {
    std::string bundle_id;        // 1
    std::uint32_t window_id = 0;  // 2
    std::uint32_t max_fps = 0;    // 3
    std::uint32_t codec = 0;      // 4
    bool operator==(const StartSessionRequest&) const = default;
};

struct StartSessionResponse {
    // Test this flag and not whether error is empty: an empty reply has ok false and no error
    // text.
    bool ok = false;                      // 1
    std::string error;                    // 2
    std::uint32_t primary_window_id = 0;  // 3
    bool operator==(const StartSessionResponse&) const = default;
};

struct StopSessionRequest {
    std::uint32_t window_id = 0;  // 1
    bool operator==(const StopSessionRequest&) const = default;
};

struct AppActionRequest {
    AppActionKind action = AppActionKind::LaunchOrActivate;  // 1
    // The target can be named by bundle, process or window, and no member says which of them was
    // filled in; an empty string or a zero is the only sign that one was not.
    std::string bundle_id;                                   // 2
    std::uint32_t pid = 0;                                   // 3
    std::uint32_t window_id = 0;                             // 4
    bool operator==(const AppActionRequest&) const = default;
};

// ---- Windows and input ---------------------------------------------------------------------

struct WindowInfo {
    // Needs the full unsigned range: kDragOutBlobWindowId is 0xfffffffe, which would turn into -2
    // in a signed 32-bit integer.
    std::uint32_t window_id = 0;         // 1
    std::uint32_t parent_window_id = 0;  // 2
    WindowKind kind = WindowKind::Main;  // 3
    // Floats follow IEEE comparison in operator==, so a NaN in any of them makes a WindowInfo
    // unequal even to its own copy.
    float rel_x = 0;                     // 4
    float rel_y = 0;                     // 5
    float width = 0;                     // 6
    float height = 0;                    // 7
    float scale_factor = 0;              // 8
    std::string title;                   // 9
    std::uint32_t z_order = 0;           // 10
    std::string icon_png_b64;            // 11
    bool operator==(const WindowInfo&) const = default;
};

struct WindowTopologyUpdate {
    std::vector<WindowInfo> windows;  // 1
    bool operator==(const WindowTopologyUpdate&) const = default;
};

struct ResizeWindowRequest {
    std::uint32_t window_id = 0;  // 1
    float width = 0;              // 2
    float height = 0;             // 3
    bool operator==(const ResizeWindowRequest&) const = default;
};

struct FocusWindowRequest {
    std::uint32_t window_id = 0;  // 1
    bool operator==(const FocusWindowRequest&) const = default;
};

// Has the same layout as FocusWindowRequest and StopSessionRequest, but being a type of its own it
// cannot be passed or compared as one of them by mistake.
struct RequestKeyframe {
    std::uint32_t window_id = 0;  // 1
    bool operator==(const RequestKeyframe&) const = default;
};

struct MouseEvent {
    std::uint32_t window_id = 0;                 // 1
    float x = 0;                                 // 2
    float y = 0;                                 // 3
    // An event without a type reads as Move, so an omitted field never turns into a button press.
    MouseEventType type = MouseEventType::Move;  // 4
    std::uint32_t button = 0;                    // 5
    std::uint32_t click_count = 0;               // 6
    std::uint32_t modifiers = 0;                 // 7
    bool operator==(const MouseEvent&) const = default;
};

struct ScrollEvent {
    std::uint32_t window_id = 0;       // 1
    float x = 0;                       // 2
    float y = 0;                       // 3
    float delta_x = 0;                 // 4
    float delta_y = 0;                 // 5
    bool is_continuous = false;        // 6
    std::uint32_t modifiers = 0;       // 7
    std::uint32_t scroll_phase = 0;    // 8
    std::uint32_t momentum_phase = 0;  // 9
    bool operator==(const ScrollEvent&) const = default;
};

struct KeyEvent {
    std::uint32_t window_id = 0;  // 1
    std::uint32_t key_code = 0;   // 2
    // Release is the default state: an event that leaves this out reads as key up, so a press must
    // set it explicitly.
    bool is_down = false;         // 3
    bool is_repeat = false;       // 4
    std::uint32_t modifiers = 0;  // 5
    bool operator==(const KeyEvent&) const = default;
};

struct TextCommitEvent {
    std::uint32_t window_id = 0;  // 1
    // A proto3 string is UTF-8, so size() counts bytes, not characters: "é" takes two.
    std::string text;             // 2
    bool operator==(const TextCommitEvent&) const = default;
};

struct CursorUpdate {
    std::string kind;                    // 1
    // Raw bytes, unlike the base64 icon strings of AppInfo and WindowInfo.
    std::vector<std::uint8_t> png_data;  // 2
    float hotspot_x = 0;                 // 3
    float hotspot_y = 0;                 // 4
    bool operator==(const CursorUpdate&) const = default;
};

struct MobileViewportRequest {
    bool enabled = false;                         // 1
    float canvas_width_pt = 0;                    // 2
    float canvas_height_pt = 0;                   // 3
    float device_pixel_ratio = 0;                 // 4
    std::uint32_t preferred_base_width = 0;       // 5
    std::string device_kind;                      // 6
    std::uint32_t target_window_id = 0;           // 7
    std::int32_t font_zoom_delta = 0;             // 8
    // Gives default_zoom_steps the presence it lacks by itself: true with 0 steps is an override
    // to zero, while false with 0 steps is no override.
    bool has_default_zoom_override = false;       // 9
    std::int32_t default_zoom_steps = 0;          // 10
    std::uint32_t height_overflow_policy = 0;     // 11
    bool defer_restore_until_disconnect = false;  // 12
    // Plays the same part for disconnect_grace_secs, where 0 seconds would otherwise look like a
    // value left out.
    bool has_disconnect_grace_override = false;   // 13
    std::uint32_t disconnect_grace_secs = 0;      // 14
    bool force_restore_all = false;               // 15
    bool operator==(const MobileViewportRequest&) const = default;
};

// ---- Media control, side channels, link ----------------------------------------------------

struct AudioControlRequest {
    bool enabled = false;    // 1
    bool mute_host = false;  // 2
    bool operator==(const AudioControlRequest&) const = default;
};

struct StreamQualityRequest {
    std::uint32_t quality_mode = 0;      // 1
    std::uint32_t max_long_edge = 0;     // 2
    std::uint32_t max_fps = 0;           // 3
    std::uint32_t max_bitrate_kbps = 0;  // 4
    // Independent of hevc_unsupported: the type allows all four combinations, both flags set
    // included, so a reader has to decide which one wins.
    bool prefer_hevc = false;            // 5
    bool hevc_unsupported = false;       // 6
    bool operator==(const StreamQualityRequest&) const = default;
};

struct ClipboardSync {
    std::string content_hash;                  // 1
    // Does not restrict which members are filled: text, blob_id and image_data can all hold data
    // at once, and equality compares them all whatever the kind.
    ClipboardKind kind = ClipboardKind::Text;  // 2
    std::string text;                          // 3
    std::string blob_id;                       // 4
    std::string mime_type;                     // 5
    std::vector<std::uint8_t> image_data;      // 6
    bool operator==(const ClipboardSync&) const = default;
};

struct FileDropAction {
    std::uint32_t window_id = 0;       // 1
    float x = 0;                       // 2
    float y = 0;                       // 3
    std::string blob_id;               // 4
    std::string filename;              // 5
    // 64 bits wide because a 32-bit count would end just below 4 GiB. Nothing here keeps
    // received_bytes at or below this total.
    std::uint64_t total_bytes = 0;     // 6
    std::uint64_t received_bytes = 0;  // 7
    std::uint32_t state = 0;           // 8
    bool operator==(const FileDropAction&) const = default;
};

struct NotificationEvent {
    std::string app_bundle_id;      // 1
    std::string title;              // 2
    std::string subtitle;           // 3
    std::string body;               // 4
    std::uint64_t timestamp_ms = 0;  // 5
    bool operator==(const NotificationEvent&) const = default;
};

struct BadgeUpdate {
    std::string app_bundle_id;  // 1
    // An empty text and an omitted one are the same value to the receiver.
    std::string badge_text;     // 2
    bool operator==(const BadgeUpdate&) const = default;
};

struct Ping {
    // A 32-bit count of microseconds would wrap after about 71.6 minutes (4,294,967,296 /
    // 1,000,000 = 4,295 seconds); 64 bits avoid that.
    std::uint64_t timestamp_us = 0;  // 1
    bool operator==(const Ping&) const = default;
};

struct Pong {
    std::uint64_t timestamp_us = 0;  // 1
    bool operator==(const Pong&) const = default;
};

struct WebRtcSignal {
    // A signal without a kind reads as Offer, so check that sdp_or_candidate is filled before
    // acting on one.
    WebRtcSignalKind kind = WebRtcSignalKind::Offer;  // 1
    std::string sdp_or_candidate;                     // 2
    std::string mid;                                  // 3
    // Zero is a valid index, the first media section, and also the value of an omitted field.
    std::uint32_t mline_index = 0;                    // 4
    bool operator==(const WebRtcSignal&) const = default;
};

struct DiagProbeRequest {
    // This id and client_send_us recur in DiagProbeResponse under the same field numbers, so a
    // reply can be matched to its request and timed against the sender's own clock.
    std::uint64_t probe_id = 0;                // 1
    std::uint64_t client_send_us = 0;          // 2
    std::uint32_t echo_bytes = 0;              // 3
    std::vector<std::uint8_t> uplink_padding;  // 4
    bool operator==(const DiagProbeRequest&) const = default;
};

struct DiagProbeResponse {
    std::uint64_t probe_id = 0;                  // 1
    std::uint64_t client_send_us = 0;            // 2
    std::string host_os;                         // 3
    std::string host_name;                       // 4
    std::uint32_t active_streams = 0;            // 5
    std::uint32_t target_fps = 0;                // 6
    bool dynamic_res_enabled = false;            // 7
    bool has_screen_permission = false;          // 8
    // False can mean denied or simply not reported; the message cannot tell the two apart.
    bool has_input_permission = false;           // 9
    std::vector<std::uint8_t> downlink_payload;  // 10
    std::string host_nat_type;                   // 11
    bool host_has_ipv6 = false;                  // 12
    bool operator==(const DiagProbeResponse&) const = default;
};

struct HostScreenPowerRequest {
    bool screen_off = false;  // 1
    bool operator==(const HostScreenPowerRequest&) const = default;
};

struct HostScreenPowerState {
    // With every flag false by default, an empty state reads as unsupported, not allowed and not
    // active.
    bool supported = false;          // 1
    bool allowed_by_host = false;    // 2
    bool physical_lan = false;       // 3
    bool screen_off_active = false;  // 4
    std::string status_hint;         // 5
    bool operator==(const HostScreenPowerState&) const = default;
};

}  // namespace quorvi::protocol
