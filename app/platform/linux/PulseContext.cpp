/*
 * Runs a PulseAudio main loop on its own thread and lets other threads drive one connection as if
 * calls were synchronous. A caller takes the lock, calls `ensureConnected`, starts an operation
 * and blocks in `wait`, while callbacks on the loop's thread wake it with `signal`. A failed
 * context is dropped and rebuilt by the next `ensureConnected`.
 */
#include "app/platform/linux/PulseContext.hpp"

namespace quorvi::app::platform {

PulseContext::PulseContext(std::string clientName) : name_(std::move(clientName)) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ != nullptr) pa_threaded_mainloop_start(loop_);
}

PulseContext::~PulseContext() {
    if (loop_ == nullptr) return;
    {
        // The lock must be released before the stop below, which joins the loop's thread and would
        // otherwise deadlock.
        Lock lock(*this);
        disconnect();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool PulseContext::isConnected() const {
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseContext::disconnect() {
    if (context_ == nullptr) return;
    // Disconnecting changes the context's state, so the callbacks are detached first and cannot
    // reach this object during teardown.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

bool PulseContext::ensureConnected() {
    if (loop_ == nullptr) return false;
    if (isConnected()) return true;
    disconnect();
    context_ = pa_context_new(api(), name_.c_str());
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<PulseContext*>(self)->signal(); }, this);
    // Never starts a server of its own: no server is no audio.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        disconnect();
        return false;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            disconnect();
            return false;
        }
        // Waiting releases the lock, which lets the loop's thread advance the connection; the
        // state is then read again.
        waitSignal();
    }
    if (onConnected_) onConnected_();
    return true;
}

bool PulseContext::wait(pa_operation* op) {
    if (op == nullptr) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!isConnected()) {
            pa_operation_cancel(op);
            pa_operation_unref(op);
            return false;
        }
        waitSignal();
    }
    pa_operation_unref(op);
    return isConnected();
}

}  // namespace quorvi::app::platform
