// quorvi_update_host_diag_state: the facts the host answers to diagnosing clients.

#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "core/session/PeerSession.hpp"
#include "core/wan/LocalNetEnv.hpp"

using namespace quorvi;
using namespace quorvi::ffi;

namespace {

// Frame rate stored when the application passes 0.
constexpr std::uint32_t kDefaultTargetFps = 45;
constexpr std::string_view kUnknownNat = "unknown";

}  // namespace

// Gathers the facts in a local snapshot, then stores it for the runtime and hands the same values
// to the live session. The identity, diagnosis and session mutexes are taken one after another,
// never two at once, so this call imposes no lock order on them.
extern "C" int32_t quorvi_update_host_diag_state(QuorviRuntime* runtime, uint32_t active_streams, uint32_t target_fps,
                                                 bool dynamic_res, bool screen_perm_ok, bool input_perm_ok) noexcept {
    if (runtime == nullptr) return QUORVI_E_NULL;
    return guarded<int32_t>(QUORVI_E_NULL, [&]() -> int32_t {
        session::HostDiagSnapshot facts;
        {
            std::lock_guard lock(runtime->identity->mutex);
            facts.host_name = runtime->identity->identity.device_name;
        }
        facts.host_os = "macos";
        if (auto label = wan::nat_label(runtime->shared_p2p->cached_stun_outcome())) {
            facts.nat_type = std::string(*label);
        } else {
            // Nothing measured: a label known from before stays.
            std::shared_lock lock(runtime->host_diag->mutex);
            const std::string& current = runtime->host_diag->snapshot.nat_type;
            // With no cached label, an empty stored value becomes "unknown", while a stored
            // "unknown" or an earlier measured label is carried over, since the whole snapshot is
            // replaced below.
            facts.nat_type = current.empty() ? std::string(kUnknownNat) : current;
        }
        facts.active_streams = active_streams;
        facts.target_fps = target_fps == 0 ? kDefaultTargetFps : target_fps;
        facts.dynamic_res_enabled = dynamic_res;
        facts.has_screen_permission = screen_perm_ok;
        facts.has_input_permission = input_perm_ok;
        facts.has_ipv6 = wan::detect_local_network_env().has_ipv6;
        {
            // The shared lock above ended with its branch; still holding it here would deadlock
            // this thread against itself.
            std::unique_lock lock(runtime->host_diag->mutex);
            runtime->host_diag->snapshot = facts;
        }
        // A client diagnosing the live session gets the new facts.
        std::lock_guard lock(runtime->session->mutex);
        // The pointer is empty while no client is attached. Ending the host run clears it under
        // this same mutex, so it cannot vanish between the test and the call.
        if (runtime->session->current) runtime->session->current->set_host_diag_snapshot(facts);
        return QUORVI_OK;
    });
}
