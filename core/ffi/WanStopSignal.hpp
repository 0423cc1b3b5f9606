#pragma once

// The stop signal of one start of the host's WAN side: one sender (kept by the runtime) and any
// number of receivers (one per WAN task). It says stop once raised, and also once its sender is
// gone. A wait on it completes when it says stop; every WAN wait waits on it beside its other
// waits and examines it first.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace quorvi::ffi {

namespace detail {
struct WanStopState {
    std::mutex mutex;
    bool stopped = false;
    std::uint64_t next_waiter = 0;
    std::map<std::uint64_t, std::function<void()>> wakers;  // guarded by mutex

    void raise();
};
}  // namespace detail

class WanStopReceiver {
public:
    explicit WanStopReceiver(std::shared_ptr<detail::WanStopState> state) : state_(std::move(state)) {}

    bool says_stop() const;
    // Completes once the signal says stop (at once when it already does). Cancellable.
    boost::asio::awaitable<void> wait() const;

private:
    std::shared_ptr<detail::WanStopState> state_;
};

class WanStopSender {
public:
    WanStopSender() : state_(std::make_shared<detail::WanStopState>()) {}
    WanStopSender(WanStopSender&&) noexcept = default;
    WanStopSender& operator=(WanStopSender&& other) noexcept;
    // A dropped sender says stop.
    ~WanStopSender();

    WanStopReceiver receiver() const { return WanStopReceiver(state_); }
    // Says stop and wakes every waiter.
    void raise() const;

private:
    std::shared_ptr<detail::WanStopState> state_;  // null once moved from
};

}  // namespace quorvi::ffi
