#pragma once

// An async runtime for tests: one io_context run by one thread, optionally inside a network
// namespace, so that every socket the runtime's tasks create belongs to that namespace.

#include "tests/net/support/NetTopology.hpp"
#include "tests/support/WaitDeadline.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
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

    // Runs the task on the runtime and waits for its result, at most `limit`; an exception it
    // throws is rethrown. A task still running when the time is up is cancelled, and the wait
    // fails naming `what`: with testsupport::WaitTimedOut once the task has ended, by ending the
    // test program when it has not within kCancelGrace.
    template <typename T>
    T run(boost::asio::awaitable<T> task, std::chrono::milliseconds limit, std::string_view what,
          std::source_location where = std::source_location::current()) {
        auto state = std::make_shared<RunState<T>>();
        auto done = boost::asio::co_spawn(io_, store(std::move(task), state),
                                          boost::asio::bind_cancellation_slot(state->cancel.slot(),
                                                                              boost::asio::use_future));
        if (done.wait_for(limit) != std::future_status::ready) {
            boost::asio::post(io_, [state] { state->cancel.emit(boost::asio::cancellation_type::terminal); });
            if (done.wait_for(kCancelGrace) != std::future_status::ready) {
                testsupport::abort_timed_out(what, limit, where);
            }
            testsupport::wait_timed_out(what, limit, where);
        }
        done.get();
        if constexpr (!std::is_void_v<T>) return *std::move(state->result);
    }

    // The same for a task that has no time limit of its own: a test waits for it until
    // testsupport::kHangLimit.
    template <typename T>
    T run(boost::asio::awaitable<T> task, std::source_location where = std::source_location::current()) {
        return run(std::move(task), testsupport::kHangLimit, "the task given to TestRuntime::run", where);
    }

    // Starts the task without waiting for it. On destruction the runtime first lets its work run
    // out (released endpoints and connections close and end on their own, and so do the tasks
    // waiting on them); only work still there after 10 s is stopped.
    void spawn(boost::asio::awaitable<void> task);

private:
    // How long a task cancelled after its time ran out gets to end before the wait fails.
    static constexpr std::chrono::seconds kCancelGrace{5};

    // Shared with the task, which may outlive a wait that ran out of time.
    template <typename T>
    struct RunState {
        boost::asio::cancellation_signal cancel;
        std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> result;
    };

    template <typename T>
    static boost::asio::awaitable<void> store(boost::asio::awaitable<T> task, std::shared_ptr<RunState<T>> state) {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->result.emplace(co_await std::move(task));
        }
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::promise<void> finished_;
    std::thread thread_;
};

}  // namespace quorvi::nettest
