#pragma once

// The time source of a peer-to-peer dial's progress timeline: the steady clock in the product,
// a clock the test moves by hand in the timeline's tests.

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace quorvi::handshake {

class DialClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~DialClock() = default;
    virtual time_point now() const = 0;
    // Completes once `deadline` is reached (at once when it has passed), or when the waiting task
    // is cancelled.
    virtual boost::asio::awaitable<void> wait_until(time_point deadline) = 0;
};

// The steady clock with Asio's timers; shared, stateless.
DialClock& steady_dial_clock();

}  // namespace quorvi::handshake
