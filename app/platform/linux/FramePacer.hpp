// When a capture takes its pictures: a change after a quiet spell at once, and no more than the
// frame rate on average. Credit for a picture builds up at one per frame interval, to at most two;
// each picture spends one. A change that finds less than one credit waits for the next change that
// finds enough (the picture then shows both), but at most one interval. So content that changes a
// little faster than the frame rate (a 60 Hz paint captured at 45 pictures a second) is taken as it
// is painted, skipping a paint now and then, instead of waiting for a fixed cadence's next slot.
// Pictures are never closer than half an interval.
#pragma once

#include "app/support/Clock.hpp"

#include <optional>

namespace quorvi::app::platform {

class FramePacer {
public:
    explicit FramePacer(Duration interval);

    // A new interval; the credit so far stays.
    void setInterval(Duration interval);
    // As after a quiet spell: the next change is taken at once.
    void restart();
    // Something changed at `now`.
    void change(SteadyTime now);
    // When the picture of the changes so far is due; absent when nothing changed since the last.
    std::optional<SteadyTime> due() const { return due_; }
    // A picture was taken at `now`.
    void taken(SteadyTime now);

private:
    void refill(SteadyTime now);

    Duration interval_;
    double credit_ = kMaxCredit;
    SteadyTime creditAt_{};
    std::optional<SteadyTime> lastTaken_;
    // The first change the next picture shows, and when that picture is due.
    std::optional<SteadyTime> pendingSince_;
    std::optional<SteadyTime> due_;

    static constexpr double kMaxCredit = 2;
};

}  // namespace quorvi::app::platform
