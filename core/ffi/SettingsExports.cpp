// quorvi_set_wan_config_json: the device's WAN settings.

#include "core/ffi/CText.hpp"
#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/RelayBindKey.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/identity/DeviceConfig.hpp"
#include "core/identity/Text.hpp"

using namespace quorvi;
using namespace quorvi::ffi;

namespace {

enum class Stored { Unchanged, Saved, SameRelays, SaveFailed };

// Compares and saves under the identity lock, so concurrent calls apply one after the other.
Stored store(SharedIdentity& shared, const identity::WanConfig& wan) {
    std::scoped_lock lock(shared.file_mutex, shared.mutex);
    identity::WanConfig& current = shared.identity.wan_config;
    if (current == wan) return Stored::Unchanged;
    const bool relays_changed = !(RelayBindKey::from_wan(current) == RelayBindKey::from_wan(wan));
    current = wan;
    // A failed save keeps the new settings in force in memory.
    if (!shared.identity.persist_to_disk()) return Stored::SaveFailed;
    return relays_changed ? Stored::Saved : Stored::SameRelays;
}

}  // namespace

extern "C" int32_t quorvi_set_wan_config_json(QuorviRuntime* runtime, const char* json) noexcept {
    if (runtime == nullptr || json == nullptr) return QUORVI_E_NULL;
    const auto text = utf8_text(json);
    if (!text) return QUORVI_E_ARG1;
    return guarded<int32_t>(QUORVI_E_ARG3, [&]() -> int32_t {
        auto wan = identity::parse_wan_config(*text);
        if (!wan) return QUORVI_E_ARG2;
        if (identity::is_blank(wan->relay_url) && identity::is_blank(wan->relay_auth_token)) {
            wan->relay_auth_token.clear();
        }
        switch (store(*runtime->identity, *wan)) {
            case Stored::SaveFailed:
                return QUORVI_E_ARG3;
            case Stored::Saved:
                // The next use binds the shared endpoint with the new relays; an endpoint under
                // a lease keeps the old ones until it is idle.
                spawn_close_shared_p2p_if_idle(runtime->async_runtime, runtime->shared_p2p);
                return QUORVI_OK;
            case Stored::Unchanged:
            case Stored::SameRelays:
                return QUORVI_OK;
        }
        return QUORVI_OK;
    });
}
