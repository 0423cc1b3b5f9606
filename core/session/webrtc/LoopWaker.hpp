#pragma once

// The bridge loop's one wait: a timer on the loop's strand that producers on any thread cut
// short. A wake that comes while the loop is busy is kept, so the loop's next sleep returns at
// once and nothing queued in between waits for the timer.

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace quorvi::session {

class LoopWaker : public std::enable_shared_from_this<LoopWaker> {
public:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;

    explicit LoopWaker(Strand strand);

    const Strand& strand() const noexcept { return strand_; }

    // From any thread: ends the current sleep, or the next one at once.
    void wake();

    // On the strand: sleeps for `duration` or until woken, whichever comes first.
    boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration);

private:
    Strand strand_;
    boost::asio::steady_timer timer_;
    bool woken_ = false;  // touched on the strand only
};

}  // namespace quorvi::session
