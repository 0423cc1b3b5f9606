// Exports whose features come later. Each checks its arguments as it will then, and afterwards
// answers QUORVI_E_UNAVAILABLE: nothing starts and no callback is called.

#include "core/ffi/CText.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/identity/Text.hpp"

using namespace quorvi::ffi;

extern "C" int32_t quorvi_diagnose_target(QuorviRuntime* runtime, const char* target, uint16_t, const char* pin,
                                          DiagProgressCallback, DiagResultCallback, void*) noexcept {
    if (runtime == nullptr || target == nullptr || pin == nullptr) return QUORVI_E_NULL;
    const auto target_text = utf8_text(target);
    if (!target_text) return QUORVI_E_ARG1;
    if (!utf8_text(pin)) return QUORVI_E_ARG2;
    if (quorvi::identity::is_blank(*target_text)) return QUORVI_E_ARG3;
    return QUORVI_E_UNAVAILABLE;
}

extern "C" int32_t quorvi_diagnose_active_session(QuorviRuntime* runtime, DiagProgressCallback, DiagResultCallback,
                                                  void*) noexcept {
    if (runtime == nullptr) return QUORVI_E_NULL;
    {
        std::lock_guard lock(runtime->session->mutex);
        if (!runtime->session->current) return QUORVI_E_ARG2;
    }
    return QUORVI_E_UNAVAILABLE;
}
