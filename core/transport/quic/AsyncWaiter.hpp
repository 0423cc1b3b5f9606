#pragma once

// A pending asynchronous operation of the QUIC engine: the caller's completion handler, kept by
// the engine's strand until the operation completes, with Asio cancellation wired to it.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::quic::detail {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// One pending operation completing with a T. Completion is always posted to the handler's own
// executor (never run inline on the engine's strand). Completing twice is harmless: the second
// value is dropped, which is how a cancellation that races a completion resolves.
template <typename T>
class Waiter {
public:
    using Handler = boost::asio::any_completion_handler<void(T)>;
    using MakeCancelled = T (*)();

    // `executor`: the handler's associated executor, taken before the handler was type-erased.
    Waiter(Handler handler, const boost::asio::any_io_executor& executor, MakeCancelled make_cancelled)
        : work_(boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked)),
          handler_(std::move(handler)),
          make_cancelled_(make_cancelled) {}

    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    ~Waiter() {
        if (handler_) complete(make_cancelled_());
    }

    bool pending() const noexcept { return static_cast<bool>(handler_); }

    void complete(T value) {
        if (!handler_) return;
        auto handler = std::move(handler_);
        handler_ = nullptr;
        // `work_` is the handler's own executor, kept busy until the handler has run.
        auto executor = std::move(work_);
        boost::asio::post(executor, [handler = std::move(handler), value = std::move(value), executor]() mutable {
            std::move(handler)(std::move(value));
        });
    }

    // Runs on the strand when the caller cancels, before the waiter completes.
    void set_cancel_hook(std::function<void()> hook) { cancel_hook_ = std::move(hook); }

    // Drops the handler without running it: only for when the io_context is going away and
    // nothing can run any more.
    void abandon() {
        handler_ = nullptr;
        work_ = boost::asio::any_io_executor();
        cancel_hook_ = nullptr;
    }

    void cancel() {
        if (!handler_) return;
        if (auto hook = std::move(cancel_hook_)) hook();
        complete(make_cancelled_());
    }

private:
    boost::asio::any_io_executor work_;
    Handler handler_;
    MakeCancelled make_cancelled_;
    std::function<void()> cancel_hook_;
};

template <typename T>
using WaiterPtr = std::shared_ptr<Waiter<T>>;

// Starts an operation: makes its waiter in the calling thread, connects the caller's
// cancellation slot (a cancellation posts to the strand and completes the waiter with the
// cancelled value), and runs `start(waiter)` on the strand. Not a coroutine itself: callers
// keep the returned awaitable in a named variable before awaiting it, which sidesteps GCC 12's
// mishandling of temporaries with destructors inside co_await expressions.
template <typename T, typename Start>
boost::asio::awaitable<T> run_on_strand(Strand strand, typename Waiter<T>::MakeCancelled make_cancelled,
                                        Start start) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
        [](auto handler, Strand strand, typename Waiter<T>::MakeCancelled make_cancelled, Start start) {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            const boost::asio::any_io_executor executor =
                boost::asio::get_associated_executor(handler, strand.get_inner_executor());
            auto waiter = std::make_shared<Waiter<T>>(typename Waiter<T>::Handler(std::move(handler)), executor,
                                                      make_cancelled);
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr<Waiter<T>>(waiter), strand](boost::asio::cancellation_type type) {
                    if (type == boost::asio::cancellation_type::none) return;
                    boost::asio::post(strand, [weak] {
                        if (auto w = weak.lock()) w->cancel();
                    });
                });
            }
            boost::asio::dispatch(strand, [start = std::move(start), waiter = std::move(waiter)]() mutable {
                start(std::move(waiter));
            });
        },
        boost::asio::use_awaitable, std::move(strand), make_cancelled, std::move(start));
}

// An awaitable that yields `value` at once (for operations refused before they start).
template <typename T>
boost::asio::awaitable<T> ready_value(T value) {
    co_return value;
}

}  // namespace quorvi::quic::detail
