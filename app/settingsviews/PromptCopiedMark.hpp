// The "prompt copied" mark of the self-host section: on from each copy until a reset 2.5 s after
// a copy. Each copy schedules its own reset, and the first reset to run takes the mark down (two
// copies 1 s apart: it goes 2.5 s after the first).
#pragma once

#include "app/support/Timers.hpp"

#include <deque>
#include <functional>

namespace quorvi::app {

class PromptCopiedMark {
public:
    static constexpr Duration kShownFor = std::chrono::milliseconds(2500);

    // `changed` runs after each change of visible().
    PromptCopiedMark(Timers& timers, std::function<void()> changed)
        : timers_(timers), changed_(std::move(changed)) {}
    void copied();
    bool visible() const { return visible_; }

private:
    void reset();

    Timers& timers_;
    std::function<void()> changed_;
    bool visible_ = false;
    // The pending resets, oldest first (each runs once, in order).
    std::deque<TimerHandle> resets_;
};

}  // namespace quorvi::app
