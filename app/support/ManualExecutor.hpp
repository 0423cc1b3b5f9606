// An executor whose work runs when its owner says so: the main loop of tests.
#pragma once

#include "app/support/Executor.hpp"

#include <deque>
#include <mutex>

namespace quorvi::app {

class ManualExecutor final : public Executor {
public:
    void post(std::function<void()> fn) override;
    // Runs the work posted so far and the work that work posts, until none is left; returns how
    // many items ran.
    std::size_t runPending();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
};

}  // namespace quorvi::app
