// Pointer moves to the host at most once per interval, on the monotonic clock. A move inside the
// interval is kept, not dropped: the latest one goes out when the interval ends, so the host's
// pointer comes to rest where the local one did. Pure; the view drives it with a timer.
#pragma once

#include "app/support/Clock.hpp"

#include <optional>
#include <utility>

namespace quorvi::app {

template <typename Point>
class ProxyMoveThrottle {
public:
    static constexpr Duration kInterval = std::chrono::milliseconds(32);

    // A move at `now`: the point to send at once, or none (kept for `dueAt`).
    std::optional<Point> offer(SteadyTime now, Point point) {
        if (!lastSentAt_ || now - *lastSentAt_ >= kInterval) {
            lastSentAt_ = now;
            pending_.reset();
            return point;
        }
        pending_ = point;
        return std::nullopt;
    }
    // When the kept move is due; none when nothing is kept.
    std::optional<SteadyTime> dueAt() const {
        if (!pending_) return std::nullopt;
        return *lastSentAt_ + kInterval;
    }
    // The kept move when it is due at `now`.
    std::optional<Point> takeDue(SteadyTime now) {
        if (!pending_ || now < *lastSentAt_ + kInterval) return std::nullopt;
        lastSentAt_ = now;
        return std::exchange(pending_, std::nullopt);
    }
    // Another pointer event went out with its own place: an older kept move would move the
    // pointer back.
    void drop() { pending_.reset(); }

private:
    std::optional<SteadyTime> lastSentAt_;
    std::optional<Point> pending_;
};

}  // namespace quorvi::app
