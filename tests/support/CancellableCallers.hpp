#pragma once

// Coroutines on a multi-threaded pool without a strand, each awaiting the same call many times
// with its waits registered in a cancellation slot of its own (a slot that is never emitted):
// the way a caller whose next wait shares the slot with the call's own operations would run.
// After each call a caller waits on a short timer, so that a late registration by the call would
// land on that wait.

#include "tests/support/WaitDeadline.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvi::testsupport {

// Runs `callers` coroutines on a pool of four threads, each awaiting `call()` (an awaitable of
// bool) `rounds` times; returns how many calls gave true. Each caller is waited for at most a
// minute, and the test fails naming `what` when one is not done by then.
template <class Call>
int count_true_calls_on_a_pool(int callers, int rounds, Call call, std::string_view what) {
    namespace asio = boost::asio;
    asio::thread_pool pool(4);
    std::atomic<int> passed{0};
    std::vector<asio::cancellation_signal> never_emitted(callers);
    std::vector<std::future<void>> running;
    for (int c = 0; c < callers; ++c) {
        running.push_back(asio::co_spawn(
            pool,
            [&passed, &call, rounds, c]() -> asio::awaitable<void> {
                for (int i = 0; i < rounds; ++i) {
                    if (co_await call()) passed.fetch_add(1);
                    asio::steady_timer pause(co_await asio::this_coro::executor,
                                             std::chrono::microseconds((c + i) % 3 * 100));
                    co_await pause.async_wait(asio::use_awaitable);
                }
            },
            asio::bind_cancellation_slot(never_emitted[c].slot(), asio::use_future)));
    }
    for (auto& caller : running) {
        wait_within(caller, what, std::chrono::seconds(60));
        caller.get();
    }
    pool.join();
    return passed.load();
}

}  // namespace quorvi::testsupport
