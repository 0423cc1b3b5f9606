#pragma once

// The wait before a relay connection's next attempt: it doubles with every failed attempt from
// `initial` up to `max`, and each wait is drawn at random from the upper half of that step, so
// that clients that lost the same relay at the same moment do not come back all at once.

#include <chrono>
#include <cstdint>
#include <functional>

namespace quorvi::p2p {

class RelayBackoff {
public:
    // `random_below(n)` gives a number in [0, n); the operating system's random source by default.
    RelayBackoff(std::chrono::milliseconds initial, std::chrono::milliseconds max,
                 std::function<std::uint32_t(std::uint32_t)> random_below = {});

    // The wait before the next attempt; the step grows for the attempt after it.
    std::chrono::milliseconds next();
    // Back to the initial step (after a connection that held).
    void reset() noexcept { step_ = initial_; }

private:
    std::chrono::milliseconds initial_;
    std::chrono::milliseconds max_;
    std::chrono::milliseconds step_;
    std::function<std::uint32_t(std::uint32_t)> random_below_;
};

}  // namespace quorvi::p2p
