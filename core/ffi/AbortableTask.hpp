#pragma once

// Starting a task that an AbortHandle can stop.

#include "core/ffi/AbortHandle.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace quorvi::ffi {

// Shared by the task and its handles: the task's strand, the signal bound to its cancellation
// slot, and whether it has finished. Only touched on the strand.
struct AbortState {
    explicit AbortState(boost::asio::strand<boost::asio::io_context::executor_type> s) : strand(std::move(s)) {}

    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    boost::asio::cancellation_signal signal;
    bool finished = false;
};

// Starts `task` detached on a strand of its own on `io`. The handle aborts it; dropping the
// handle leaves the task running. An exception that escapes the task ends it silently.
AbortHandle spawn_abortable(boost::asio::io_context& io, boost::asio::awaitable<void> task);

}  // namespace quorvi::ffi
