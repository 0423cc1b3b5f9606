// gather_all on a multi-threaded pool: results in input order whichever thread finished a task,
// and a gathering wait cancelled while its tasks finish. Many rounds each, so that the
// sanitizer builds see the interleavings of completions, cancellations and the gathering strand.

#include "core/async/GatherAll.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quorvi::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How one task of a round ends.
enum class Ending { Immediately, AfterATimer, AfterAPost, Throwing };

Ending ending_of(int round, int task) { return static_cast<Ending>((round * 7 + task * 3) % 4); }

// Returns `value` the way `ending` says; a timer of 0 to 240 µs.
asio::awaitable<int> task(Ending ending, int value, std::atomic<int>& finished) {
    struct Count {
        std::atomic<int>& finished;
        ~Count() { finished.fetch_add(1); }
    } count{finished};
    const auto executor = co_await asio::this_coro::executor;
    switch (ending) {
        case Ending::Immediately: break;
        case Ending::AfterATimer: {
            asio::steady_timer timer(executor, std::chrono::microseconds(value % 5 * 60));
            co_await timer.async_wait(asio::use_awaitable);
            break;
        }
        case Ending::AfterAPost: co_await asio::post(executor, asio::use_awaitable); break;
        case Ending::Throwing: throw std::runtime_error("task failed");
    }
    co_return value;
}

std::vector<asio::awaitable<int>> round_tasks(int round, int count, std::atomic<int>& finished) {
    std::vector<asio::awaitable<int>> tasks;
    for (int i = 0; i < count; ++i) tasks.push_back(task(ending_of(round, i), round * 1000 + i, finished));
    return tasks;
}

// Where a round's own coroutine runs: on the pool itself, as a command's runtime spawns its task,
// or on a strand of its own, which a round that races two operations needs (the awaitable
// operators are not safe on a multi-threaded executor otherwise).
enum class RoundsOn { Pool, Strands };

// Runs `rounds` gatherings side by side on a pool of four threads and waits for them, at most a
// minute; then for the pool to run out (what the rounds left behind are short timers).
template <typename Round>
void run_rounds(int rounds, RoundsOn on, Round round) {
    asio::thread_pool pool(4);
    std::atomic<int> ended{0};
    std::promise<void> all_ended;
    const auto end_one = [&](std::exception_ptr) {
        if (ended.fetch_add(1) + 1 == rounds) all_ended.set_value();
    };
    for (int r = 0; r < rounds; ++r) {
        if (on == RoundsOn::Pool) {
            asio::co_spawn(pool, round(r), end_one);
        } else {
            asio::co_spawn(asio::make_strand(pool), round(r), end_one);
        }
    }
    if (all_ended.get_future().wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << ended.load() << " of " << rounds << " rounds ended within a minute";
        pool.stop();
    }
    pool.join();
}

TEST(GatherAllTest, ResultsComeInInputOrderWhicheverThreadFinishedThem) {
    constexpr int kRounds = 400;
    constexpr int kTasks = 12;
    std::atomic<int> finished{0};
    std::atomic<int> checked{0};
    std::atomic<int> wrong{0};
    run_rounds(kRounds, RoundsOn::Pool, [&](int r) -> asio::awaitable<void> {
        const auto results = co_await gather_all(round_tasks(r, kTasks, finished));
        bool right = results.size() == kTasks;
        for (int i = 0; right && i < kTasks; ++i) {
            const bool threw = ending_of(r, i) == Ending::Throwing;
            right = threw ? !results[i].has_value() : results[i] == r * 1000 + i;
        }
        if (!right) wrong.fetch_add(1);
        checked.fetch_add(1);
    });
    EXPECT_EQ(checked.load(), kRounds);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(finished.load(), kRounds * kTasks);
}

TEST(GatherAllTest, NoTasksGiveNoResults) {
    std::atomic<int> empty{0};
    run_rounds(1, RoundsOn::Pool, [&](int) -> asio::awaitable<void> {
        if ((co_await gather_all(std::vector<asio::awaitable<int>>{})).empty()) empty.fetch_add(1);
    });
    EXPECT_EQ(empty.load(), 1);
}

// The gathering wait raced against a timer that expires while the tasks finish: the round ends
// either way, and every task still runs to its end.
TEST(GatherAllTest, ACancelledWaitLetsEveryTaskEnd) {
    using namespace asio::experimental::awaitable_operators;
    constexpr int kRounds = 600;
    constexpr int kTasks = 8;
    std::atomic<int> finished{0};
    std::atomic<int> gathered{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> failed{0};
    run_rounds(kRounds, RoundsOn::Strands, [&](int r) -> asio::awaitable<void> {
        asio::steady_timer deadline(co_await asio::this_coro::executor, std::chrono::microseconds(r % 9 * 30));
        try {
            const auto won = co_await (gather_all(round_tasks(r, kTasks, finished)) ||
                                       deadline.async_wait(asio::use_awaitable));
            (won.index() == 0 ? gathered : cancelled).fetch_add(1);
        } catch (const boost::system::system_error& e) {
            (e.code() == asio::error::operation_aborted ? cancelled : failed).fetch_add(1);
        }
    });
    EXPECT_EQ(gathered.load() + cancelled.load(), kRounds);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(finished.load(), kRounds * kTasks);
}

// Tasks that gather tasks of their own, as a burst of probes each racing its answer.
TEST(GatherAllTest, NestedGatheringsEachKeepTheirOrder) {
    constexpr int kRounds = 200;
    constexpr int kOuter = 4;
    constexpr int kInner = 4;
    std::atomic<int> finished{0};
    std::atomic<int> wrong{0};
    run_rounds(kRounds, RoundsOn::Pool, [&](int r) -> asio::awaitable<void> {
        std::vector<asio::awaitable<int>> outer;
        for (int o = 0; o < kOuter; ++o) {
            outer.push_back([](int inner_round, std::atomic<int>& finished) -> asio::awaitable<int> {
                int sum = 0;
                for (const auto& v : co_await gather_all(round_tasks(inner_round, kInner, finished)))
                    sum += v.value_or(0);
                co_return sum;
            }(r * kOuter + o, finished));
        }
        const auto sums = co_await gather_all(std::move(outer));
        for (int o = 0; o < kOuter; ++o) {
            const int inner_round = r * kOuter + o;
            int expected = 0;
            for (int i = 0; i < kInner; ++i)
                if (ending_of(inner_round, i) != Ending::Throwing) expected += inner_round * 1000 + i;
            if (sums[o] != expected) wrong.fetch_add(1);
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(finished.load(), kRounds * kOuter * kInner);
}

}  // namespace
}  // namespace quorvi::async
