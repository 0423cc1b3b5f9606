/*
 * Backs both clock interfaces with the standard library's clocks, each handed out as one shared,
 * stateless instance.
 */
#include "app/support/Clock.hpp"

namespace quorvi::app {
namespace {

class SystemSteadyClock final : public SteadyClock {
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
};

class SystemWallClock final : public WallClock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const SteadyClock& SteadyClock::system() {
    // Built on first use; the language makes that initialisation thread-safe.
    static const SystemSteadyClock clock;
    return clock;
}

const WallClock& WallClock::system() {
    static const SystemWallClock clock;
    return clock;
}

}  // namespace quorvi::app
