// quorvi_diagnose_active_session: measures the runtime's current session where it runs,
// superseding the runtime's diagnosis in flight; the report arrives through the result callback.

#include "core/ffi/AbortableTask.hpp"
#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/LiveDiagnosis.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedIdentity.hpp"
#include "core/session/PeerSession.hpp"

using namespace quorvi;
using namespace quorvi::ffi;

namespace {

constexpr std::int32_t kLiveDiagnosisNullRuntime = -1;
constexpr std::int32_t kLiveDiagnosisNoSession = -3;

}  // namespace

extern "C" int32_t quorvi_diagnose_active_session(QuorviRuntime* runtime, DiagProgressCallback progress_callback,
                                                  DiagResultCallback result_callback, void* context) noexcept {
    return guarded<std::int32_t>(kLiveDiagnosisNullRuntime, [&]() -> std::int32_t {
        if (runtime == nullptr) return kLiveDiagnosisNullRuntime;
        std::shared_ptr<session::PeerSession> session;
        {
            // The lock covers only the pointer copy. The shared pointer keeps the session alive
            // afterwards, even if the runtime switches to another one.
            std::lock_guard lock(runtime->session->mutex);
            session = runtime->session->current;
        }
        // Returns before an attempt is begun, so a call without a session leaves a running
        // diagnosis undisturbed.
        if (!session) return kLiveDiagnosisNoSession;
        const auto endpoint_id = live_peer_endpoint_id(*session);
        std::optional<wan::QuorviTicket> stored_ticket;
        {
            // Taken after the session lock was released; the two mutexes are never held together
            // here, so no lock order arises between them.
            std::lock_guard lock(runtime->identity->mutex);
            stored_ticket = live_host_ticket(runtime->identity->identity, endpoint_id, session->peer_name());
        }
        // Begun only when nothing can be refused any more, because beginning an attempt supersedes
        // the previous one.
        DiagDelivery delivery{runtime->begin_diag_attempt(), runtime->delivery_gate, progress_callback,
                              result_callback, context};
        // The session and ticket are moved into the task, so neither may be used after this. The
        // abort handle is registered with the runtime so that the diagnosis can be stopped later.
        runtime->register_diag_abort(spawn_abortable(
            runtime->async_runtime,
            run_live_diagnosis(std::move(session), runtime->shared_p2p, std::move(delivery), std::move(stored_ticket))));
        return 0;
    });
}
