// The core's C interface as a table of its 44 functions: the real library's (realCoreApi(), in
// the quorvi_app_core_api library, the only part of the application that links the core) or a
// stand-in's in the tests.
#pragma once

#include <quorvi.h>

// The functions' names without the "quorvi_" prefix, once for every use: X(name) for each.
#define QUORVI_CORE_FUNCTIONS(X) \
    X(runtime_create) \
    X(runtime_destroy) \
    X(request_app_list_ex) \
    X(request_keyframe) \
    X(start_remote_session) \
    X(stop_remote_session) \
    X(send_mouse_event) \
    X(send_scroll_event) \
    X(send_key_event) \
    X(send_text_commit) \
    X(send_resize_window) \
    X(send_audio_control) \
    X(send_stream_quality) \
    X(send_host_screen_power_req) \
    X(send_clipboard_text) \
    X(send_clipboard_image) \
    X(send_cursor_update) \
    X(send_notification) \
    X(send_badge_update) \
    X(send_app_list_json) \
    X(send_window_topology_json) \
    X(send_video_frame) \
    X(send_audio_frame) \
    X(send_file_blob) \
    X(cancel_file_blob) \
    X(disconnect) \
    X(get_identity_json) \
    X(get_session_peer_json) \
    X(list_peers_json) \
    X(set_wan_config_json) \
    X(remove_trusted_peer) \
    X(generate_access_code) \
    X(start_discovery) \
    X(update_host_diag_state) \
    X(set_audio_callback) \
    X(free_string) \
    X(start_host) \
    X(stop_host) \
    X(connect_smart) \
    X(probe_devices_online) \
    X(diagnose_target) \
    X(diagnose_active_session) \
    X(cancel_diagnosis) \
    X(set_log_callback)

namespace quorvi::app {

struct CoreApi {
#define QUORVI_CORE_FUNCTION(name) decltype(&::quorvi_##name) name = nullptr;
    QUORVI_CORE_FUNCTIONS(QUORVI_CORE_FUNCTION)
#undef QUORVI_CORE_FUNCTION
};

}  // namespace quorvi::app
