/*
 * Runs delayed callbacks as single-shot Qt timers bound to the context object. The returned handle
 * and the pending callback share a slot, whose cancelled flag is read when the timer fires.
 */
#include "app/platform/linux/QtTimers.hpp"

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace quorvi::app::platform {

QtTimers::QtTimers(QObject* context) : context_(context) {}

SteadyTime QtTimers::now() const { return std::chrono::steady_clock::now(); }

TimerHandle QtTimers::after(Duration delay, std::function<void()> fn) {
    auto slot = std::make_shared<TimerSlot>();
    if (context_.isNull()) return TimerHandle(std::move(slot));
    // Rounding up keeps a timer from being set short: 1.2 ms becomes 2 ms, and a negative delay
    // becomes 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero()));
    QTimer::singleShot(ms, Qt::PreciseTimer, context_.data(), [slot, fn = std::move(fn)] {
        if (!slot->cancelled.load(std::memory_order_acquire)) fn();
    });
    return TimerHandle(std::move(slot));
}

}  // namespace quorvi::app::platform
