#include "app/support/QueueTimers.hpp"

namespace quorvi::app {

SteadyTime QueueTimers::now() const { return SteadyClock::system().now(); }

TimerHandle QueueTimers::after(Duration delay, std::function<void()> fn) {
    auto slot = std::make_shared<TimerSlot>();
    // Every timer has a key of its own: none replaces another.
    const std::string key = "timer-" + std::to_string(nextKey_.fetch_add(1, std::memory_order_relaxed));
    queue_.asyncAfter(key, delay < Duration::zero() ? Duration::zero() : delay, [slot, fn = std::move(fn)] {
        if (!slot->cancelled.load(std::memory_order_acquire)) fn();
    });
    return TimerHandle(slot);
}

}  // namespace quorvi::app
