// Local discovery: starting the browse and listing what it found.

#include "core/discovery/DiscoveryService.hpp"
#include "core/ffi/CText.hpp"
#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/ffi/SharedP2pState.hpp"

using namespace quorvi;
using namespace quorvi::ffi;

extern "C" int32_t quorvi_start_discovery(QuorviRuntime* runtime) noexcept {
    if (runtime == nullptr) return QUORVI_E_NULL;
    return guarded<int32_t>(QUORVI_E_NULL, [&]() -> int32_t {
        // Warms the shared endpoint up, whatever happens below, so that a later connection
        // across networks finds it bound; not while a host is binding it for its WAN side.
        if (!runtime->shared_p2p->has_live_endpoint() && runtime->shared_p2p->host_leases.load() == 0) {
            spawn_shared_p2p_prewarm(runtime->async_runtime, runtime->shared_p2p, runtime->identity);
        }
        std::string own_id;
        {
            std::lock_guard lock(runtime->identity->mutex);
            own_id = runtime->identity->identity.device_id;
        }
        DiscoverySlot& slot = *runtime->discovery_slot;
        std::lock_guard lock(slot.mutex);
        if (!slot.service) {
            auto created = discovery::DiscoveryService::create();
            if (!created) return QUORVI_E_ARG1;
            slot.service = std::move(*created);
        }
        if (!slot.service->start_browsing(std::move(own_id))) return QUORVI_E_ARG2;
        return QUORVI_OK;
    });
}

extern "C" char* quorvi_list_peers_json(QuorviRuntime* runtime) noexcept {
    if (runtime == nullptr) return nullptr;
    return guarded<char*>(nullptr, [&] {
        std::vector<discovery::DiscoveredPeer> peers;
        {
            DiscoverySlot& slot = *runtime->discovery_slot;
            std::lock_guard lock(slot.mutex);
            if (slot.service) peers = slot.service->list_peers();
        }
        return new_c_string(discovery::to_json(peers));
    });
}
