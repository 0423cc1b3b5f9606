/*
 * Tracks running callbacks as one thread id per pass under a mutex, so closing can wait for other
 * threads while ignoring its own passes.
 */
#include "core/ffi/DeliveryGate.hpp"

#include <algorithm>

namespace quorvi::ffi {

DeliveryGate::Pass::~Pass() {
    if (gate_ != nullptr) gate_->leave();
}

DeliveryGate::Pass DeliveryGate::enter() noexcept {
    std::lock_guard lock(mutex_);
    if (closed_) return Pass();
    try {
        inside_.push_back(std::this_thread::get_id());
    } catch (...) {
        return Pass();  // no memory to record the pass: the callback is skipped
    }
    return Pass(this);
}

void DeliveryGate::leave() noexcept {
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find(inside_.begin(), inside_.end(), std::this_thread::get_id());
        // Erases a single entry, so a thread holding nested passes stays listed for the others.
        if (it != inside_.end()) inside_.erase(it);
    }
    left_.notify_all();
}

void DeliveryGate::close() noexcept {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    // Set under the mutex that enter() checks it with, so the list can only shrink while the wait
    // below releases the lock.
    closed_ = true;
    left_.wait(lock, [&] {
        return std::all_of(inside_.begin(), inside_.end(), [&](std::thread::id id) { return id == self; });
    });
}

bool DeliveryGate::is_closed() const noexcept {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace quorvi::ffi
