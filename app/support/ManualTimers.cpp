/*
 * Delayed callbacks wait in a map ordered by due time, then by order of scheduling, and nothing
 * runs until `advance` moves the clock.
 */
#include "app/support/ManualTimers.hpp"

#include <algorithm>

namespace quorvi::app {

TimerHandle ManualTimers::after(Duration delay, std::function<void()> fn) {
    auto slot = std::make_shared<TimerSlot>();
    // The sequence number keeps equal due times apart, so neither entry is lost and the earlier
    // one runs first.
    entries_.emplace(std::pair{now_ + std::max(delay, Duration::zero()), nextSeq_++}, Entry{slot, std::move(fn)});
    return TimerHandle(std::move(slot));
}

void ManualTimers::advance(Duration delta) {
    const SteadyTime target = now_ + std::max(delta, Duration::zero());
    while (!entries_.empty() && entries_.begin()->first.first <= target) {
        // The entry leaves the map before its callback runs, so the callback may schedule more
        // work.
        auto node = entries_.extract(entries_.begin());
        now_ = node.key().first;
        if (!node.mapped().slot->cancelled.load(std::memory_order_acquire)) {
            node.mapped().fn();
        }
    }
    now_ = target;
}

std::size_t ManualTimers::pendingCount() const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) {
        return !e.second.slot->cancelled.load(std::memory_order_acquire);
    }));
}

}  // namespace quorvi::app
