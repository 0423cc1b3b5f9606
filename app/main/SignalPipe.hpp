// Termination signals (SIGTERM and SIGINT unless told others) turned into a call through a
// self-pipe: the handler only writes a byte; a thread of the pipe's own reads it and calls
// `onSignal` there, so the call comes also while the main thread is busy (a start held up by a
// slow service).
#pragma once

#include <csignal>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

namespace quorvi::app {

class SignalPipe {
public:
    // `onSignal` runs on the pipe's thread, once for each burst of signals.
    explicit SignalPipe(std::function<void()> onSignal, std::initializer_list<int> signals = {SIGTERM, SIGINT});
    // Puts the default actions back, then stops the thread.
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

private:
    void watch();

    std::function<void()> onSignal_;
    std::vector<int> signals_;
    std::thread watcher_;
};

}  // namespace quorvi::app
