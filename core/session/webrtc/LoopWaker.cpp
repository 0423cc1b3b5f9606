/*
 * Pairs a strand-bound timer with a flag: wake() posts to the strand, sets the flag and cancels
 * the timer, and sleep() consumes the flag, so several wakes before a sleep end just that one.
 */
#include "core/session/webrtc/LoopWaker.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::session {

namespace asio = boost::asio;

LoopWaker::LoopWaker(Strand strand) : strand_(strand), timer_(strand) {}

void LoopWaker::wake() {
    // Holding self keeps the waker alive until the handler has run.
    asio::post(strand_, [self = shared_from_this()] {
        self->woken_ = true;
        self->timer_.cancel();
    });
}

asio::awaitable<void> LoopWaker::sleep(std::chrono::steady_clock::duration duration) {
    if (!woken_) {
        timer_.expires_after(duration);
        // A cancelled wait reports an error, absorbed here instead of thrown.
        boost::system::error_code ec;
        auto waiting = timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(waiting);
    }
    woken_ = false;
}

}  // namespace quorvi::session
