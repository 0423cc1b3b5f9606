#pragma once

// The gate every callback of one runtime passes through. Destroying the runtime closes it: no
// callback starts afterwards, and the close waits for those already running on other threads.
// A callback that destroys its own runtime does not wait for itself.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvi::ffi {

class DeliveryGate {
public:
    // Held while one callback runs; empty when the gate was closed. Leaving it (destruction)
    // wakes a close waiting for it.
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Pass& operator=(Pass&&) = delete;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass();

        explicit operator bool() const noexcept { return gate_ != nullptr; }

    private:
        friend class DeliveryGate;
        explicit Pass(DeliveryGate* gate) noexcept : gate_(gate) {}
        DeliveryGate* gate_ = nullptr;
    };

    DeliveryGate() = default;
    DeliveryGate(const DeliveryGate&) = delete;
    DeliveryGate& operator=(const DeliveryGate&) = delete;

    // A pass for one callback on the calling thread, or an empty one once the gate is closed.
    Pass enter() noexcept;

    // Refuses every later pass, then waits until no pass is held by another thread. Passes the
    // calling thread holds (a callback closing its own gate) are not waited for. Idempotent.
    void close() noexcept;

    bool is_closed() const noexcept;

private:
    void leave() noexcept;

    mutable std::mutex mutex_;
    std::condition_variable left_;
    bool closed_ = false;
    std::vector<std::thread::id> inside_;  // one entry per pass held
};

}  // namespace quorvi::ffi
