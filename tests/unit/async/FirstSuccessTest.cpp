// race_first_success: failures in the order they finished, the first success, the others
// cancelled and their late outcomes dropped; a cancelled wait cancelling everything; and many
// races side by side on a multi-threaded pool for the sanitizer builds.

#include "core/async/FirstSuccess.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvi::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An outcome that counts how many of its kind are still alive: a race must let go of every late
// one (as it must close a late connection).
struct RaceValue {
    RaceValue() = default;
    RaceValue(std::string n, bool ok, std::shared_ptr<std::atomic<int>> live) : name(std::move(n)), success(ok), alive(std::move(live)) {
        alive->fetch_add(1);
    }
    RaceValue(RaceValue&& o) noexcept : name(std::move(o.name)), success(o.success), alive(std::move(o.alive)) {}
    RaceValue& operator=(RaceValue&& o) noexcept {
        release();
        name = std::move(o.name);
        success = o.success;
        alive = std::move(o.alive);
        return *this;
    }
    ~RaceValue() { release(); }
    void release() {
        if (alive) alive->fetch_sub(1);
        alive.reset();
    }

    std::string name;
    bool success = false;
    std::shared_ptr<std::atomic<int>> alive;
};

struct RaceStep {
    std::string name;
    // After the race's start, the same instant for every step, so that a machine slow to start
    // the steps one after another does not reorder them; hours: never ends unless cancelled.
    std::chrono::milliseconds after;
    bool success;
    bool throws = false;
    bool deaf = false;  // ignores cancellation, as a connect already under way may
};

asio::awaitable<RaceValue> run_race_step(RaceStep step, std::shared_ptr<std::atomic<int>> alive,
                                  std::shared_ptr<std::atomic<int>> cancelled,
                                  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now()) {
    asio::steady_timer timer(co_await asio::this_coro::executor, start + step.after);
    try {
        if (step.deaf) {
            co_await timer.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
        } else {
            co_await timer.async_wait(asio::use_awaitable);
        }
    } catch (const boost::system::system_error&) {
        cancelled->fetch_add(1);
        throw;
    }
    if (step.throws) throw std::runtime_error("step failed");
    co_return RaceValue(step.name, step.success, alive);
}

struct RaceSeen {
    std::vector<std::string> failures;
    std::string winner;  // "" when none
    int alive_after = 0;
    int cancelled = 0;
};

RaceSeen run_race(const std::vector<RaceStep>& steps) {
    asio::io_context io;
    auto alive = std::make_shared<std::atomic<int>>(0);
    auto cancelled = std::make_shared<std::atomic<int>>(0);
    RaceSeen seen;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            std::vector<asio::awaitable<RaceValue>> tasks;
            const auto start = std::chrono::steady_clock::now();
            for (const auto& s : steps) tasks.push_back(run_race_step(s, alive, cancelled, start));
            auto outcome = co_await race_first_success<RaceValue>(std::move(tasks), [](const RaceValue& o) { return o.success; });
            for (const auto& f : outcome.failures) seen.failures.push_back(f.name);
            if (outcome.winner) seen.winner = outcome.winner->name;
            // Only the outcomes handed back are alive: late ones were dropped in the race.
            seen.alive_after = alive->load() - static_cast<int>(outcome.failures.size()) - (outcome.winner ? 1 : 0);
        },
        asio::detached);
    io.run();
    seen.cancelled = cancelled->load();
    return seen;
}

TEST(FirstSuccessTest, TakesTheFirstSuccessAndCancelsTheRest) {
    const auto hour = std::chrono::milliseconds(std::chrono::hours(1));
    struct Case {
        const char* name;
        std::vector<RaceStep> steps;
        std::vector<std::string> failures;
        std::string winner;
        int cancelled;
    };
    const std::vector<Case> cases = {
        {"failures before the winner, in finish order",
         {{"p2p", 30ms, true}, {"lan", 0ms, false}, {"public", 10ms, false}, {"slow", hour, true}},
         {"lan", "public"}, "p2p", 1},
        {"no success: every failure, no winner",
         {{"a", 20ms, false}, {"b", 0ms, false}, {"c", 10ms, false}},
         {"b", "c", "a"}, "", 0},
        {"a thrown task counts as neither",
         {{"boom", 0ms, true, true}, {"ok", 10ms, true}},
         {}, "ok", 0},
        {"a success after the winner is dropped",
         {{"first", 0ms, true}, {"second", 10ms, true, false, true}, {"never", hour, false}},
         {}, "first", 1},
        {"nothing to race", {}, {}, "", 0},
    };
    for (const auto& c : cases) {
        const auto seen = run_race(c.steps);
        EXPECT_EQ(seen.failures, c.failures) << c.name;
        EXPECT_EQ(seen.winner, c.winner) << c.name;
        EXPECT_EQ(seen.alive_after, 0) << c.name;
        EXPECT_EQ(seen.cancelled, c.cancelled) << c.name;
    }
}

// The awaiting coroutine cancelled: the wait ends with operation_aborted and every task is
// cancelled (tasks that would run for an hour end now).
TEST(FirstSuccessTest, CancelledWaitCancelsEveryTask) {
    asio::io_context io;
    auto alive = std::make_shared<std::atomic<int>>(0);
    auto cancelled = std::make_shared<std::atomic<int>>(0);
    asio::cancellation_signal stop;
    bool aborted = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            std::vector<asio::awaitable<RaceValue>> tasks;
            for (int i = 0; i < 3; ++i) tasks.push_back(run_race_step({"t", std::chrono::hours(1), true}, alive, cancelled));
            try {
                co_await race_first_success<RaceValue>(std::move(tasks), [](const RaceValue& o) { return o.success; });
            } catch (const boost::system::system_error& e) {
                aborted = e.code() == asio::error::operation_aborted;
            }
        },
        asio::bind_cancellation_slot(stop.slot(), asio::detached));
    asio::steady_timer later(io, 5ms);
    later.async_wait([&](boost::system::error_code) { stop.emit(asio::cancellation_type::terminal); });
    io.run();
    EXPECT_TRUE(aborted);
    EXPECT_EQ(cancelled->load(), 3);
    EXPECT_EQ(alive->load(), 0);
}

// Many races at once on four threads, some of them cancelled while their tasks finish: every
// race ends, and no outcome is left alive.
TEST(FirstSuccessTest, ManyRacesOnAPool) {
    constexpr int kRaces = 200;
    asio::thread_pool pool(4);
    auto alive = std::make_shared<std::atomic<int>>(0);
    auto cancelled = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> ended{0};
    std::promise<void> all_ended;
    // Each race on a strand of its own, where its cancellation is emitted too.
    std::vector<std::unique_ptr<asio::cancellation_signal>> stops;
    std::vector<asio::strand<asio::thread_pool::executor_type>> strands;
    for (int r = 0; r < kRaces; ++r) {
        stops.push_back(std::make_unique<asio::cancellation_signal>());
        strands.push_back(asio::make_strand(pool));
    }
    for (int r = 0; r < kRaces; ++r) {
        asio::co_spawn(
            strands[r],
            [r, alive, cancelled]() -> asio::awaitable<void> {
                std::vector<asio::awaitable<RaceValue>> tasks;
                for (int i = 0; i < 4; ++i) {
                    tasks.push_back(run_race_step({"t", std::chrono::milliseconds((r + i) % 3), (r + i) % 4 == 0}, alive,
                                             cancelled));
                }
                auto outcome =
                    co_await race_first_success<RaceValue>(std::move(tasks), [](const RaceValue& o) { return o.success; });
                EXPECT_LE(outcome.failures.size(), 4u);
            },
            asio::bind_cancellation_slot(stops[r]->slot(), [&](std::exception_ptr) {
                if (ended.fetch_add(1) + 1 == kRaces) all_ended.set_value();
            }));
        if (r % 5 == 0) {
            asio::post(strands[r], [&stops, r] { stops[r]->emit(asio::cancellation_type::terminal); });
        }
    }
    ASSERT_EQ(all_ended.get_future().wait_for(60s), std::future_status::ready) << "waiting for every race to end";
    pool.join();
    EXPECT_EQ(alive->load(), 0);
}

}  // namespace
}  // namespace quorvi::async
