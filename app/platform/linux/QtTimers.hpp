// Timers on the Qt event loop of the thread that owns `context` (the main thread in the
// application), measured on the monotonic clock.
#pragma once

#include "app/support/Timers.hpp"

#include <QObject>
#include <QPointer>

namespace quorvi::app::platform {

class QtTimers final : public Timers {
public:
    // Callbacks run on `context`'s thread and are dropped when `context` is destroyed first.
    explicit QtTimers(QObject* context);
    SteadyTime now() const override;
    TimerHandle after(Duration delay, std::function<void()> fn) override;

private:
    QPointer<QObject> context_;
};

}  // namespace quorvi::app::platform
