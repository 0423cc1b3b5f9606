// quorvi_probe_devices_online: the export checks the queries, copies the identity and the local
// network's peer list, and starts the probe task; nobody keeps the task's handle.

#include "core/discovery/DiscoveryService.hpp"
#include "core/ffi/AbortableTask.hpp"
#include "core/ffi/CText.hpp"
#include "core/ffi/DeviceProbe.hpp"
#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedIdentity.hpp"

using namespace quorvi;
using namespace quorvi::ffi;

namespace {

// This export has its own numbering: -1 for a null argument, -2 for text that is not UTF-8, -3 for
// text that does not parse as queries.
constexpr std::int32_t kProbeNullArgument = -1;
constexpr std::int32_t kProbeNotUtf8 = -2;
constexpr std::int32_t kProbeNotQueries = -3;

// Copies the list under the lock, so the probe never touches the service; without a running
// service the list is empty.
std::vector<discovery::DiscoveredPeer> local_peers(DiscoverySlot& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.service ? slot.service->list_peers() : std::vector<discovery::DiscoveredPeer>{};
}

}  // namespace

extern "C" int32_t quorvi_probe_devices_online(QuorviRuntime* runtime, const char* queries_json,
                                               ProbeResultCallback callback, void* context) noexcept {
    return guarded<std::int32_t>(kProbeNullArgument, [&]() -> std::int32_t {
        if (runtime == nullptr || queries_json == nullptr) return kProbeNullArgument;
        const auto text = utf8_text(queries_json);
        if (!text) return kProbeNotUtf8;
        auto queries = parse_device_probe_queries(*text);
        if (!queries) return kProbeNotQueries;
        // Identity and peers are fixed at this moment: a device trusted or discovered after the
        // call does not enter this probe.
        auto identity = runtime->snapshot_identity();
        auto peers = local_peers(*runtime->discovery_slot);
        // The task receives values and the shared gate but not the runtime pointer. `context` is
        // passed on as it is, so it must stay valid for as long as the callback can still come. 0
        // means started; results arrive only through the callback.
        spawn_abortable(runtime->async_runtime,
                        quorvi_probe_devices_online_inner(std::move(identity), std::move(*queries), std::move(peers),
                                                          runtime->delivery_gate, callback, context,
                                                          kProbeBatchTimeout));
        return 0;
    });
}
