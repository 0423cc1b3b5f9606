#include "tests/net/support/TestRuntime.hpp"

#include <boost/asio/detached.hpp>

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
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

void TestRuntime::spawn(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(io_, std::move(task), boost::asio::detached);
}

}  // namespace quorvi::nettest
