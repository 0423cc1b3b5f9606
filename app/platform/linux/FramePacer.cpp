/*
 * Spaces pictures by credit: change() sets when the next one is due, and taken() spends a credit
 * and clears that time. Both first refill the credit up to the time they are given.
 */
#include "app/platform/linux/FramePacer.hpp"

#include <algorithm>

namespace quorvi::app::platform {

FramePacer::FramePacer(Duration interval) : interval_(std::max(interval, Duration::zero())) {}

void FramePacer::setInterval(Duration interval) { interval_ = std::max(interval, Duration::zero()); }

void FramePacer::restart() {
    credit_ = kMaxCredit;
    lastTaken_.reset();
}

void FramePacer::refill(SteadyTime now) {
    if (now > creditAt_) {
        const double gained = interval_ > Duration::zero()
                                  ? std::chrono::duration<double>(now - creditAt_) / std::chrono::duration<double>(interval_)
                                  : kMaxCredit;
        credit_ = std::min(kMaxCredit, credit_ + gained);
    }
    creditAt_ = std::max(creditAt_, now);
}

void FramePacer::change(SteadyTime now) {
    refill(now);
    if (!pendingSince_) pendingSince_ = now;
    const SteadyTime latest = *pendingSince_ + interval_;
    // With a 20 ms interval, a picture taken at 0 and a change at 4 ms that finds enough credit,
    // spaced is 10 ms and latest 24 ms, so the picture is due at 10 ms.
    if (credit_ >= 1) {
        const SteadyTime spaced = lastTaken_ ? *lastTaken_ + interval_ / 2 : now;
        due_ = std::min(latest, std::max(now, spaced));
    } else if (!due_) {
        // By then the credit is there (it grows by one an interval).
        due_ = latest;
    }
}

void FramePacer::taken(SteadyTime now) {
    refill(now);
    credit_ = std::max(0.0, credit_ - 1);
    lastTaken_ = now;
    pendingSince_.reset();
    due_.reset();
}

}  // namespace quorvi::app::platform
