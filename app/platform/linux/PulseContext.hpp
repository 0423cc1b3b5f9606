// One connection to the PulseAudio server on a threaded main loop of its own. Callers block on
// it from their own thread; a lost server is connected again by the next `ensureConnected`.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

namespace quorvi::app::platform {

class PulseContext {
public:
    explicit PulseContext(std::string clientName);
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    // Holds the main loop's lock for the scope.
    class Lock {
    public:
        explicit Lock(PulseContext& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: connects when not connected; true once the context is ready. A new
    // connection runs `onConnected` (lock held) first.
    bool ensureConnected();
    bool isConnected() const;
    void setOnConnected(std::function<void()> fn) { onConnected_ = std::move(fn); }

    // With the lock held: waits for `op` to finish (or the connection to fail) and drops it.
    // False when the connection failed meanwhile or `op` is null.
    bool wait(pa_operation* op);
    // Wakes the waiting caller; for callbacks on the loop's thread.
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    void waitSignal() { pa_threaded_mainloop_wait(loop_); }

    pa_context* context() const { return context_; }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }

private:
    void disconnect();

    std::string name_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::function<void()> onConnected_;
};

}  // namespace quorvi::app::platform
