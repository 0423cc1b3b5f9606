#include "core/async/AsyncMutex.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace quorvi::async {

namespace asio = boost::asio;

// A queued lock() call. `queued` and the links are guarded by the mutex's lock; whoever takes a
// waiter out of the queue completes it, exactly once.
struct AsyncMutex::Waiter {
    virtual ~Waiter() = default;
    // Hands the result to the waiting coroutine through its own executor and frees the waiter.
    virtual void complete(boost::system::error_code ec, Guard guard) noexcept = 0;

    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool queued = false;
};

namespace {

template <typename Handler>
struct HandlerWaiter final : AsyncMutex::Waiter {
    explicit HandlerWaiter(Handler h)
        : handler(std::move(h)),
          // Like any pending operation, a waiter keeps its executor's run() going.
          work(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
          slot(asio::get_associated_cancellation_slot(handler)) {}

    void complete(boost::system::error_code ec, AsyncMutex::Guard guard) noexcept override {
        std::unique_ptr<HandlerWaiter> self(this);
        auto executor = work;
        // The slot is cleared on the waiter's executor, where cancellation is emitted too, and
        // never from inside the cancellation handler that may have called this. Should the posted
        // function be destroyed unrun, the guard in it gives the permit back.
        asio::post(executor, [self = std::move(self), ec, guard = std::move(guard)]() mutable {
            if (self->slot.is_connected()) self->slot.clear();
            Handler h = std::move(self->handler);
            self.reset();
            std::move(h)(ec, std::move(guard));
        });
    }

    Handler handler;
    asio::any_io_executor work;
    asio::cancellation_slot slot;
};

}  // namespace

template <typename Handler>
void AsyncMutex::start_wait(Handler handler) {
    auto waiter = std::make_unique<HandlerWaiter<Handler>>(std::move(handler));
    // Installed before the waiter is queued: a queued waiter may be granted on another thread at
    // once, and the grant's completion clears the slot.
    if (waiter->slot.is_connected()) {
        struct CancelWait {
            AsyncMutex* mutex;
            Waiter* waiter;
            // Every kind of cancellation is honoured: nothing has happened while waiting.
            void operator()(asio::cancellation_type type) const noexcept {
                if (type != asio::cancellation_type::none) mutex->cancel(waiter);
            }
        };
        waiter->slot.template emplace<CancelWait>(CancelWait{this, waiter.get()});
    }
    bool granted = false;
    {
        std::lock_guard lock(mutex_);
        if (!locked_) {
            locked_ = true;
            granted = true;
        } else {
            Waiter* w = waiter.get();
            w->queued = true;
            w->prev = tail_;
            if (tail_ != nullptr) {
                tail_->next = w;
            } else {
                head_ = w;
            }
            tail_ = w;
        }
    }
    Waiter* w = waiter.release();
    if (granted) w->complete({}, Guard(this));
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code, Guard)>(
        [this](auto handler) { start_wait(std::move(handler)); }, asio::use_awaitable);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() noexcept {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
}

void AsyncMutex::unlock() noexcept {
    Waiter* next = nullptr;
    {
        std::lock_guard lock(mutex_);
        next = head_;
        if (next == nullptr) {
            locked_ = false;
            return;
        }
        head_ = next->next;
        if (head_ != nullptr) {
            head_->prev = nullptr;
        } else {
            tail_ = nullptr;
        }
        next->queued = false;
    }
    // The permit passes straight on: `locked_` stays true.
    next->complete({}, Guard(this));
}

void AsyncMutex::cancel(Waiter* waiter) noexcept {
    {
        std::lock_guard lock(mutex_);
        // Already granted (or already cancelled): the guard it got, or gets, owns the permit.
        if (!waiter->queued) return;
        waiter->queued = false;
        (waiter->prev != nullptr ? waiter->prev->next : head_) = waiter->next;
        (waiter->next != nullptr ? waiter->next->prev : tail_) = waiter->prev;
    }
    waiter->complete(asio::error::operation_aborted, Guard());
}

AsyncMutex::~AsyncMutex() {
    // Waiters left behind are told the wait is over rather than kept suspended for ever.
    Waiter* w = std::exchange(head_, nullptr);
    tail_ = nullptr;
    while (w != nullptr) {
        Waiter* next = w->next;
        w->queued = false;
        w->complete(asio::error::operation_aborted, Guard());
        w = next;
    }
}

}  // namespace quorvi::async
