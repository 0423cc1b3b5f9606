/*
 * Runs one coroutine on three threads, the caller's among them, and hands its result or exception
 * to the caller.
 */
#include "tools/quorvi-cli/CommandRuntime.hpp"

#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvi::cli {

namespace asio = boost::asio;

int run_command(std::function<asio::awaitable<int>(asio::any_io_executor)> task) {
    asio::io_context io;
    // Keeps run from returning when nothing is queued, so only the stop above a finished task ends
    // the threads.
    auto work = asio::make_work_guard(io);
    int status = 1;
    std::exception_ptr failure;
    asio::co_spawn(io, task(io.get_executor()), [&](std::exception_ptr e, int result) {
        failure = e;
        status = result;
        io.stop();
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : threads) t.join();
    // Thrown only after the joins, since destroying a joinable thread ends the process.
    if (failure) std::rethrow_exception(failure);
    return status;
}

}  // namespace quorvi::cli
