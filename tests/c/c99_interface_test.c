/* The C interface seen from C99: every export assigned to a pointer of its exact type (a
 * mismatch between header and library is a compile error under -pedantic-errors -Werror), and a
 * runtime's life through the library alone. Exits 0 on success. */

#include "quorvi.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    QuorviRuntime* (*runtime_create)(const char*) = quorvi_runtime_create;
    void (*runtime_destroy)(QuorviRuntime*) = quorvi_runtime_destroy;
    char* (*get_identity_json)(QuorviRuntime*) = quorvi_get_identity_json;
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
    if (runtime != NULL) {
        char* identity = get_identity_json(runtime);
        check(identity != NULL && strncmp(identity, "{\"device_id\":", 13) == 0, "identity JSON");
        free_string(identity);
        char* peers = list_peers_json(runtime);
        check(peers != NULL && strcmp(peers, "[]") == 0, "no peers before discovery");
        free_string(peers);
        check(set_wan_config_json(runtime, "[") == QUORVI_E_ARG2, "malformed WAN settings");
        check(remove_trusted_peer(runtime, "nobody") == QUORVI_NOTICE, "unknown peer");
        check(update_host_diag_state(runtime, 0, 0, true, true, true) == QUORVI_OK, "host facts");
        check(set_audio_callback(runtime, NULL, NULL) == QUORVI_OK, "audio callback cleared");
        check(start_host(runtime, 0, NULL, 0, NULL, NULL, NULL, NULL) == 0, "host not available");
        stop_host(runtime);
        check(probe_devices_online(runtime, "[]", NULL, NULL) == QUORVI_E_UNAVAILABLE, "probe not available");
        check(diagnose_target(runtime, "127.0.0.1", 0, "", NULL, NULL, NULL) == QUORVI_E_UNAVAILABLE,
              "diagnosis not available");
        check(diagnose_active_session(runtime, NULL, NULL, NULL) == QUORVI_E_ARG2, "no session to diagnose");
        (void)start_discovery;
        runtime_destroy(runtime);
    }
    runtime_destroy(NULL);
    char* code = generate_access_code(true);
    check(code != NULL && strlen(code) == 8, "strong access code");
    free_string(code);
    free_string(NULL);
    return failures == 0 ? 0 : 1;
}
