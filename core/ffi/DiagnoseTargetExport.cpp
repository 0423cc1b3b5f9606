// quorvi_diagnose_target: the export checks its arguments and starts one diagnosis of a target,
// superseding the runtime's diagnosis in flight; the diagnosis reports through its two callbacks.

#include "core/ffi/AbortableTask.hpp"
#include "core/ffi/CText.hpp"
#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/TargetDiagnosis.hpp"
#include "core/identity/Text.hpp"
#include "core/protocol/ProtocolConstants.hpp"

using namespace quorvi;
using namespace quorvi::ffi;

namespace {

constexpr std::int32_t kDiagnoseNullArgument = -1;
constexpr std::int32_t kDiagnoseTargetNotUtf8 = -2;
constexpr std::int32_t kDiagnosePinNotUtf8 = -3;
constexpr std::int32_t kDiagnoseBlankTarget = -4;

}  // namespace

extern "C" int32_t quorvi_diagnose_target(QuorviRuntime* runtime, const char* target, uint16_t default_port,
                                          const char* pin, DiagProgressCallback progress_callback,
                                          DiagResultCallback result_callback, void* context) noexcept {
    return guarded<std::int32_t>(kDiagnoseNullArgument, [&]() -> std::int32_t {
        // All three pointers are checked before any text is read. An empty PIN is accepted, a null
        // one is not.
        if (runtime == nullptr || target == nullptr || pin == nullptr) return kDiagnoseNullArgument;
        const auto target_text = utf8_text(target);
        if (!target_text) return kDiagnoseTargetNotUtf8;
        const auto pin_text = utf8_text(pin);
        if (!pin_text) return kDiagnosePinNotUtf8;
        const auto trimmed = identity::trim_unicode_whitespace(*target_text);
        // Tested after trimming, so a target of spaces only gives -4. Every refusal comes before
        // the attempt begins and leaves a running diagnosis alone.
        if (trimmed.empty()) return kDiagnoseBlankTarget;

        // The task gets a snapshot of the identity as well as the shared identity assigned on the
        // next line; changes made later show only in the latter.
        auto diagnosis = std::make_shared<TargetDiagnosis>(runtime->snapshot_identity());
        diagnosis->identity = runtime->identity;
        diagnosis->discovery_slot = runtime->discovery_slot;
        diagnosis->shared_p2p = runtime->shared_p2p;
        // Copied into an owned string because the trimmed view does not outlive this call, while
        // the task does.
        diagnosis->target = std::string(trimmed);
        diagnosis->pin = std::string(identity::trim_unicode_whitespace(*pin_text));
        // Port 0 means the caller has no preference: 0 becomes the LAN default, while 5000 stays
        // 5000.
        diagnosis->default_port = default_port == 0 ? protocol::kDefaultLanPort : default_port;
        diagnosis->timings = runtime->diag_timings;
        // Filled in last, since it supersedes the earlier diagnosis and everything else the task
        // needs is ready by then.
        diagnosis->delivery = DiagDelivery{runtime->begin_diag_attempt(), runtime->delivery_gate, progress_callback,
                                           result_callback, context};
        // The task shares ownership of the state, so it stays valid after this function returns.
        runtime->register_diag_abort(spawn_abortable(runtime->async_runtime, run_target_diagnosis(diagnosis)));
        return 0;
    });
}
