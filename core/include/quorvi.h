/*
 * quorvi.h: the C interface of the Quorvi core (libquorvi.so).
 *
 * Conventions shared by every function:
 * - Every function that names a runtime takes the handle returned by quorvi_runtime_create. All
 *   functions may be called from any thread.
 * - Strings passed in are NUL-terminated UTF-8; the core copies what it keeps and never frees the
 *   caller's memory. Byte buffers passed in are copied before the function returns.
 * - Strings returned by the core (char*) are NUL-terminated UTF-8 owned by the caller, who
 *   releases each exactly once with quorvi_free_string. A function that returns a string returns
 *   NULL on any failure.
 * - Callbacks are a plain function pointer plus a context pointer that the core hands back
 *   unchanged as the first argument and never dereferences. A NULL function pointer installs no
 *   callback. Texts, JSON and buffers given to a callback are valid only during the call; copy
 *   what you keep. No core lock is held while a callback runs. Callbacks run on the core's worker
 *   threads unless a function says otherwise.
 * - No failure unwinds across this interface: errors become result codes.
 *
 * Result codes (int32_t). Functions check their arguments in order: QUORVI_E_NULL for a null
 * pointer, then -2, -3 and -4 for the first, second and third string that is not UTF-8; the
 * remaining codes are each function's own, as documented at the function.
 */
#ifndef QUORVI_H
#define QUORVI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QUORVI_API __attribute__((visibility("default")))
#else
#define QUORVI_API
#endif

#ifdef __cplusplus
#define QUORVI_NOEXCEPT noexcept
extern "C" {
#else
#define QUORVI_NOEXCEPT
#endif

/* Done, or the message was queued (or handed to the background sender). */
#define QUORVI_OK 0
/* A notice that is not a failure; its meaning is the function's own (congestion for
 * quorvi_send_video_frame, "not in the trust list" for quorvi_remove_trusted_peer). */
#define QUORVI_NOTICE 1
/* A required pointer is null, or a length is out of range. */
#define QUORVI_E_NULL (-1)
/* The first string argument is not UTF-8; by function also a codec outside the defined ones or a
 * failure of the function's own. */
#define QUORVI_E_ARG1 (-2)
/* The second string argument is not UTF-8; by function also no active session or unparsable
 * JSON. */
#define QUORVI_E_ARG2 (-3)
/* The third string argument is not UTF-8; by function also a failure of the function's own. */
#define QUORVI_E_ARG3 (-4)
/* A failure of the function's own (no active session for quorvi_send_file_blob). */
#define QUORVI_E_OTHER (-5)

/* One user of the core: its session, its callbacks, its host state. */
typedef struct QuorviRuntime QuorviRuntime;

/* A status text (Simplified Chinese for users, or a fixed English line). */
typedef void (*StatusCallback)(void* context, const char* text);
/* One control event as a compact JSON object tagged by its "type" key. */
typedef void (*ControlCallback)(void* context, const char* json);
/* One encoded video frame. Codec 1 is H.264, 2 HEVC. */
typedef void (*VideoCallback)(void* context, uint8_t codec, uint8_t flags, uint32_t window_id,
                              uint64_t timestamp_us, uint16_t width, uint16_t height,
                              const uint8_t* data, size_t len);
/* One encoded audio frame. Codec 1 is 16-bit PCM, 3 AAC-LC. */
typedef void (*AudioCallback)(void* context, uint8_t codec, uint8_t flags, uint8_t channels,
                              uint32_t sample_rate, uint64_t timestamp_us, const uint8_t* data,
                              size_t len);
/* The answer of an online probe: a JSON array of {"id","online","via","remote_name"}. */
typedef void (*ProbeResultCallback)(void* context, const char* json);
/* A diagnosis stage name ("stage:handshake", ...). */
typedef void (*DiagProgressCallback)(void* context, const char* stage);
/* The report of a link diagnosis as a JSON object. */
typedef void (*DiagResultCallback)(void* context, const char* json);
/* One diagnostic record of the core, without a line end: level 1 info, 2 warning, 3 error. The
 * core puts no secret (access codes, passwords, tokens, keys' private halves) in its records;
 * names and ids that peers and services chose may be in them. */
typedef void (*LogCallback)(void* context, int32_t level, const char* text);

/* ---- Diagnostic records ------------------------------------------------------------------- */

/* Installs (or with NULL removes) the receiver of the core's diagnostic records, for every
 * runtime of the process; records below info are not given. The callback runs on the thread that
 * made the record, one record at a time, and must not call into the core. Once a call that
 * replaces or removes it has returned, the old callback is not running and is not called again.
 * 0; -2 the core's records already go to a logger of the program that embeds the core; -3 the
 * receiver could not be installed (out of memory). */
QUORVI_API int32_t quorvi_set_log_callback(LogCallback callback, void* context) QUORVI_NOEXCEPT;

/* ---- Runtime ------------------------------------------------------------------------------ */

/* A new runtime for the configuration directory (QUORVI_CONFIG_DIR, else the user's
 * configuration directory joined with "quorvi"). The device name is used only when the
 * directory has no identity yet; NULL, "" or a name that is not UTF-8 means "the default name".
 * Returns NULL when the identity cannot be loaded or created or the worker threads cannot
 * start. Does no network input or output. */
QUORVI_API QuorviRuntime* quorvi_runtime_create(const char* device_name) QUORVI_NOEXCEPT;

/* Ends the runtime: stops its host, ends its connect attempt and diagnosis, disconnects its
 * session and removes every callback. Waits for callbacks of this runtime running on other
 * threads to return (a callback may call it on its own thread); no callback of this runtime
 * starts after it returns, so the caller may free every context at once. NULL is ignored. The
 * handle must not be used afterwards. */
QUORVI_API void quorvi_runtime_destroy(QuorviRuntime* runtime) QUORVI_NOEXCEPT;

/* ---- Control senders ------------------------------------------------------------------------
 * Each turns its arguments into one control message on the current session. Unless stated:
 * 0 queued; -1 null runtime or required pointer; -3 no current session. A sender never blocks. */

/* Asks the host for its application list. */
QUORVI_API int32_t quorvi_request_app_list_ex(QuorviRuntime* runtime, bool include_installed) QUORVI_NOEXCEPT;
/* Asks for a keyframe of a window. */
QUORVI_API int32_t quorvi_request_keyframe(QuorviRuntime* runtime, uint32_t window_id) QUORVI_NOEXCEPT;
/* Asks the host to start streaming a window (60 fps, HEVC). -2 bundle_id not UTF-8. */
QUORVI_API int32_t quorvi_start_remote_session(QuorviRuntime* runtime, const char* bundle_id,
                                               uint32_t window_id) QUORVI_NOEXCEPT;
/* Asks the host to stop streaming a window. */
QUORVI_API int32_t quorvi_stop_remote_session(QuorviRuntime* runtime, uint32_t window_id) QUORVI_NOEXCEPT;
/* A mouse event; event_type 0 move, 1 down, 2 up, 3 drag. */
QUORVI_API int32_t quorvi_send_mouse_event(QuorviRuntime* runtime, uint32_t window_id, float x, float y,
                                           uint8_t event_type, uint32_t button, uint32_t click_count,
                                           uint32_t modifiers) QUORVI_NOEXCEPT;
/* A scroll event. */
QUORVI_API int32_t quorvi_send_scroll_event(QuorviRuntime* runtime, uint32_t window_id, float x, float y,
                                            float delta_x, float delta_y, bool is_continuous,
                                            uint32_t modifiers) QUORVI_NOEXCEPT;
/* A key event. */
QUORVI_API int32_t quorvi_send_key_event(QuorviRuntime* runtime, uint32_t window_id, uint32_t key_code,
                                         bool is_down, bool is_repeat, uint32_t modifiers) QUORVI_NOEXCEPT;
/* Committed text input. -2 text not UTF-8. */
QUORVI_API int32_t quorvi_send_text_commit(QuorviRuntime* runtime, uint32_t window_id,
                                           const char* text) QUORVI_NOEXCEPT;
/* Asks the host to resize a window. */
QUORVI_API int32_t quorvi_send_resize_window(QuorviRuntime* runtime, uint32_t window_id, float width,
                                             float height) QUORVI_NOEXCEPT;
/* Switches the host's audio on or off and mutes it locally. */
QUORVI_API int32_t quorvi_send_audio_control(QuorviRuntime* runtime, bool audio_enabled,
                                             bool mute_host) QUORVI_NOEXCEPT;
/* The stream quality the client wants; prefer_hevc is sent false when hevc_unsupported. */
QUORVI_API int32_t quorvi_send_stream_quality(QuorviRuntime* runtime, uint32_t quality_mode,
                                              uint32_t max_long_edge, uint32_t max_fps,
                                              uint32_t max_bitrate_kbps, bool prefer_hevc,
                                              bool hevc_unsupported) QUORVI_NOEXCEPT;
/* Asks the host to switch its screen off or on. */
QUORVI_API int32_t quorvi_send_host_screen_power_req(QuorviRuntime* runtime, bool screen_off) QUORVI_NOEXCEPT;
/* Clipboard text. -2 content_hash not UTF-8; -3 text not UTF-8 (or no session). */
QUORVI_API int32_t quorvi_send_clipboard_text(QuorviRuntime* runtime, const char* content_hash,
                                              const char* text) QUORVI_NOEXCEPT;
/* A clipboard image; mime_type NULL or not UTF-8 means "image/png". -1 also for len 0;
 * -2 content_hash not UTF-8. */
QUORVI_API int32_t quorvi_send_clipboard_image(QuorviRuntime* runtime, const char* content_hash,
                                               const char* mime_type, const uint8_t* data,
                                               size_t len) QUORVI_NOEXCEPT;
/* The host's cursor; png may be NULL (no image). -2 kind not UTF-8. */
QUORVI_API int32_t quorvi_send_cursor_update(QuorviRuntime* runtime, const char* kind, const uint8_t* png,
                                             size_t len, float hotspot_x, float hotspot_y) QUORVI_NOEXCEPT;
/* A notification of a host application. bundle_id is required; every text that is NULL or not
 * UTF-8 is sent empty. */
QUORVI_API int32_t quorvi_send_notification(QuorviRuntime* runtime, const char* bundle_id, const char* title,
                                            const char* subtitle, const char* body,
                                            uint64_t timestamp_ms) QUORVI_NOEXCEPT;
/* The badge of a host application. bundle_id is required; a text that is NULL or not UTF-8 is
 * sent empty. */
QUORVI_API int32_t quorvi_send_badge_update(QuorviRuntime* runtime, const char* bundle_id,
                                            const char* badge_text) QUORVI_NOEXCEPT;
/* The host's application list: a JSON array of application records. -1 null runtime or text;
 * -2 not UTF-8; -3 not such an array (nothing sent) or no session. */
QUORVI_API int32_t quorvi_send_app_list_json(QuorviRuntime* runtime, const char* json) QUORVI_NOEXCEPT;
/* The host's shared windows in stacking order: a JSON array of window records. -1 null runtime
 * or text; -2 not UTF-8; -3 not such an array (nothing sent) or no session. */
QUORVI_API int32_t quorvi_send_window_topology_json(QuorviRuntime* runtime, const char* json) QUORVI_NOEXCEPT;

/* ---- Media and files ----------------------------------------------------------------------- */

/* One encoded video frame; never blocks. 0 queued; 1 congestion (frame dropped); -1 null
 * runtime or data, or len 0; -2 codec not 1 or 2; -3 no session. */
QUORVI_API int32_t quorvi_send_video_frame(QuorviRuntime* runtime, uint8_t codec, uint8_t flags,
                                           uint32_t window_id, uint64_t timestamp_us, uint16_t width,
                                           uint16_t height, const uint8_t* data, size_t len) QUORVI_NOEXCEPT;
/* One encoded audio frame; never blocks. 0 queued; -1 null runtime or data, or len outside
 * 1..65535; -2 codec not 1, 2 or 3; -3 no session. */
QUORVI_API int32_t quorvi_send_audio_frame(QuorviRuntime* runtime, uint8_t codec, uint8_t flags,
                                           uint8_t channels, uint32_t sample_rate, uint64_t timestamp_us,
                                           const uint8_t* data, size_t len) QUORVI_NOEXCEPT;
/* Sends a file (at most 512 MiB) dropped on a remote window, in the background. 0 started;
 * -1 a null pointer; -2, -3, -4 blob_id, file_name, local_path not UTF-8; -5 no session. */
QUORVI_API int32_t quorvi_send_file_blob(QuorviRuntime* runtime, uint32_t window_id, const char* blob_id,
                                         const char* file_name, const char* local_path, float x,
                                         float y) QUORVI_NOEXCEPT;
/* Abandons an incoming file. 0; -1 null; -2 not UTF-8. */
QUORVI_API int32_t quorvi_cancel_file_blob(const char* blob_id) QUORVI_NOEXCEPT;

/* ---- Session -------------------------------------------------------------------------------- */

/* Ends the connect attempt in flight and closes the current session, without a status text.
 * NULL is ignored. */
QUORVI_API void quorvi_disconnect(QuorviRuntime* runtime) QUORVI_NOEXCEPT;

/* ---- Identity, trust, discovery, settings --------------------------------------------------- */

/* The identity as a JSON object: "device_id", "device_name", "device_code", "formatted_code",
 * "endpoint_id", "host_ticket", "coord_status", "wan_config", "trusted_peers" (most recently
 * connected first). NULL for a null runtime or a failure. */
QUORVI_API char* quorvi_get_identity_json(QuorviRuntime* runtime) QUORVI_NOEXCEPT;
/* The host of the runtime's live client session, as its HelloAck named it: a JSON object with
 * "device_id" and "device_name". NULL for a null runtime, no live session, a host's own client
 * session, or a failure. */
QUORVI_API char* quorvi_get_session_peer_json(QuorviRuntime* runtime) QUORVI_NOEXCEPT;
/* The devices multicast DNS found, as a JSON array ("[]" when none). NULL for a null runtime. */
QUORVI_API char* quorvi_list_peers_json(QuorviRuntime* runtime) QUORVI_NOEXCEPT;
/* Stores the WAN settings (a JSON object). 0 stored or unchanged; -1 null pointer; -2 not
 * UTF-8; -3 not valid WAN settings; -4 saving the identity failed. */
QUORVI_API int32_t quorvi_set_wan_config_json(QuorviRuntime* runtime, const char* json) QUORVI_NOEXCEPT;
/* Removes a device from the trust list. 0 removed; 1 not in the trust list; -1 null pointer;
 * -2 not UTF-8; -3 the identity is unusable; -4 saving the identity failed. */
QUORVI_API int32_t quorvi_remove_trusted_peer(QuorviRuntime* runtime, const char* device_id) QUORVI_NOEXCEPT;
/* A new access password: 8 characters when strong, else a 6-digit PIN. NULL on failure. */
QUORVI_API char* quorvi_generate_access_code(bool strong) QUORVI_NOEXCEPT;
/* Starts browsing the local network. 0 browsing; -1 null runtime; -2 the discovery service
 * could not be created; -3 browsing could not start. */
QUORVI_API int32_t quorvi_start_discovery(QuorviRuntime* runtime) QUORVI_NOEXCEPT;
/* The facts the host reports to diagnosing clients; target_fps 0 means 45. 0; -1 null runtime. */
QUORVI_API int32_t quorvi_update_host_diag_state(QuorviRuntime* runtime, uint32_t active_streams,
                                                 uint32_t target_fps, bool dynamic_res, bool screen_perm_ok,
                                                 bool input_perm_ok) QUORVI_NOEXCEPT;
/* Installs (or with NULL removes) the receiver of every session's audio; takes effect at the
 * next frame. 0; -1 null runtime; -2 the callback slot is unusable. */
QUORVI_API int32_t quorvi_set_audio_callback(QuorviRuntime* runtime, AudioCallback callback,
                                             void* context) QUORVI_NOEXCEPT;
/* Releases a string returned by the core. NULL is ignored. */
QUORVI_API void quorvi_free_string(char* text) QUORVI_NOEXCEPT;

/* ---- Host ---------------------------------------------------------------------------------- */

/* Starts the host on a UDP port (0: any free port, local network only). pin_buf (may be NULL)
 * holds the preferred access password, NUL-terminated, in pin_buf_len bytes, and receives the
 * password in effect when it fits. Returns the bound port, 0 on failure. The start-up status
 * texts arrive on the calling thread. */
QUORVI_API uint16_t quorvi_start_host(QuorviRuntime* runtime, uint16_t port, uint8_t* pin_buf, size_t pin_buf_len,
                                      ControlCallback control_callback, VideoCallback video_callback,
                                      StatusCallback status_callback, void* context) QUORVI_NOEXCEPT;
/* Stops the host: listener, advertisement, current session. No status text. NULL is ignored. */
QUORVI_API void quorvi_stop_host(QuorviRuntime* runtime) QUORVI_NOEXCEPT;

/* ---- Client -------------------------------------------------------------------------------- */

/* Starts connecting to a target (a device code, connection string, endpoint id, trusted device
 * or host[:port]); default_port 0 means 39481. Progress and the outcome arrive as status texts.
 * 0 started; -1 runtime, target or pin is null; -2 target not UTF-8; -3 pin not UTF-8; -4 target
 * blank. */
QUORVI_API int32_t quorvi_connect_smart(QuorviRuntime* runtime, const char* target, uint16_t default_port,
                                        const char* pin, ControlCallback control_callback,
                                        VideoCallback video_callback, StatusCallback status_callback,
                                        void* context) QUORVI_NOEXCEPT;
/* Asks whether saved devices are reachable (queries: a JSON array of {"id","target","pin",
 * "endpoint_id"}); the answer arrives once through the callback. 0 started; -1 runtime or
 * queries null; -2 not UTF-8; -3 not such an array. */
QUORVI_API int32_t quorvi_probe_devices_online(QuorviRuntime* runtime, const char* queries_json,
                                               ProbeResultCallback callback, void* context) QUORVI_NOEXCEPT;
/* Diagnoses the link to a target (as quorvi_connect_smart). 0 started; -1 runtime, target or
 * pin null; -2 target not UTF-8; -3 pin not UTF-8; -4 target blank. Stage names arrive through
 * the progress callback, then one report (JSON) through the result callback. */
QUORVI_API int32_t quorvi_diagnose_target(QuorviRuntime* runtime, const char* target, uint16_t default_port,
                                          const char* pin, DiagProgressCallback progress_callback,
                                          DiagResultCallback result_callback, void* context) QUORVI_NOEXCEPT;
/* Diagnoses the link of the current session. 0 started; -1 null runtime; -3 no current
 * session (nothing is called back). One report (JSON) arrives through the result callback. */
QUORVI_API int32_t quorvi_diagnose_active_session(QuorviRuntime* runtime, DiagProgressCallback progress_callback,
                                                  DiagResultCallback result_callback,
                                                  void* context) QUORVI_NOEXCEPT;
/* Ends the diagnosis in flight: no further stage name or report arrives. NULL is ignored. */
QUORVI_API void quorvi_cancel_diagnosis(QuorviRuntime* runtime) QUORVI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QUORVI_H */
