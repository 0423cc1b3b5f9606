// Pauses the calling thread: the real clock in the application, a recording stand-in in tests.
#pragma once

#include "app/support/Clock.hpp"

#include <thread>

namespace quorvi::app {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleepFor(Duration d) = 0;
};

class ThreadSleeper final : public Sleeper {
public:
    void sleepFor(Duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace quorvi::app
