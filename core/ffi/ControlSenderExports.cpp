// The control-message senders of the C interface: each builds one message and hands it to
// send_control_async.

#include "core/ffi/CText.hpp"
#include "core/ffi/ControlSend.hpp"
#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/RecordListPayload.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <string>

using namespace quorvi::ffi;
using namespace quorvi::protocol;

namespace {

constexpr std::int32_t kNull = QUORVI_E_NULL;
constexpr std::int32_t kFirstText = QUORVI_E_ARG1;
constexpr std::int32_t kSecondText = QUORVI_E_ARG2;
// Same code as kSecondText, so the value alone does not tell a malformed clipboard text from the
// fallback result passed to guarded.
constexpr std::int32_t kNoSession = QUORVI_E_ARG2;

// What a remote session asks of the host: 60 frames per second, codec 2 (HEVC).
constexpr std::uint32_t kRemoteSessionFps = 60;
constexpr std::uint32_t kRemoteSessionCodec = 2;

// A text that reads as empty when it is null or not UTF-8.
std::string lenient_text(const char* text) {
    if (text == nullptr) return {};
    auto valid = utf8_text(text);
    return valid ? std::string(*valid) : std::string();
}

// Shared body of the senders whose arguments need no validation: build runs only once runtime is
// known to be non-null, and its message is wrapped in a Payload. Senders that take text, bytes or
// JSON write these steps out themselves, because they must be able to return an error code before
// a message exists.
template <typename Build>
std::int32_t send(QuorviRuntime* runtime, Build&& build) noexcept {
    return guarded<std::int32_t>(kNoSession, [&]() -> std::int32_t {
        if (runtime == nullptr) return kNull;
        return send_control_async(*runtime, Payload(build()));
    });
}

}  // namespace

extern "C" int32_t quorvi_request_app_list_ex(QuorviRuntime* runtime, bool include_installed) noexcept {
    return send(runtime, [&] { return ListAppsRequest{include_installed}; });
}

extern "C" int32_t quorvi_request_keyframe(QuorviRuntime* runtime, uint32_t window_id) noexcept {
    return send(runtime, [&] { return RequestKeyframe{window_id}; });
}

// The caller chooses only the application and window; frame rate and codec come from the constants
// above. A null bundle_id gives kNull and one that is not UTF-8 gives kFirstText, both before the
// session is looked up.
extern "C" int32_t quorvi_start_remote_session(QuorviRuntime* runtime, const char* bundle_id,
                                               uint32_t window_id) noexcept {
    return guarded<std::int32_t>(kNoSession, [&]() -> std::int32_t {
        if (runtime == nullptr || bundle_id == nullptr) return kNull;
        auto id = utf8_text(bundle_id);
        if (!id) return kFirstText;
        // The id is copied into the message, which may wait in the backlog after this call has
        // returned, so the caller's buffer need only live for the call.
        return send_control_async(*runtime,
                                  StartSessionRequest{std::string(*id), window_id, kRemoteSessionFps, kRemoteSessionCodec});
    });
}

extern "C" int32_t quorvi_stop_remote_session(QuorviRuntime* runtime, uint32_t window_id) noexcept {
    return send(runtime, [&] { return StopSessionRequest{window_id}; });
}

extern "C" int32_t quorvi_send_mouse_event(QuorviRuntime* runtime, uint32_t window_id, float x, float y,
                                           uint8_t event_type, uint32_t button, uint32_t click_count,
                                           uint32_t modifiers) noexcept {
    return send(runtime, [&] {
        // The cast does no range check, so event_type must already be a MouseEventType number.
        return MouseEvent{window_id, x, y, static_cast<MouseEventType>(event_type), button, click_count, modifiers};
    });
}

extern "C" int32_t quorvi_send_scroll_event(QuorviRuntime* runtime, uint32_t window_id, float x, float y, float delta_x,
                                            float delta_y, bool is_continuous, uint32_t modifiers) noexcept {
    // The last two fields have no parameter here and go out as 0.
    return send(runtime, [&] { return ScrollEvent{window_id, x, y, delta_x, delta_y, is_continuous, modifiers, 0, 0}; });
}

extern "C" int32_t quorvi_send_key_event(QuorviRuntime* runtime, uint32_t window_id, uint32_t key_code, bool is_down,
                                         bool is_repeat, uint32_t modifiers) noexcept {
    return send(runtime, [&] { return KeyEvent{window_id, key_code, is_down, is_repeat, modifiers}; });
}

// Malformed text is refused with kFirstText instead of becoming an empty string through
// lenient_text, so the caller learns that nothing was sent.
extern "C" int32_t quorvi_send_text_commit(QuorviRuntime* runtime, uint32_t window_id, const char* text) noexcept {
    return guarded<std::int32_t>(kNoSession, [&]() -> std::int32_t {
        if (runtime == nullptr || text == nullptr) return kNull;
        auto valid = utf8_text(text);
        if (!valid) return kFirstText;
        return send_control_async(*runtime, TextCommitEvent{window_id, std::string(*valid)});
    });
}

extern "C" int32_t quorvi_send_resize_window(QuorviRuntime* runtime, uint32_t window_id, float width,
                                             float height) noexcept {
    return send(runtime, [&] { return ResizeWindowRequest{window_id, width, height}; });
}

extern "C" int32_t quorvi_send_audio_control(QuorviRuntime* runtime, bool audio_enabled, bool mute_host) noexcept {
    return send(runtime, [&] { return AudioControlRequest{audio_enabled, mute_host}; });
}

extern "C" int32_t quorvi_send_stream_quality(QuorviRuntime* runtime, uint32_t quality_mode, uint32_t max_long_edge,
                                              uint32_t max_fps, uint32_t max_bitrate_kbps, bool prefer_hevc,
                                              bool hevc_unsupported) noexcept {
    return send(runtime, [&] {
        // The preference is masked by the capability: prefer_hevc true with hevc_unsupported true
        // goes out as false and true, so the message never asks for a codec it also rules out.
        return StreamQualityRequest{quality_mode,         max_long_edge,   max_fps, max_bitrate_kbps,
                                    prefer_hevc && !hevc_unsupported, hevc_unsupported};
    });
}

extern "C" int32_t quorvi_send_host_screen_power_req(QuorviRuntime* runtime, bool screen_off) noexcept {
    return send(runtime, [&] { return HostScreenPowerRequest{screen_off}; });
}

extern "C" int32_t quorvi_send_clipboard_text(QuorviRuntime* runtime, const char* content_hash,
                                              const char* text) noexcept {
    return guarded<std::int32_t>(kNoSession, [&]() -> std::int32_t {
        // Pointers are checked before either text is validated, and the hash before the body; if
        // both are malformed the caller gets kFirstText.
        if (runtime == nullptr || content_hash == nullptr || text == nullptr) return kNull;
        auto hash = utf8_text(content_hash);
        if (!hash) return kFirstText;
        auto body = utf8_text(text);
        if (!body) return kSecondText;
        return send_control_async(*runtime, ClipboardSync{std::string(*hash), ClipboardKind::Text, std::string(*body),
                                                          {}, "text/plain", {}});
    });
}

extern "C" int32_t quorvi_send_clipboard_image(QuorviRuntime* runtime, const char* content_hash, const char* mime_type,
                                               const uint8_t* data, size_t len) noexcept {
    return guarded<std::int32_t>(kNoSession, [&]() -> std::int32_t {
        // Unlike a cursor update, a clipboard image must have bytes: a null pointer or a zero
        // length is refused with kNull.
        if (runtime == nullptr || content_hash == nullptr || data == nullptr || len == 0) return kNull;
        auto hash = utf8_text(content_hash);
        if (!hash) return kFirstText;
        // An image that cannot fit a control frame is refused before it is copied.
        if (len > kMaxControlFrameLen) return kNull;
        // Stays empty when mime_type is null or not UTF-8, and the message then says image/png; a
        // bad MIME type does not make the call fail.
        std::optional<std::string_view> mime;
        if (mime_type != nullptr) mime = utf8_text(mime_type);
        // The bytes are copied, so data may be released after the call. send_control_async still
        // measures the whole envelope, so an image that passed the length check can be refused
        // with -1 once the other fields are counted.
        return send_control_async(*runtime, ClipboardSync{std::string(*hash), ClipboardKind::Image, {}, {},
                                                          mime ? std::string(*mime) : std::string("image/png"),
                                                          std::vector<std::uint8_t>(data, data + len)});
    });
}

extern "C" int32_t quorvi_send_cursor_update(QuorviRuntime* runtime, const char* kind, const uint8_t* png, size_t len,
                                             float hotspot_x, float hotspot_y) noexcept {
    return guarded<std::int32_t>(kNoSession, [&]() -> std::int32_t {
        if (runtime == nullptr || kind == nullptr) return kNull;
        auto valid = utf8_text(kind);
        if (!valid) return kFirstText;
        // len counts only when png is given. A null png sends the kind and hotspot with an empty
        // image whatever len says, while an oversized image is turned down before any copy.
        if (png != nullptr && len > kMaxControlFrameLen) return kNull;
        std::vector<std::uint8_t> image;
        if (png != nullptr) image.assign(png, png + len);
        return send_control_async(*runtime, CursorUpdate{std::string(*valid), std::move(image), hotspot_x, hotspot_y});
    });
}

extern "C" int32_t quorvi_send_notification(QuorviRuntime* runtime, const char* bundle_id, const char* title,
                                            const char* subtitle, const char* body, uint64_t timestamp_ms) noexcept {
    return guarded<std::int32_t>(kNoSession, [&]() -> std::int32_t {
        if (runtime == nullptr || bundle_id == nullptr) return kNull;
        // Only a null bundle_id stops the notification. Malformed text, bundle_id included, goes
        // out empty, as does a null title, subtitle or body, so one bad field does not lose the
        // rest.
        return send_control_async(*runtime, NotificationEvent{lenient_text(bundle_id), lenient_text(title),
                                                              lenient_text(subtitle), lenient_text(body), timestamp_ms});
    });
}

extern "C" int32_t quorvi_send_badge_update(QuorviRuntime* runtime, const char* bundle_id,
                                            const char* badge_text) noexcept {
    return guarded<std::int32_t>(kNoSession, [&]() -> std::int32_t {
        if (runtime == nullptr || bundle_id == nullptr) return kNull;
        // A null badge_text is accepted and sent as an empty string, just like a malformed one.
        return send_control_async(*runtime, BadgeUpdate{lenient_text(bundle_id), lenient_text(badge_text)});
    });
}

extern "C" int32_t quorvi_send_app_list_json(QuorviRuntime* runtime, const char* json) noexcept {
    return guarded<std::int32_t>(kNoSession, [&]() -> std::int32_t {
        if (runtime == nullptr) return kNull;
        // json is not checked for null here but handed on as it is; app_list_payload yields either
        // the payload or an error code that becomes the result.
        auto payload = app_list_payload(json);
        if (!payload) return payload.error();
        return send_control_async(*runtime, *std::move(payload));
    });
}

extern "C" int32_t quorvi_send_window_topology_json(QuorviRuntime* runtime, const char* json) noexcept {
    return guarded<std::int32_t>(kNoSession, [&]() -> std::int32_t {
        // Checked before the JSON is read, so a null runtime wins over an error in the text.
        if (runtime == nullptr) return kNull;
        auto payload = window_topology_payload(json);
        if (!payload) return payload.error();
        return send_control_async(*runtime, *std::move(payload));
    });
}
