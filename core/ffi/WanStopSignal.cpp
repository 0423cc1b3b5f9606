/*
 * Carries one stop flag from a sender to its receivers through shared state. Each wait registers a
 * waker under the mutex and then sleeps on its own channel; raise() sets the flag and runs the
 * registered wakers.
 */
#include "core/ffi/WanStopSignal.hpp"

#include <chrono>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::ffi {

namespace asio = boost::asio;

void detail::WanStopState::raise() {
    std::map<std::uint64_t, std::function<void()>> woken;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        // Taking the wakers out lets them run without the lock, and a second raise() finds none
        // left.
        woken.swap(wakers);
    }
    for (auto& [id, wake] : woken) wake();
}

bool WanStopReceiver::says_stop() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopped;
}

asio::awaitable<void> WanStopReceiver::wait() const {
    using Wakeup = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    // A channel with room for the one wake-up: a wake-up that comes before the wait has begun is
    // kept until it does.
    auto wakeup = std::make_shared<Wakeup>(co_await asio::this_coro::executor, 1);
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        // Checked under the same lock as the registration, so a raise() cannot slip in between and
        // be missed.
        if (state_->stopped) co_return;
        id = state_->next_waiter++;
        state_->wakers.emplace(id, [wakeup] { (void)wakeup->try_send(boost::system::error_code{}); });
    }
    boost::system::error_code ec;
    co_await wakeup->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(state_->mutex);
    // Clears the entry of a cancelled receive, whose error is redirected, not thrown. After
    // raise() the id is already gone.
    state_->wakers.erase(id);
}

WanStopSender& WanStopSender::operator=(WanStopSender&& other) noexcept {
    if (this != &other) {
        // Receivers of the old state would otherwise lose their sender without being woken.
        raise();
        state_ = std::move(other.state_);
    }
    return *this;
}

WanStopSender::~WanStopSender() { raise(); }

void WanStopSender::raise() const {
    if (state_) state_->raise();
}

}  // namespace quorvi::ffi
