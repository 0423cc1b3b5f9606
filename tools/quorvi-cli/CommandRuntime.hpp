#pragma once

// The async runtime of a long-running command: an io_context run by a few threads, and the
// process's Ctrl-C (SIGINT) and SIGTERM as an awaitable event.

#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorvi::cli {

// Runs the command's task and returns its exit status once it is done; work the task left
// behind is stopped then, so the task awaits whatever must finish first (closes being sent).
int run_command(std::function<boost::asio::awaitable<int>(boost::asio::any_io_executor)> task);

}  // namespace quorvi::cli
