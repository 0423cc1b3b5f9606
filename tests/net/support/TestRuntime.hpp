#pragma once

// An async runtime for tests: one io_context run by one thread, optionally inside a network
// namespace, so that every socket the runtime's tasks create belongs to that namespace.

#include "tests/net/support/NetTopology.hpp"

#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvi::nettest {

class TestRuntime {
public:
    // `ns` empty: the thread stays in the test's own namespace.
    explicit TestRuntime(std::string ns = {});
    ~TestRuntime();
    TestRuntime(const TestRuntime&) = delete;
    TestRuntime& operator=(const TestRuntime&) = delete;

    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs the task on the runtime and waits for its result; an exception it throws is rethrown.
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        if constexpr (std::is_void_v<T>) {
            boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
        } else {
            std::optional<T> result;
            boost::asio::co_spawn(io_, store(std::move(task), result), boost::asio::use_future).get();
            return *std::move(result);
        }
    }

    // Starts the task without waiting for it. On destruction the runtime first lets its work run
    // out (released endpoints and connections close and end on their own, and so do the tasks
    // waiting on them); only work still there after 10 s is stopped.
    void spawn(boost::asio::awaitable<void> task);

private:
    template <typename T>
    static boost::asio::awaitable<void> store(boost::asio::awaitable<T> task, std::optional<T>& out) {
        out.emplace(co_await std::move(task));
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::promise<void> finished_;
    std::thread thread_;
};

}  // namespace quorvi::nettest
