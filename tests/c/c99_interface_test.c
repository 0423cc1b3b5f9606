/* The C interface seen from C99: every export assigned to a pointer of its exact type (a
 * mismatch between header and library is a compile error under -pedantic-errors -Werror), and a
 * runtime's life through the library alone. Exits 0 on success. */

#include "quorvi.h"

#include <stdio.h>
#include <string.h>

/* Pins down the signatures a C caller compiles against, then calls part of the interface. The
   session, media and file functions are only assigned and compared with NULL, since nothing is
   connected that they could act on. The pointers main takes are nearly all called, against one
   runtime that is created first and destroyed after the last call that needs it. Results go
   through check, which counts in failures, and main turns that count into the exit status. */
static int failures = 0;

/* Reports and carries on, so one run can show several failures. It does not protect what follows:
   a caller that needs the checked value must test it again itself, as main does with the runtime. */
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* The session, media and file exports: each assigned to a pointer of its exact type. */
static void session_exports_have_their_types(void) {
    /* Comparing the pointer with NULL also uses the variable, which keeps warnings about unused
       variables quiet, and makes the program refer to the symbol. Nothing is called here, so no
       runtime is needed. When a signature in the header changes, the pointer type here must change
       with it. */
    int32_t (*request_app_list_ex)(QuorviRuntime*, bool) = quorvi_request_app_list_ex;
    check(request_app_list_ex != NULL, "quorvi_request_app_list_ex");
    int32_t (*request_keyframe)(QuorviRuntime*, uint32_t) = quorvi_request_keyframe;
    check(request_keyframe != NULL, "quorvi_request_keyframe");
    int32_t (*start_remote_session)(QuorviRuntime*, const char*, uint32_t) = quorvi_start_remote_session;
    check(start_remote_session != NULL, "quorvi_start_remote_session");
    int32_t (*stop_remote_session)(QuorviRuntime*, uint32_t) = quorvi_stop_remote_session;
    check(stop_remote_session != NULL, "quorvi_stop_remote_session");
    int32_t (*send_mouse_event)(QuorviRuntime*, uint32_t, float, float, uint8_t, uint32_t, uint32_t, uint32_t) = quorvi_send_mouse_event;
    check(send_mouse_event != NULL, "quorvi_send_mouse_event");
    int32_t (*send_scroll_event)(QuorviRuntime*, uint32_t, float, float, float, float, bool, uint32_t) = quorvi_send_scroll_event;
    check(send_scroll_event != NULL, "quorvi_send_scroll_event");
    int32_t (*send_key_event)(QuorviRuntime*, uint32_t, uint32_t, bool, bool, uint32_t) = quorvi_send_key_event;
    check(send_key_event != NULL, "quorvi_send_key_event");
    int32_t (*send_text_commit)(QuorviRuntime*, uint32_t, const char*) = quorvi_send_text_commit;
    check(send_text_commit != NULL, "quorvi_send_text_commit");
    int32_t (*send_resize_window)(QuorviRuntime*, uint32_t, float, float) = quorvi_send_resize_window;
    check(send_resize_window != NULL, "quorvi_send_resize_window");
    int32_t (*send_audio_control)(QuorviRuntime*, bool, bool) = quorvi_send_audio_control;
    check(send_audio_control != NULL, "quorvi_send_audio_control");
    int32_t (*send_stream_quality)(QuorviRuntime*, uint32_t, uint32_t, uint32_t, uint32_t, bool, bool) = quorvi_send_stream_quality;
    check(send_stream_quality != NULL, "quorvi_send_stream_quality");
    int32_t (*send_host_screen_power_req)(QuorviRuntime*, bool) = quorvi_send_host_screen_power_req;
    check(send_host_screen_power_req != NULL, "quorvi_send_host_screen_power_req");
    int32_t (*send_clipboard_text)(QuorviRuntime*, const char*, const char*) = quorvi_send_clipboard_text;
    check(send_clipboard_text != NULL, "quorvi_send_clipboard_text");
    int32_t (*send_clipboard_image)(QuorviRuntime*, const char*, const char*, const uint8_t*, size_t) = quorvi_send_clipboard_image;
    check(send_clipboard_image != NULL, "quorvi_send_clipboard_image");
    int32_t (*send_cursor_update)(QuorviRuntime*, const char*, const uint8_t*, size_t, float, float) = quorvi_send_cursor_update;
    check(send_cursor_update != NULL, "quorvi_send_cursor_update");
    int32_t (*send_notification)(QuorviRuntime*, const char*, const char*, const char*, const char*, uint64_t) = quorvi_send_notification;
    check(send_notification != NULL, "quorvi_send_notification");
    int32_t (*send_badge_update)(QuorviRuntime*, const char*, const char*) = quorvi_send_badge_update;
    check(send_badge_update != NULL, "quorvi_send_badge_update");
    int32_t (*send_app_list_json)(QuorviRuntime*, const char*) = quorvi_send_app_list_json;
    check(send_app_list_json != NULL, "quorvi_send_app_list_json");
    int32_t (*send_window_topology_json)(QuorviRuntime*, const char*) = quorvi_send_window_topology_json;
    check(send_window_topology_json != NULL, "quorvi_send_window_topology_json");
    int32_t (*send_video_frame)(QuorviRuntime*, uint8_t, uint8_t, uint32_t, uint64_t, uint16_t, uint16_t, const uint8_t*, size_t) = quorvi_send_video_frame;
    check(send_video_frame != NULL, "quorvi_send_video_frame");
    int32_t (*send_audio_frame)(QuorviRuntime*, uint8_t, uint8_t, uint8_t, uint32_t, uint64_t, const uint8_t*, size_t) = quorvi_send_audio_frame;
    check(send_audio_frame != NULL, "quorvi_send_audio_frame");
    int32_t (*send_file_blob)(QuorviRuntime*, uint32_t, const char*, const char*, const char*, float, float) = quorvi_send_file_blob;
    check(send_file_blob != NULL, "quorvi_send_file_blob");
    /* Takes a string but no runtime, unlike the sends above it. */
    int32_t (*cancel_file_blob)(const char*) = quorvi_cancel_file_blob;
    check(cancel_file_blob != NULL, "quorvi_cancel_file_blob");
    void (*disconnect)(QuorviRuntime*) = quorvi_disconnect;
    check(disconnect != NULL, "quorvi_disconnect");
    int32_t (*connect_smart)(QuorviRuntime*, const char*, uint16_t, const char*, ControlCallback, VideoCallback, StatusCallback, void*) = quorvi_connect_smart;
    check(connect_smart != NULL, "quorvi_connect_smart");
    void (*cancel_diagnosis)(QuorviRuntime*) = quorvi_cancel_diagnosis;
    check(cancel_diagnosis != NULL, "quorvi_cancel_diagnosis");
    int32_t (*set_log_callback)(LogCallback, void*) = quorvi_set_log_callback;
    check(set_log_callback != NULL, "quorvi_set_log_callback");
}

int main(void) {
    session_exports_have_their_types();
    /* These pointers get no comparison with NULL because the calls below go through them. The
       exception is start_discovery, which is typed but not called; its cast to void further down
       keeps the compiler from reporting it as unused. */
    QuorviRuntime* (*runtime_create)(const char*) = quorvi_runtime_create;
    void (*runtime_destroy)(QuorviRuntime*) = quorvi_runtime_destroy;
    char* (*get_identity_json)(QuorviRuntime*) = quorvi_get_identity_json;
    char* (*get_session_peer_json)(QuorviRuntime*) = quorvi_get_session_peer_json;
    char* (*list_peers_json)(QuorviRuntime*) = quorvi_list_peers_json;
    int32_t (*set_wan_config_json)(QuorviRuntime*, const char*) = quorvi_set_wan_config_json;
    int32_t (*remove_trusted_peer)(QuorviRuntime*, const char*) = quorvi_remove_trusted_peer;
    char* (*generate_access_code)(bool) = quorvi_generate_access_code;
    int32_t (*start_discovery)(QuorviRuntime*) = quorvi_start_discovery;
    int32_t (*update_host_diag_state)(QuorviRuntime*, uint32_t, uint32_t, bool, bool, bool) =
        quorvi_update_host_diag_state;
    int32_t (*set_audio_callback)(QuorviRuntime*, AudioCallback, void*) = quorvi_set_audio_callback;
    void (*free_string)(char*) = quorvi_free_string;
    uint16_t (*start_host)(QuorviRuntime*, uint16_t, uint8_t*, size_t, ControlCallback, VideoCallback,
                           StatusCallback, void*) = quorvi_start_host;
    void (*stop_host)(QuorviRuntime*) = quorvi_stop_host;
    int32_t (*probe_devices_online)(QuorviRuntime*, const char*, ProbeResultCallback, void*) =
        quorvi_probe_devices_online;
    int32_t (*diagnose_target)(QuorviRuntime*, const char*, uint16_t, const char*, DiagProgressCallback,
                               DiagResultCallback, void*) = quorvi_diagnose_target;
    int32_t (*diagnose_active_session)(QuorviRuntime*, DiagProgressCallback, DiagResultCallback, void*) =
        quorvi_diagnose_active_session;

    QuorviRuntime* runtime = runtime_create("C99");
    check(runtime != NULL, "runtime created");
    /* check does not stop the program, so this test keeps a failed creation from passing NULL on
       to the calls inside. */
    if (runtime != NULL) {
        char* identity = get_identity_json(runtime);
        /* 13 is the length of {"device_id": with its brace, quotes and colon, so only the opening
           of the text is compared and the value after it is free to differ. The NULL test must
           stand first, because strncmp may not be given NULL. */
        check(identity != NULL && strncmp(identity, "{\"device_id\":", 13) == 0, "identity JSON");
        /* Strings the library returns go back through its own free function, not through free(). */
        free_string(identity);
        /* Having no session peer is answered with NULL, whereas an empty peer list below is the
           text "[]", which still has to be freed. */
        check(get_session_peer_json(runtime) == NULL, "no session peer without a session");
        char* peers = list_peers_json(runtime);
        check(peers != NULL && strcmp(peers, "[]") == 0, "no peers before discovery");
        free_string(peers);
        /* A lone bracket is an array that is never closed, so it cannot be parsed as JSON. */
        check(set_wan_config_json(runtime, "[") == QUORVI_E_ARG2, "malformed WAN settings");
        /* Removing a peer that is not known is expected to give a code of its own, neither
           QUORVI_OK nor an argument error. */
        check(remove_trusted_peer(runtime, "nobody") == QUORVI_NOTICE, "unknown peer");
        check(update_host_diag_state(runtime, 0, 0, true, true, true) == QUORVI_OK, "host facts");
        /* No audio callback was set before this, so clearing must also succeed when there is
           nothing to clear. */
        check(set_audio_callback(runtime, NULL, NULL) == QUORVI_OK, "audio callback cleared");
        {
            /* The buffer is both input and output: the host takes the PIN from it and writes back
               the form it uses, here without the spaces around it. */
            uint8_t pin[32] = " 4321 ";
            /* Port 0 names no particular port; the return value is the port the host got, and 0
               means it did not start. */
            check(start_host(runtime, 0, pin, sizeof pin, NULL, NULL, NULL, NULL) != 0, "host started");
            /* This also needs a new terminator after the four digits. Writing only 4321 over the
               start of " 4321 " would leave the old 1 and space behind it, and the text would read
               "43211 ". */
            check(strcmp((const char*)pin, "4321") == 0, "PIN written back");
            stop_host(runtime);
        }
        check(probe_devices_online(runtime, "[]", NULL, NULL) == QUORVI_OK, "probe started without a callback");
        /* The target holds only a space, a tab and a space, so this covers text that is blank
           without being empty. */
        check(diagnose_target(runtime, " \t ", 0, "", NULL, NULL, NULL) == QUORVI_E_ARG3, "blank target");
        check(diagnose_target(runtime, "127.0.0.1", 0, "", NULL, NULL, NULL) == QUORVI_OK,
              "diagnosis started without callbacks");
        /* Called by its own name, as its typed pointer is local to the function above. The
           diagnosis just started may still be running at this point. */
        quorvi_cancel_diagnosis(runtime);
        check(diagnose_active_session(runtime, NULL, NULL, NULL) == QUORVI_E_ARG2, "no session to diagnose");
        (void)start_discovery;
        runtime_destroy(runtime);
    }
    /* Outside the block, so it runs even when creation failed: destroying NULL must do nothing. */
    runtime_destroy(NULL);
    /* Needs no runtime, so it works after the runtime is gone. */
    char* code = generate_access_code(true);
    check(code != NULL && strlen(code) == 8, "strong access code");
    free_string(code);
    free_string(NULL);
    /* The count itself is not returned: an exit status usually keeps only eight bits, so 256
       failures would look like success. */
    return failures == 0 ? 0 : 1;
}
