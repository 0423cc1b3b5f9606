// Ending what a runtime has in flight: its session (with the connect attempt) and its diagnosis.

#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/QuorviRuntime.hpp"

extern "C" void quorvi_disconnect(QuorviRuntime* runtime) noexcept {
    if (runtime == nullptr) return;
    quorvi::ffi::guarded_void([&] { runtime->disconnect(); });
}

extern "C" void quorvi_cancel_diagnosis(QuorviRuntime* runtime) noexcept {
    if (runtime == nullptr) return;
    quorvi::ffi::guarded_void([&] { runtime->cancel_in_flight_diag(); });
}
