// One closure of a bridge: replaced on the owner's thread while callbacks read it on core threads.
// A reader gets the old or the new closure whole, and the one it got stays alive until it lets go.
//
// Not std::atomic<std::shared_ptr>: libstdc++ 12's load() releases its internal lock with relaxed
// ordering, so its read of the pointer is not ordered before the next store's write (a data race
// that ThreadSanitizer reports). An uncontended mutex costs about as much.
#pragma once

#include <memory>
#include <mutex>

namespace quorvi::app {

template <typename Fn>
class ClosureSlot {
public:
    // An empty function clears the slot.
    void store(Fn fn) {
        std::shared_ptr<const Fn> replacement = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
        std::lock_guard lock(mutex_);
        // The old closure goes with `replacement`, after the lock is released.
        closure_.swap(replacement);
    }

    std::shared_ptr<const Fn> load() const {
        std::lock_guard lock(mutex_);
        return closure_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Fn> closure_;
};

}  // namespace quorvi::app
