// The core's C interface as a table of its 42 functions: the real library's (realCoreApi(), in
// the quorvi_app_core_api library, the only part of the application that links the core) or a
// stand-in's in the tests.
#pragma once

#include <quorvi.h>

namespace quorvi::app {

struct CoreApi {
#define QUORVI_CORE_FUNCTION(name) decltype(&::quorvi_##name) name = nullptr;
    QUORVI_CORE_FUNCTION(runtime_create)
    QUORVI_CORE_FUNCTION(runtime_destroy)
    QUORVI_CORE_FUNCTION(request_app_list_ex)
    QUORVI_CORE_FUNCTION(request_keyframe)
    QUORVI_CORE_FUNCTION(start_remote_session)
    QUORVI_CORE_FUNCTION(stop_remote_session)
    QUORVI_CORE_FUNCTION(send_mouse_event)
    QUORVI_CORE_FUNCTION(send_scroll_event)
    QUORVI_CORE_FUNCTION(send_key_event)
    QUORVI_CORE_FUNCTION(send_text_commit)
    QUORVI_CORE_FUNCTION(send_resize_window)
    QUORVI_CORE_FUNCTION(send_audio_control)
    QUORVI_CORE_FUNCTION(send_stream_quality)
    QUORVI_CORE_FUNCTION(send_host_screen_power_req)
    QUORVI_CORE_FUNCTION(send_clipboard_text)
    QUORVI_CORE_FUNCTION(send_clipboard_image)
    QUORVI_CORE_FUNCTION(send_cursor_update)
    QUORVI_CORE_FUNCTION(send_notification)
    QUORVI_CORE_FUNCTION(send_badge_update)
    QUORVI_CORE_FUNCTION(send_app_list_json)
    QUORVI_CORE_FUNCTION(send_window_topology_json)
    QUORVI_CORE_FUNCTION(send_video_frame)
    QUORVI_CORE_FUNCTION(send_audio_frame)
    QUORVI_CORE_FUNCTION(send_file_blob)
    QUORVI_CORE_FUNCTION(cancel_file_blob)
    QUORVI_CORE_FUNCTION(disconnect)
    QUORVI_CORE_FUNCTION(get_identity_json)
    QUORVI_CORE_FUNCTION(list_peers_json)
    QUORVI_CORE_FUNCTION(set_wan_config_json)
    QUORVI_CORE_FUNCTION(remove_trusted_peer)
    QUORVI_CORE_FUNCTION(generate_access_code)
    QUORVI_CORE_FUNCTION(start_discovery)
    QUORVI_CORE_FUNCTION(update_host_diag_state)
    QUORVI_CORE_FUNCTION(set_audio_callback)
    QUORVI_CORE_FUNCTION(free_string)
    QUORVI_CORE_FUNCTION(start_host)
    QUORVI_CORE_FUNCTION(stop_host)
    QUORVI_CORE_FUNCTION(connect_smart)
    QUORVI_CORE_FUNCTION(probe_devices_online)
    QUORVI_CORE_FUNCTION(diagnose_target)
    QUORVI_CORE_FUNCTION(diagnose_active_session)
    QUORVI_CORE_FUNCTION(cancel_diagnosis)
#undef QUORVI_CORE_FUNCTION
};

}  // namespace quorvi::app
