// The async mutex: one permit, FIFO hand-over, and cancellation that neither holds nor loses it.

#include "core/async/AsyncMutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

namespace quorvi::async {
namespace {

namespace asio = boost::asio;
using Guard = AsyncMutex::Guard;

// How a spawned waiter ended.
enum class Outcome { Pending, Locked, Aborted, Failed };

// Waits for the permit, records that it holds it, yields once while holding it, and releases it.
asio::awaitable<void> lock_and_record(AsyncMutex& mutex, int id, std::vector<int>& order, Outcome& outcome) {
    // Let partial and total cancellation reach the wait too, not only terminal.
    co_await asio::this_coro::reset_cancellation_state(asio::enable_total_cancellation());
    // The catch below covers the post as well as the wait, so a system_error thrown after the
    // grant would replace Locked with the outcome of that error.
    try {
        Guard guard = co_await mutex.lock();
        // Recorded while the permit is held, so the ids stand in the order of the grants, not of
        // the requests.
        order.push_back(id);
        outcome = Outcome::Locked;
        // Suspends with the permit still held, which gives the other coroutines a chance to run
        // against a holder. The guard dies at the end of the try block, on return or throw, and
        // only then can the permit pass on.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        // A waiter aborted before its grant never reaches the push_back, so its id is missing from
        // the order.
        outcome = e.code() == asio::error::operation_aborted ? Outcome::Aborted : Outcome::Failed;
    }
}

// Follows the permit from one guard to another and then to nobody. try_lock and unlock need no
// executor, so no io_context runs here.
TEST(AsyncMutexTest, TryLockSeesTheHolder) {
    AsyncMutex mutex;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->owns_lock());
    EXPECT_FALSE(mutex.try_lock());
    // Only the guard inside the result is moved from; the result still holds that guard, so the
    // next line may look through it.
    Guard moved = std::move(*first);
    EXPECT_FALSE(first->owns_lock());
    EXPECT_FALSE(mutex.try_lock()) << "moving a guard keeps the permit";
    moved.unlock();
    EXPECT_FALSE(moved.owns_lock());
    auto again = mutex.try_lock();
    EXPECT_TRUE(again);
}

// Nothing runs between poll and run on this one thread, so the checks after unlock see the permit
// granted but its new holder not yet resumed.
TEST(AsyncMutexTest, WaitersGetThePermitInTheOrderTheyAskedAndResumeOnTheirExecutor) {
    asio::io_context io;
    AsyncMutex mutex;
    auto holder = mutex.try_lock();
    ASSERT_TRUE(holder);
    std::vector<int> order;
    Outcome outcomes[5]{};
    for (int id = 0; id < 5; ++id) {
        asio::co_spawn(io, lock_and_record(mutex, id, order, outcomes[id]), asio::detached);
        io.poll();  // each one queues before the next starts
    }
    EXPECT_TRUE(order.empty());
    holder->unlock();
    EXPECT_TRUE(order.empty()) << "the first waiter resumes through its executor, not inside unlock";
    EXPECT_FALSE(mutex.try_lock()) << "the permit went straight to the first waiter";
    // Each waiter's guard grants the next one as it dies, so a single unlock drains all five.
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(mutex.try_lock());
}

// Waiter 1 is cancelled while waiter 2 queues behind it. The later unlock must skip the one that
// left and reach waiter 2.
TEST(AsyncMutexTest, ACancelledWaiterLeavesTheQueueHoldingNothing) {
    for (auto type : {asio::cancellation_type::terminal, asio::cancellation_type::partial,
                      asio::cancellation_type::total}) {
        SCOPED_TRACE(static_cast<int>(type));
        asio::io_context io;
        AsyncMutex mutex;
        auto holder = mutex.try_lock();
        ASSERT_TRUE(holder);
        std::vector<int> order;
        Outcome cancelled = Outcome::Pending;
        Outcome after = Outcome::Pending;
        asio::cancellation_signal signal;
        // Only this waiter is bound to the signal, so the emit cannot touch waiter 2.
        asio::co_spawn(io, lock_and_record(mutex, 1, order, cancelled),
                       asio::bind_cancellation_slot(signal.slot(), asio::detached));
        asio::co_spawn(io, lock_and_record(mutex, 2, order, after), asio::detached);
        // Both coroutines must be waiting before the emit, or the cancellation would meet one that
        // has not started.
        io.poll();
        signal.emit(type);
        // Delivers the abort with poll, not run: waiter 2 still waits for a permit that this
        // thread releases further down, and run could block on it.
        io.poll();
        EXPECT_EQ(cancelled, Outcome::Aborted);
        EXPECT_EQ(after, Outcome::Pending);
        EXPECT_FALSE(mutex.try_lock()) << "the holder still has it";

        holder->unlock();
        io.run();
        EXPECT_EQ(after, Outcome::Locked);
        EXPECT_EQ(order, (std::vector<int>{2}));
        EXPECT_TRUE(mutex.try_lock()) << "the permit is back";
    }
}

// The emit falls between the grant, made inside unlock, and the resumption, which needs the
// io_context to run. A grant withdrawn at that point would show as Aborted, and one lost would
// leave the second waiter Pending.
TEST(AsyncMutexTest, CancelAfterTheGrantLeavesThePermitWithTheGuard) {
    asio::io_context io;
    AsyncMutex mutex;
    auto holder = mutex.try_lock();
    ASSERT_TRUE(holder);
    std::vector<int> order;
    Outcome first = Outcome::Pending;
    Outcome second = Outcome::Pending;
    asio::cancellation_signal signal;
    asio::co_spawn(io, lock_and_record(mutex, 1, order, first),
                   asio::bind_cancellation_slot(signal.slot(), asio::detached));
    asio::co_spawn(io, lock_and_record(mutex, 2, order, second), asio::detached);
    io.poll();
    holder->unlock();  // granted to the first waiter, not yet resumed
    signal.emit(asio::cancellation_type::terminal);
    io.run();
    // The grant stands: the first waiter holds the permit until its guard passes it on.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(first, Outcome::Locked);
    EXPECT_EQ(second, Outcome::Locked);
    EXPECT_TRUE(mutex.try_lock());
}

// The mutex is declared outside the block because it must outlive the io_context, whose
// destruction drops the unresumed coroutine and has to return the permit to it.
TEST(AsyncMutexTest, AGrantThatNeverRunsGivesThePermitBack) {
    AsyncMutex mutex;
    {
        asio::io_context io;
        auto holder = mutex.try_lock();
        ASSERT_TRUE(holder);
        std::vector<int> order;
        Outcome outcome = Outcome::Pending;
        asio::co_spawn(io, lock_and_record(mutex, 1, order, outcome), asio::detached);
        io.poll();
        // Nothing polls after this, so the coroutine never resumes and never touches order or
        // outcome, which are destroyed before the io_context.
        holder->unlock();
        // The io_context goes away with the grant still queued in it.
    }
    EXPECT_TRUE(mutex.try_lock());
}

// Many threads, waiters on strands of their own, half of them racing the lock against a timer
// that cancels the wait: nobody overlaps, every waiter ends, and the permit is free at the end.
TEST(AsyncMutexTest, RacingTimeoutsNeverOverlapNorLeakThePermit) {
    using namespace asio::experimental::awaitable_operators;
    // The coroutines use the locals below by reference, so the join further down has to return
    // before any of them goes out of scope.
    asio::thread_pool pool(4);
    AsyncMutex mutex;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> locked{0};
    std::atomic<int> timed_out{0};
    std::atomic<int> ended{0};
    constexpr int kWaiters = 400;
    for (int i = 0; i < kWaiters; ++i) {
        auto strand = asio::make_strand(pool);
        // The lambda is passed uncalled, so co_spawn keeps it and its captures alive as long as
        // the coroutine runs. The index is copied because the loop moves on.
        asio::co_spawn(
            strand,
            [&, i]() -> asio::awaitable<void> {
                auto executor = co_await asio::this_coro::executor;
                // Has the result type of the race below, so both branches can assign to it: index
                // 0 is the guard, index 1 the expired timer.
                std::variant<Guard, std::monostate> won;
                if (i % 2 == 0) {
                    // Delays run from 0 to 120 µs in steps of 20: i = 14 gives 0, i = 8 gives 20,
                    // i = 6 gives 120. Some waits are thus cancelled almost at once and others
                    // close to their grant.
                    asio::steady_timer timer(executor, std::chrono::microseconds(i % 7 * 20));
                    // The first to succeed cancels the other. A guard granted too late to win is
                    // dropped with the losing result and must free the permit then, or the waiters
                    // behind it would never end.
                    won = co_await (mutex.lock() || timer.async_wait(asio::use_awaitable));
                } else {
                    won = co_await mutex.lock();
                }
                if (won.index() == 0) {
                    // fetch_add returns the count before the call, so a sole holder sees 0; a
                    // second one inside at the same time would see 1 and count an overlap.
                    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                    co_await asio::post(executor, asio::use_awaitable);
                    // Must come before the guard in won is destroyed at the end of the coroutine;
                    // otherwise the next holder could enter first and be counted as an overlap.
                    inside.fetch_sub(1);
                    locked.fetch_add(1);
                } else {
                    timed_out.fetch_add(1);
                }
            },
            [&](std::exception_ptr) { ended.fetch_add(1); });
    }
    pool.join();
    EXPECT_EQ(ended.load(), kWaiters);
    EXPECT_EQ(overlaps.load(), 0);
    // An exception leaving a coroutine would still raise ended, but neither of these two, so the
    // sum would fall short.
    EXPECT_EQ(locked.load() + timed_out.load(), kWaiters);
    EXPECT_GE(locked.load(), kWaiters / 2) << "every waiter without a timer gets the permit";
    EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace quorvi::async
