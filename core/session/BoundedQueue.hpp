#pragma once

// A bounded, multi-producer, single-consumer, first-in-first-out queue for session tasks.
//
// A sender is a cheap copyable handle; the queue closes for its consumer once the last sender is
// gone and every queued item has been taken, and for its producers as soon as the receiver is
// gone (queued items are then released). `try_send` never waits and never suspends, so it is safe
// from any thread, including threads outside the async runtime; `send` and `receive` suspend the
// calling task. Waiting operations honour Asio cancellation and complete on the waiting task's own
// executor, never inline on the thread that made room or delivered the item.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::session {

template <typename T>
class QueueSender;
template <typename T>
class QueueReceiver;
template <typename T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_bounded_queue(std::size_t capacity);

enum class TrySend : std::uint8_t {
    Sent,
    Full,
    Closed,
};

namespace detail {

// A suspended operation: the task's handler and its executor, kept busy until the handler ran.
template <typename Value>
struct QueueWaiter {
    boost::asio::any_completion_handler<void(Value)> handler;
    boost::asio::any_io_executor work;
    std::uint64_t id = 0;

    void complete(Value value) && {
        auto executor = std::move(work);
        boost::asio::post(executor, [handler = std::move(handler), value = std::move(value), executor]() mutable {
            std::move(handler)(std::move(value));
        });
    }
};

template <typename Value, typename Handler>
QueueWaiter<Value> make_waiter(Handler& handler, std::uint64_t id) {
    auto executor = boost::asio::get_associated_executor(handler);
    boost::asio::any_io_executor work = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
    return QueueWaiter<Value>{boost::asio::any_completion_handler<void(Value)>(std::move(handler)), std::move(work), id};
}

template <typename T>
class QueueState {
public:
    explicit QueueState(std::size_t capacity) : capacity_(capacity) {}

    TrySend try_send(T& item) {
        std::optional<QueueWaiter<std::optional<T>>> receiver;
        {
            std::lock_guard lock(mutex_);
            if (!receiver_alive_) return TrySend::Closed;
            if (items_.size() >= capacity_) return TrySend::Full;
            if (receive_waiter_) {
                receiver = std::move(receive_waiter_);
                receive_waiter_.reset();
            } else {
                items_.push_back(std::move(item));
                return TrySend::Sent;
            }
        }
        std::move(*receiver).complete(std::optional<T>(std::move(item)));
        return TrySend::Sent;
    }

    std::optional<T> try_receive() {
        std::optional<QueueWaiter<bool>> admitted;
        std::optional<T> out;
        {
            std::lock_guard lock(mutex_);
            if (items_.empty()) return std::nullopt;
            out.emplace(std::move(items_.front()));
            items_.pop_front();
            admitted = admit_waiting_sender();
        }
        if (admitted) std::move(*admitted).complete(true);
        return out;
    }

    // Whether the consumer has seen the end: no sender left and nothing queued.
    bool finished() const {
        std::lock_guard lock(mutex_);
        return senders_ == 0 && items_.empty();
    }

    bool closed_for_producers() const {
        std::lock_guard lock(mutex_);
        return !receiver_alive_;
    }

    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }

    void remove_sender() {
        std::optional<QueueWaiter<std::optional<T>>> receiver;
        {
            std::lock_guard lock(mutex_);
            if (--senders_ == 0 && items_.empty() && receive_waiter_) {
                receiver = std::move(receive_waiter_);
                receive_waiter_.reset();
            }
        }
        if (receiver) std::move(*receiver).complete(std::nullopt);
    }

    void drop_receiver() {
        std::deque<T> dropped;
        std::deque<Pending> senders;
        {
            std::lock_guard lock(mutex_);
            receiver_alive_ = false;
            dropped.swap(items_);
            senders.swap(send_waiters_);
        }
        for (auto& p : senders) std::move(p.waiter).complete(false);
    }

    // Completes with the next item, or nothing once the queue has finished or the wait was
    // cancelled. Called only when try_receive found nothing.
    template <typename Handler>
    void start_receive(Handler handler, const std::shared_ptr<QueueState>& self) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        std::optional<T> ready;
        std::optional<QueueWaiter<bool>> admitted;
        auto waiter = make_waiter<std::optional<T>>(handler, 0);
        {
            std::lock_guard lock(mutex_);
            if (!items_.empty()) {
                ready.emplace(std::move(items_.front()));
                items_.pop_front();
                admitted = admit_waiting_sender();
            } else if (senders_ != 0) {
                waiter.id = ++next_id_;
                // Connected before the waiter is visible, so no completion can race it.
                if (slot.is_connected()) {
                    slot.assign([weak = std::weak_ptr<QueueState>(self), id = waiter.id](boost::asio::cancellation_type type) {
                        if (type == boost::asio::cancellation_type::none) return;
                        if (auto state = weak.lock()) state->cancel_receive(id);
                    });
                }
                receive_waiter_.emplace(std::move(waiter));
                return;
            }
        }
        if (admitted) std::move(*admitted).complete(true);
        std::move(waiter).complete(std::move(ready));
    }

    // Completes with true once the item is queued, false when the receiver is gone or the wait
    // was cancelled (the item is then released).
    template <typename Handler>
    void start_send(Handler handler, T item, const std::shared_ptr<QueueState>& self) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto waiter = make_waiter<bool>(handler, 0);
        std::optional<QueueWaiter<std::optional<T>>> receiver;
        bool result = false;
        {
            std::lock_guard lock(mutex_);
            if (!receiver_alive_) {
                result = false;
            } else if (items_.size() < capacity_) {
                if (receive_waiter_) {
                    receiver = std::move(receive_waiter_);
                    receive_waiter_.reset();
                } else {
                    items_.push_back(std::move(item));
                }
                result = true;
            } else {
                waiter.id = ++next_id_;
                if (slot.is_connected()) {
                    slot.assign([weak = std::weak_ptr<QueueState>(self), id = waiter.id](boost::asio::cancellation_type type) {
                        if (type == boost::asio::cancellation_type::none) return;
                        if (auto state = weak.lock()) state->cancel_send(id);
                    });
                }
                send_waiters_.push_back(Pending{std::move(item), std::move(waiter)});
                return;
            }
        }
        if (receiver) std::move(*receiver).complete(std::optional<T>(std::move(item)));
        std::move(waiter).complete(result);
    }

private:
    struct Pending {
        T item;
        QueueWaiter<bool> waiter;
    };

    // Moves the first waiting sender's item into the room just made; its waiter is completed by
    // the caller, outside the lock.
    std::optional<QueueWaiter<bool>> admit_waiting_sender() {
        if (send_waiters_.empty()) return std::nullopt;
        Pending p = std::move(send_waiters_.front());
        send_waiters_.pop_front();
        items_.push_back(std::move(p.item));
        return std::move(p.waiter);
    }

    void cancel_receive(std::uint64_t id) {
        std::optional<QueueWaiter<std::optional<T>>> receiver;
        {
            std::lock_guard lock(mutex_);
            if (!receive_waiter_ || receive_waiter_->id != id) return;
            receiver = std::move(receive_waiter_);
            receive_waiter_.reset();
        }
        std::move(*receiver).complete(std::nullopt);
    }

    void cancel_send(std::uint64_t id) {
        std::optional<Pending> cancelled;
        {
            std::lock_guard lock(mutex_);
            for (auto it = send_waiters_.begin(); it != send_waiters_.end(); ++it) {
                if (it->waiter.id != id) continue;
                cancelled.emplace(std::move(*it));
                send_waiters_.erase(it);
                break;
            }
        }
        if (cancelled) std::move(cancelled->waiter).complete(false);
    }

    mutable std::mutex mutex_;
    const std::size_t capacity_;
    std::deque<T> items_;
    std::deque<Pending> send_waiters_;
    std::optional<QueueWaiter<std::optional<T>>> receive_waiter_;
    std::size_t senders_ = 0;
    bool receiver_alive_ = true;
    std::uint64_t next_id_ = 0;
};

}  // namespace detail

template <typename T>
class QueueSender {
public:
    QueueSender() = default;
    QueueSender(const QueueSender& other) : state_(other.state_) {
        if (state_) state_->add_sender();
    }
    QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}
    QueueSender& operator=(QueueSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~QueueSender() { reset(); }

    explicit operator bool() const noexcept { return state_ != nullptr; }

    // Queues `item` when there is room, moving from it only then. Never waits.
    TrySend try_send(T& item) { return state_ ? state_->try_send(item) : TrySend::Closed; }
    TrySend try_send(T&& item) { return try_send(item); }

    // Waits for room and queues the item; false when the receiver is gone (or the wait was
    // cancelled), and the item is then released.
    boost::asio::awaitable<bool> send(T item) {
        if (!state_) co_return false;
        switch (state_->try_send(item)) {
            case TrySend::Sent: co_return true;
            case TrySend::Closed: co_return false;
            case TrySend::Full: break;
        }
        auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
            [](auto handler, std::shared_ptr<detail::QueueState<T>> state, T item) {
                state->start_send(std::move(handler), std::move(item), state);
            },
            boost::asio::use_awaitable, state_, std::move(item));
        co_return co_await std::move(op);
    }

    // The receiver is gone: nothing sent from now on reaches anyone.
    bool is_closed() const { return !state_ || state_->closed_for_producers(); }

    // Lets go of this handle (the queue finishes for its consumer once every handle is gone).
    void reset() {
        if (auto state = std::move(state_)) state->remove_sender();
        state_.reset();
    }

private:
    template <typename U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_bounded_queue(std::size_t capacity);
    explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
        state_->add_sender();
    }

    std::shared_ptr<detail::QueueState<T>> state_;
};

template <typename T>
class QueueReceiver {
public:
    QueueReceiver() = default;
    QueueReceiver(QueueReceiver&& other) noexcept : state_(std::move(other.state_)) {}
    QueueReceiver& operator=(QueueReceiver&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    QueueReceiver(const QueueReceiver&) = delete;
    QueueReceiver& operator=(const QueueReceiver&) = delete;
    ~QueueReceiver() { reset(); }

    explicit operator bool() const noexcept { return state_ != nullptr; }

    // The next item; nothing once every sender is gone and the queue is empty, or when the wait
    // is cancelled.
    boost::asio::awaitable<std::optional<T>> receive() {
        if (!state_) co_return std::nullopt;
        if (auto item = state_->try_receive()) co_return item;
        auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::optional<T>)>(
            [](auto handler, std::shared_ptr<detail::QueueState<T>> state) {
                state->start_receive(std::move(handler), state);
            },
            boost::asio::use_awaitable, state_);
        co_return co_await std::move(op);
    }

    // The next item if one is queued now. Never waits.
    std::optional<T> try_receive() { return state_ ? state_->try_receive() : std::nullopt; }

    // Every sender is gone and every item taken.
    bool finished() const { return !state_ || state_->finished(); }

    // Closes the queue for its producers and releases what is queued.
    void reset() {
        if (auto state = std::move(state_)) state->drop_receiver();
        state_.reset();
    }

private:
    template <typename U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_bounded_queue(std::size_t capacity);
    explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::QueueState<T>> state_;
};

// A new queue holding at most `capacity` items (at least 1).
template <typename T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_bounded_queue(std::size_t capacity) {
    auto state = std::make_shared<detail::QueueState<T>>(capacity == 0 ? 1 : capacity);
    return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace quorvi::session
