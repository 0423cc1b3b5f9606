// The identity and trust exports: the identity snapshot as JSON, the live session's host, removing a trusted device, a new
// access password, and releasing the strings the core hands out.

#include "core/ffi/CText.hpp"
#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/IdentitySnapshotJson.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/identity/AccessCode.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

using namespace quorvi;
using namespace quorvi::ffi;

// The identity is copied under its own lock and the two texts are read afterwards, each through
// its own object, so the three are not one atomic picture. The result goes back through
// quorvi_free_string.
extern "C" char* quorvi_get_identity_json(QuorviRuntime* runtime) noexcept {
    if (runtime == nullptr) return nullptr;
    return guarded<char*>(nullptr, [&] {
        const IdentitySnapshot snapshot = runtime->snapshot_identity();
        std::string host_ticket = runtime->host_ticket->get();
        std::string coord_status = runtime->coord_status->get();
        return new_c_string(identity_snapshot_json(snapshot, host_ticket, coord_status));
    });
}

extern "C" char* quorvi_get_session_peer_json(QuorviRuntime* runtime) noexcept {
    if (runtime == nullptr) return nullptr;
    return guarded<char*>(nullptr, [&]() -> char* {
        std::optional<SessionSlot::Peer> peer;
        {
            std::lock_guard lock(runtime->session->mutex);
            const auto& slot = *runtime->session;
            // The peer record counts only while `peer_of` is the address of the current session.
            // One left behind by an earlier session fails this test, and after a disconnect
            // `current` is empty.
            if (slot.current && slot.peer_of == slot.current.get()) peer = slot.peer;
        }
        if (!peer) return nullptr;
        const nlohmann::json json = {{"device_id", peer->device_id}, {"device_name", peer->device_name}};
        // The replace handler turns invalid UTF-8 in the peer's texts into U+FFFD, where the
        // default handler would throw.
        return new_c_string(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
}

extern "C" int32_t quorvi_remove_trusted_peer(QuorviRuntime* runtime, const char* device_id) noexcept {
    if (runtime == nullptr || device_id == nullptr) return QUORVI_E_NULL;
    const auto id = utf8_text(device_id);
    if (!id) return QUORVI_E_ARG1;
    return guarded<int32_t>(QUORVI_E_ARG3, [&]() -> int32_t {
        // scoped_lock takes both mutexes without risk of deadlock, and they stay held for the
        // whole removal, so no snapshot can see it half done.
        std::scoped_lock lock(runtime->identity->file_mutex, runtime->identity->mutex);
        const auto removed = runtime->identity->identity.remove_trusted_peer(*id);
        if (!removed) return QUORVI_E_ARG3;
        // The outer state of `removed` tells whether the call succeeded, the inner bool whether a
        // record went away; false becomes QUORVI_NOTICE, not an error.
        return *removed ? QUORVI_OK : QUORVI_NOTICE;
    });
}

extern "C" char* quorvi_generate_access_code(bool strong) noexcept {
    return guarded<char*>(nullptr, [&] {
        return new_c_string(strong ? identity::generate_strong_access_code() : identity::generate_pairing_pin());
    });
}

extern "C" void quorvi_free_string(char* text) noexcept { free_c_string(text); }
