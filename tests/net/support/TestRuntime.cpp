#include "tests/net/support/TestRuntime.hpp"

#include <boost/asio/detached.hpp>

#include <chrono>
#include <cstdio>

namespace quorvi::nettest {

TestRuntime::TestRuntime(std::string ns) : work_(io_.get_executor()) {
    std::promise<void> entered;
    auto ready = entered.get_future();
    thread_ = std::thread([this, ns = std::move(ns), entered = std::move(entered)]() mutable {
        std::optional<NetnsScope> scope;
        try {
            if (!ns.empty()) scope.emplace(ns);
            entered.set_value();
        } catch (...) {
            entered.set_exception(std::current_exception());
            return;
        }
        io_.run();
        finished_.set_value();
    });
    try {
        ready.get();
    } catch (...) {
        thread_.join();
        throw;
    }
}

TestRuntime::~TestRuntime() {
    work_.reset();
    // Stopping at once would destroy the engine's pending work with its references still held,
    // so connections and endpoints released by the test could never finish closing.
    if (finished_.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "TestRuntime: work still pending 10 s after the test; stopping it\n");
        io_.stop();
    }
    if (thread_.joinable()) thread_.join();
}

void TestRuntime::spawn(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(io_, std::move(task), boost::asio::detached);
}

}  // namespace quorvi::nettest
