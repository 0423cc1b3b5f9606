// Clocks: a monotonic one for intervals and deadlines, the wall clock only for times shown.
#pragma once

#include <chrono>

namespace quorvi::app {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class SteadyClock {
public:
    virtual ~SteadyClock() = default;
    virtual SteadyTime now() const = 0;
    // The process's monotonic clock.
    static const SteadyClock& system();
};

class WallClock {
public:
    virtual ~WallClock() = default;
    virtual WallTime now() const = 0;
    // The system's real-time clock.
    static const WallClock& system();
};

}  // namespace quorvi::app
