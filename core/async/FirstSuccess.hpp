#pragma once

// Runs several coroutines at once and takes the first that succeeds: the failures that came
// before it in the order they finished, and the winner. As soon as one succeeds, every other
// coroutine is cancelled (terminal cancellation) and the wait goes on until all have ended; what
// they give after the winner is dropped (a late connection closes, a late lease is let go), so
// nothing of the race outlives it. The coroutines and the gathering share one strand of the
// caller's executor; the caller resumes on its own executor. A coroutine that throws (one
// cancelled while it waited, say) counts as neither.
//
// Cancelling the wait (terminal cancellation of the awaiting coroutine) cancels every
// coroutine and ends the wait at once with operation_aborted; their outcomes are dropped as they
// come in. Written beside gather_all and for the same reasons (see GatherAll.hpp): no ranged
// parallel group, no co_spawn awaited with use_awaitable.

#include <cstddef>
#include <exception>
#include <functional>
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
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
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

template <class T>
struct RaceOutcome {
    std::vector<T> failures;  // in the order they finished, all before the winner
    std::optional<T> winner;
};

namespace detail {

// The race's state. Touched only on the strand, except that the completion handlers of the
// coroutines and the cancellation handler hold it by shared pointer.
template <class T>
class Race {
public:
    using Signature = void(boost::system::error_code, RaceOutcome<T>);

    Race(boost::asio::strand<boost::asio::any_io_executor> strand, std::size_t count,
         std::function<bool(const T&)> succeeded)
        : strand_(std::move(strand)), succeeded_(std::move(succeeded)), remaining_(count), finished_(count, false) {
        signals_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) signals_.push_back(std::make_unique<boost::asio::cancellation_signal>());
    }

    template <class Handler>
    void wait(Handler handler) {
        waiter_work_ = boost::asio::prefer(boost::asio::get_associated_executor(handler, strand_),
                                           boost::asio::execution::outstanding_work.tracked);
        waiter_.emplace(std::move(handler));
    }

    boost::asio::cancellation_slot slot(std::size_t index) { return signals_[index]->slot(); }

    // On the strand: coroutine `index` ended, with its outcome or without one.
    void record(std::size_t index, std::optional<T> outcome) {
        finished_[index] = true;
        --remaining_;
        if (outcome && waiter_ && !outcome_.winner) {
            if (succeeded_(*outcome)) {
                outcome_.winner = std::move(outcome);
                cancel_running();
            } else {
                outcome_.failures.push_back(std::move(*outcome));
            }
        }
        if (remaining_ == 0) complete({});
    }

    // On the strand: the caller stops waiting; everything still running is cancelled.
    void abort() {
        aborted_ = true;
        cancel_running();
        outcome_ = {};
        complete(boost::asio::error::operation_aborted);
    }

    const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }
    bool aborted() const { return aborted_; }

private:
    void cancel_running() {
        for (std::size_t i = 0; i < signals_.size(); ++i) {
            if (!finished_[i]) signals_[i]->emit(boost::asio::cancellation_type::terminal);
        }
    }

    // Hands the outcome to the caller on the caller's own executor, at most once.
    void complete(boost::system::error_code ec) {
        if (!waiter_) return;
        auto handler = std::move(*waiter_);
        waiter_.reset();
        auto executor = std::move(waiter_work_);
        RaceOutcome<T> outcome = ec ? RaceOutcome<T>{} : std::move(outcome_);
        outcome_ = {};
        boost::asio::post(executor, [handler = std::move(handler), ec, outcome = std::move(outcome)]() mutable {
            std::move(handler)(ec, std::move(outcome));
        });
    }

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::function<bool(const T&)> succeeded_;
    std::size_t remaining_;
    std::vector<bool> finished_;
    std::vector<std::unique_ptr<boost::asio::cancellation_signal>> signals_;
    RaceOutcome<T> outcome_;
    bool aborted_ = false;
    std::optional<boost::asio::any_completion_handler<Signature>> waiter_;
    boost::asio::any_io_executor waiter_work_;
};

template <class T>
struct StartRace {
    template <class Handler>
    void operator()(Handler handler, boost::asio::strand<boost::asio::any_io_executor> strand,
                    std::vector<boost::asio::awaitable<T>> tasks, std::function<bool(const T&)> succeeded) const {
        auto race = std::make_shared<Race<T>>(strand, tasks.size(), std::move(succeeded));
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        race->wait(std::move(handler));
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<Race<T>>(race)](boost::asio::cancellation_type type) {
                if (type == boost::asio::cancellation_type::none) return;
                if (auto r = weak.lock()) boost::asio::post(r->strand(), [r] { r->abort(); });
            });
        }
        // Started from the strand, so that no coroutine can finish (and cancel the others)
        // before all are spawned with their signals.
        boost::asio::post(strand, [race, tasks = std::move(tasks)]() mutable {
            if (race->aborted()) return;  // cancelled before anything started: nothing runs
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                boost::asio::co_spawn(race->strand(), std::move(tasks[i]),
                                      boost::asio::bind_cancellation_slot(
                                          race->slot(i), [race, i](std::exception_ptr failed, T outcome) {
                                              race->record(i, failed ? std::nullopt
                                                                     : std::optional<T>(std::move(outcome)));
                                          }));
            }
        });
    }
};

}  // namespace detail

// `succeeded` tells a winning outcome from a failure; it runs on the strand.
template <class T>
boost::asio::awaitable<RaceOutcome<T>> race_first_success(std::vector<boost::asio::awaitable<T>> tasks,
                                                          std::function<bool(const T&)> succeeded) {
    if (tasks.empty()) co_return RaceOutcome<T>{};
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                   typename detail::Race<T>::Signature>(
        detail::StartRace<T>{}, boost::asio::use_awaitable, std::move(strand), std::move(tasks), std::move(succeeded));
}

}  // namespace quorvi::async
