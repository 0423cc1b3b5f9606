#pragma once

// Runs several coroutines at once and waits for all of them: each result in the order of the
// input, nothing for one that threw. The coroutines and the gathering of their results share one
// strand of the caller's executor; the caller resumes on its own executor.
//
// Cancelling the wait (terminal cancellation of the awaiting coroutine) ends it at once with
// operation_aborted; the coroutines still run to their end and their results are dropped.
//
// (Not a ranged parallel group, which in this Asio release reads its launch state after
// launching the last operation, when that operation may already have completed on another thread
// and freed it. Nor a gathering coroutine co_spawned onto the strand and awaited with
// use_awaitable: this Asio release's co_spawn forwards a cancellation to the strand as a posted
// call through a raw pointer to a signal kept in the awaiting coroutine's cancellation slot, and
// that signal is destroyed when the awaiting coroutine resumes; a cancellation arriving while the
// last result comes in then runs on freed memory.)

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace quorvi::async {

namespace detail {

// The results so far and the caller's wait. Touched only on the strand, except that the
// coroutines' completion handlers and the cancellation handler hold it by shared pointer.
template <class T>
class Gathering {
public:
    using Results = std::vector<std::optional<T>>;
    using Signature = void(boost::system::error_code, Results);

    Gathering(boost::asio::strand<boost::asio::any_io_executor> strand, std::size_t count)
        : strand_(std::move(strand)), results_(count), remaining_(count) {}

    // The caller's handler, until the gathering ends or the wait is cancelled.
    template <class Handler>
    void wait(Handler handler) {
        waiter_work_ = boost::asio::prefer(boost::asio::get_associated_executor(handler, strand_),
                                           boost::asio::execution::outstanding_work.tracked);
        waiter_.emplace(std::move(handler));
    }

    // On the strand: one coroutine ended, with its value or without one.
    void record(std::size_t index, std::optional<T> result) {
        results_[index] = std::move(result);
        if (--remaining_ == 0) complete({});
    }

    // On the strand: the caller stops waiting; the coroutines go on.
    void abort() { complete(boost::asio::error::operation_aborted); }

    const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }

private:
    // Hands the results to the caller on the caller's own executor, at most once.
    void complete(boost::system::error_code ec) {
        if (!waiter_) return;
        auto handler = std::move(*waiter_);
        waiter_.reset();
        auto executor = std::move(waiter_work_);
        Results results = ec ? Results{} : std::move(results_);
        boost::asio::post(executor, [handler = std::move(handler), ec, results = std::move(results)]() mutable {
            std::move(handler)(ec, std::move(results));
        });
    }

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    Results results_;
    std::size_t remaining_;
    std::optional<boost::asio::any_completion_handler<Signature>> waiter_;
    boost::asio::any_io_executor waiter_work_;
};

template <class T>
struct StartGathering {
    template <class Handler>
    void operator()(Handler handler, boost::asio::strand<boost::asio::any_io_executor> strand,
                    std::vector<boost::asio::awaitable<T>> tasks) const {
        auto gathering = std::make_shared<Gathering<T>>(strand, tasks.size());
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        gathering->wait(std::move(handler));
        // Connected before any coroutine starts, so no completion can race it. The handler only
        // queues the abort on the strand: it may be called on any thread.
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<Gathering<T>>(gathering)](boost::asio::cancellation_type type) {
                if (type == boost::asio::cancellation_type::none) return;
                if (auto g = weak.lock()) boost::asio::post(g->strand(), [g] { g->abort(); });
            });
        }
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            // The completion runs on the strand (the executor it is spawned on).
            boost::asio::co_spawn(strand, std::move(tasks[i]), [gathering, i](std::exception_ptr failed, T result) {
                gathering->record(i, failed ? std::nullopt : std::optional<T>(std::move(result)));
            });
        }
    }
};

}  // namespace detail

template <class T>
boost::asio::awaitable<std::vector<std::optional<T>>> gather_all(std::vector<boost::asio::awaitable<T>> tasks) {
    if (tasks.empty()) co_return std::vector<std::optional<T>>{};
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                   typename detail::Gathering<T>::Signature>(
        detail::StartGathering<T>{}, boost::asio::use_awaitable, std::move(strand), std::move(tasks));
}

}  // namespace quorvi::async
