// One-shot timers behind an interface: Qt's timers in the application, ManualTimers in tests.
#pragma once

#include "app/support/Clock.hpp"

#include <atomic>
#include <functional>
#include <memory>

namespace quorvi::app {

// What a timer and its handle share: whether the callback may still run.
struct TimerSlot {
    std::atomic<bool> cancelled{false};
};

// The handle of one pending callback. Destroying the handle (or cancel()) makes sure the callback
// does not run afterwards; a callback already running finishes. Move-only.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<TimerSlot> slot) : slot_(std::move(slot)) {}
    TimerHandle(TimerHandle&&) noexcept = default;
    TimerHandle& operator=(TimerHandle&& other) noexcept {
        if (this != &other) {
            cancel();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle() { cancel(); }

    void cancel() {
        if (slot_) {
            slot_->cancelled.store(true, std::memory_order_release);
            slot_.reset();
        }
    }
    // Lets the callback run without this handle: it can no longer be cancelled.
    void detach() { slot_.reset(); }
    bool pending() const { return slot_ != nullptr; }

private:
    std::shared_ptr<TimerSlot> slot_;
};

class Timers {
public:
    virtual ~Timers() = default;
    // The timers' own monotonic time.
    virtual SteadyTime now() const = 0;
    // Runs `fn` once, `delay` from now (a negative delay counts as zero), on the timers' thread.
    [[nodiscard]] virtual TimerHandle after(Duration delay, std::function<void()> fn) = 0;
};

}  // namespace quorvi::app
