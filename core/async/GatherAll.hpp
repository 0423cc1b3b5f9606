#pragma once

// Runs several coroutines at once and waits for all of them: each result in the order of the
// input, nothing for one that threw. The coroutines, their completions and the wait share one
// strand of the caller's executor. (Used in place of a ranged parallel group, which in this Asio
// release reads its launch state after launching the last operation; that operation may already
// have completed on another thread of a multi-threaded pool and freed the state.)

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::async {

namespace detail {

template <class T>
boost::asio::awaitable<std::vector<std::optional<T>>> gather_on(
    boost::asio::strand<boost::asio::any_io_executor> strand, std::vector<boost::asio::awaitable<T>> tasks) {
    struct Gathered {
        Gathered(const boost::asio::strand<boost::asio::any_io_executor>& s, std::size_t n)
            : results(n), remaining(n), done(s, boost::asio::steady_timer::time_point::max()) {}
        std::vector<std::optional<T>> results;
        std::size_t remaining;
        boost::asio::steady_timer done;
    };
    auto gathered = std::make_shared<Gathered>(strand, tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        boost::asio::co_spawn(strand, std::move(tasks[i]), [gathered, i](std::exception_ptr failed, T result) {
            if (!failed) gathered->results[i] = std::move(result);
            if (--gathered->remaining == 0) gathered->done.cancel();
        });
    }
    while (gathered->remaining > 0) {
        co_await gathered->done.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    co_return std::move(gathered->results);
}

}  // namespace detail

template <class T>
boost::asio::awaitable<std::vector<std::optional<T>>> gather_all(std::vector<boost::asio::awaitable<T>> tasks) {
    const auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    co_return co_await boost::asio::co_spawn(strand, detail::gather_on<T>(strand, std::move(tasks)),
                                             boost::asio::use_awaitable);
}

}  // namespace quorvi::async
