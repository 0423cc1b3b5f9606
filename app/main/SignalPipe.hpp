// SIGTERM and SIGINT turned into a call on the main thread through a self-pipe: the handler only
// writes a byte; the event loop reads it and calls `onSignal`.
#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace quorvi::app {

class SignalPipe {
public:
    explicit SignalPipe(std::function<void()> onSignal);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

private:
    std::function<void()> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quorvi::app
