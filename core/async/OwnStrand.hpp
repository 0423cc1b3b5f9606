#pragma once

// Runs one coroutine on a strand of its own, made from the caller's executor, and waits for it;
// nothing when it threw. For code whose awaitable operators (||, &&) need their operations to
// complete on one strand whatever executor its caller runs on: a parallel group in this Asio
// release registers its handler in the caller's cancellation slot only after starting its
// operations, so on a multi-threaded executor the group can end, and its caller go on to its
// next wait, before that registration lands on the slot the next wait now uses.
//
// The wait is a gather_all of one: cancelling it ends it at once with operation_aborted and the
// coroutine still runs to its end, so it must own (or share) everything it touches.

#include "core/async/GatherAll.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvi::async {

template <class T>
boost::asio::awaitable<std::optional<T>> run_on_own_strand(boost::asio::awaitable<T> task) {
    std::vector<boost::asio::awaitable<T>> one;
    one.push_back(std::move(task));
    auto results = co_await gather_all(std::move(one));
    co_return std::move(results.front());
}

}  // namespace quorvi::async
