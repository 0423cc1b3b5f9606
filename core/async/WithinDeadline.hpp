#pragma once

// One operation under a deadline: its result, or nothing when the deadline came first (the
// operation is then cancelled and waited for, so whatever it made is dropped before the caller
// goes on). The calling coroutine must run on a strand: the awaitable operators run both
// branches as tasks of its executor.

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::async {

template <class T>
boost::asio::awaitable<std::optional<T>> within_deadline(boost::asio::awaitable<T> operation,
                                                         std::chrono::steady_clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, limit);
    // Named rather than a temporary of the co_await's expression (GCC 12 may destroy such
    // temporaries twice).
    auto waiting = deadline.async_wait(boost::asio::use_awaitable);
    auto raced = co_await (std::move(operation) || std::move(waiting));
    if (raced.index() == 0) co_return std::optional<T>(std::get<0>(std::move(raced)));
    co_return std::nullopt;
}

}  // namespace quorvi::async
