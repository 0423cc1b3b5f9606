#pragma once

// An io_context run by a thread of its own, for the benchmark programs (each side of a loopback
// connection on its own thread and core, as two processes would be).

#include <optional>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvi::bench {

class IoThread {
public:
    IoThread() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    ~IoThread() {
        work_.reset();
        io_.stop();
        thread_.join();
    }
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    boost::asio::io_context& io() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs the task on this thread and waits for its result.
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        std::optional<T> out;
        boost::asio::co_spawn(io_, store(std::move(task), out), boost::asio::use_future).get();
        return *std::move(out);
    }

private:
    template <typename T>
    static boost::asio::awaitable<void> store(boost::asio::awaitable<T> task, std::optional<T>& out) {
        out.emplace(co_await std::move(task));
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace quorvi::bench
