// Timers on a clock that moves only when told: deterministic tests of anything that waits.
#pragma once

#include "app/support/Timers.hpp"

#include <cstdint>
#include <map>
#include <utility>

namespace quorvi::app {

class ManualTimers final : public Timers, public SteadyClock {
public:
    ManualTimers() = default;
    ManualTimers(const ManualTimers&) = delete;
    ManualTimers& operator=(const ManualTimers&) = delete;

    SteadyTime now() const override { return now_; }
    TimerHandle after(Duration delay, std::function<void()> fn) override;

    // Moves the clock forward by `delta`, running every callback that falls due on the way: by due
    // time, callbacks due at the same time in the order they were scheduled. The clock stands at
    // each callback's due time while it runs; callbacks scheduled by a callback run in the same
    // call when they fall due before its end.
    void advance(Duration delta);
    // Callbacks scheduled and neither run nor cancelled.
    std::size_t pendingCount() const;

private:
    struct Entry {
        std::shared_ptr<TimerSlot> slot;
        std::function<void()> fn;
    };
    SteadyTime now_{};
    std::uint64_t nextSeq_ = 0;
    std::map<std::pair<SteadyTime, std::uint64_t>, Entry> entries_;
};

}  // namespace quorvi::app
