// quorvi_start_host and quorvi_stop_host.

#include "core/ffi/ExportGuard.hpp"
#include "core/ffi/HostService.hpp"
#include "core/ffi/QuorviRuntime.hpp"

using namespace quorvi::ffi;

// Returns the port actually bound, so a caller passing 0 learns which one was chosen; a result of
// 0 means the host did not start.
extern "C" uint16_t quorvi_start_host(QuorviRuntime* runtime, uint16_t port, uint8_t* pin_buf, size_t pin_buf_len,
                                      ControlCallback control_callback, VideoCallback video_callback,
                                      StatusCallback status_callback, void* context) noexcept {
    if (runtime == nullptr) return 0;
    return guarded<uint16_t>(0, [&] {
        return start_host(*runtime, port, pin_buf, pin_buf_len, control_callback, video_callback, status_callback,
                          context);
    });
}

extern "C" void quorvi_stop_host(QuorviRuntime* runtime) noexcept {
    if (runtime == nullptr) return;
    // Blocks until host callbacks running on other threads have returned, so the caller must not
    // hold a lock they need.
    guarded_void([&] { stop_host(*runtime); });
}
