// Timers whose callbacks run on a serial queue: the capture engine's delayed work in the
// application (tests give the engine ManualTimers and advance them on the queue).
#pragma once

#include "app/support/SerialQueue.hpp"
#include "app/support/Timers.hpp"

#include <atomic>
#include <cstdint>

namespace quorvi::app {

class QueueTimers final : public Timers {
public:
    // `queue` outlives the timers.
    explicit QueueTimers(SerialQueue& queue) : queue_(queue) {}

    SteadyTime now() const override;
    TimerHandle after(Duration delay, std::function<void()> fn) override;

private:
    SerialQueue& queue_;
    std::atomic<std::uint64_t> nextKey_{0};
};

}  // namespace quorvi::app
