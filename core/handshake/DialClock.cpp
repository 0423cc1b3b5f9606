/*
 * Provides the real-time DialClock as one process-wide object; each wait builds its own timer on
 * the calling coroutine's executor, so concurrent waits share nothing.
 */
#include "core/handshake/DialClock.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::handshake {

namespace asio = boost::asio;

namespace {

class SteadyDialClock final : public DialClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

    asio::awaitable<void> wait_until(time_point deadline) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        boost::system::error_code ignored;
        // A cancelled wait puts its error in `ignored` instead of throwing it here.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
};

}  // namespace

DialClock& steady_dial_clock() {
    static SteadyDialClock clock;
    return clock;
}

}  // namespace quorvi::handshake
