// await_on and call_on: the value and the exception come back to the caller on its own executor,
// the caller's cancellation reaches the coroutine, and a cancellation that arrives while the
// coroutine ends (the caller racing it against a timer of about the same length, many rounds on
// a multi-threaded pool) leaves nothing behind on freed memory: the sanitizer builds see it.

#include "core/async/AwaitOn.hpp"

#include "tests/support/WaitDeadline.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace quorvi::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

using Strand = asio::strand<asio::thread_pool::executor_type>;

template <class T>
T result_of(std::future<T> done) {
    testsupport::wait_within(done, "the caller", 60s);
    return done.get();
}

TEST(AwaitOnTest, ValueAndExceptionComeBackOnTheCallersStrand) {
    asio::thread_pool pool(4);
    const Strand caller = asio::make_strand(pool);
    const Strand other = asio::make_strand(pool);
    auto run = [](Strand caller, Strand other) -> asio::awaitable<int> {
        auto on_other = [](Strand other) -> asio::awaitable<int> {
            co_return other.running_in_this_thread() ? 7 : -1;
        };
        auto value = await_on(other, on_other(other));
        const int got = co_await std::move(value);
        EXPECT_TRUE(caller.running_in_this_thread());
        auto throwing = [](Strand other) -> asio::awaitable<int> {
            if (other.running_in_this_thread()) throw std::runtime_error("step failed");
            co_return 0;
        };
        auto failing = await_on(other, throwing(other));
        EXPECT_THROW((void)co_await std::move(failing), std::runtime_error);
        EXPECT_TRUE(caller.running_in_this_thread());
        auto step = call_on(other, [other] { return other.running_in_this_thread() ? 5 : -1; });
        co_return got + co_await std::move(step);
    };
    EXPECT_EQ(result_of(asio::co_spawn(caller, run(caller, other), asio::use_future)), 12);
    pool.join();
}

TEST(AwaitOnTest, TheCallersCancellationReachesTheCoroutine) {
    asio::thread_pool pool(4);
    const Strand caller = asio::make_strand(pool);
    const Strand other = asio::make_strand(pool);
    auto run = [](Strand other) -> asio::awaitable<bool> {
        // Waits an hour unless cancelled; says whether it was.
        auto long_wait = []() -> asio::awaitable<bool> {
            asio::steady_timer hour(co_await asio::this_coro::executor, 1h);
            boost::system::error_code ec;
            co_await hour.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_return ec == asio::error::operation_aborted;
        };
        asio::steady_timer soon(co_await asio::this_coro::executor, 10ms);
        auto raced = co_await (await_on(other, long_wait()) || soon.async_wait(asio::use_awaitable));
        co_return raced.index() == 1;
    };
    EXPECT_TRUE(result_of(asio::co_spawn(caller, run(other), asio::use_future)));
    pool.join();
}

TEST(AwaitOnTest, CancellationWhileTheCoroutineEndsRunsOnNothingFreed) {
    asio::thread_pool pool(4);
    std::atomic<int> rounds_done{0};
    auto caller_task = [](Strand other, int seed, std::atomic<int>& done) -> asio::awaitable<void> {
        for (int round = 0; round < 400; ++round) {
            const auto delay = std::chrono::microseconds((seed + round) % 4 * 20);
            asio::steady_timer timer(co_await asio::this_coro::executor, delay);
            auto quick = call_on(other, [round] { return round; });
            (void)co_await (std::move(quick) || timer.async_wait(asio::use_awaitable));
            // The next wait reuses the cancellation slot a late forwarding would find.
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::microseconds(round % 3 * 30));
            co_await pause.async_wait(asio::use_awaitable);
            done.fetch_add(1);
        }
    };
    std::vector<std::future<void>> callers;
    for (int c = 0; c < 8; ++c) {
        callers.push_back(
            asio::co_spawn(asio::make_strand(pool), caller_task(asio::make_strand(pool), c, rounds_done), asio::use_future));
    }
    for (auto& caller : callers) result_of(std::move(caller));
    EXPECT_EQ(rounds_done.load(), 8 * 400);
    pool.join();
}

}  // namespace
}  // namespace quorvi::async
