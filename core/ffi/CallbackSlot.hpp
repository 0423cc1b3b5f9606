#pragma once

// A runtime's place for one callback of the C interface: the function and its context, set and
// cleared from any thread. Whoever calls it copies the pair out and calls it through the
// runtime's delivery gate, with no lock held.

#include "core/ffi/DeliveryGate.hpp"

#include <mutex>
#include <utility>

namespace quorvi::ffi {

template <typename Fn>
struct CallbackPair {
    Fn callback = nullptr;
    void* context = nullptr;

    explicit operator bool() const noexcept { return callback != nullptr; }
};

template <typename Fn>
class CallbackSlot {
public:
    // Stores the pair; a null function empties the slot.
    void set(Fn callback, void* context) noexcept {
        std::lock_guard lock(mutex_);
        pair_ = callback != nullptr ? CallbackPair<Fn>{callback, context} : CallbackPair<Fn>{};
    }
    void clear() noexcept { set(nullptr, nullptr); }
    CallbackPair<Fn> get() const noexcept {
        std::lock_guard lock(mutex_);
        return pair_;
    }

private:
    mutable std::mutex mutex_;
    CallbackPair<Fn> pair_;
};

// Calls the pair with `args` unless it is empty or the gate is closed; true when it was called.
template <typename Fn, typename... Args>
bool call_through(DeliveryGate& gate, const CallbackPair<Fn>& pair, Args&&... args) {
    if (!pair) return false;
    const DeliveryGate::Pass pass = gate.enter();
    if (!pass) return false;
    pair.callback(pair.context, std::forward<Args>(args)...);
    return true;
}

}  // namespace quorvi::ffi
