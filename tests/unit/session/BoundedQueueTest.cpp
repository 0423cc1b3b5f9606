/*
 * Checks a bounded queue that links several senders to one receiver, through immediate calls and
 * through awaited ones on a test runtime. Items keep their order, a full queue refuses or makes
 * the sender wait, and dropping the last sender or the receiver ends the queue for the other side.
 * Where a coroutine is spawned, the test then runs the runtime so that it can make progress before
 * its result is read.
 */
#include "core/session/BoundedQueue.hpp"

#include "tests/unit/session/SessionTestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace quorvi::session {
namespace {

using namespace testing;

TEST(BoundedQueueTest, TrySendRefusesBeyondCapacityAndKeepsOrder) {
    auto [tx, rx] = make_bounded_queue<int>(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tx.try_send(int(i)), TrySend::Sent);
    int extra = 99;
    EXPECT_EQ(tx.try_send(extra), TrySend::Full);
    EXPECT_EQ(extra, 99) << "a refused item stays with the caller";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.try_receive(), std::optional<int>(i));
    EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(BoundedQueueTest, ConsumerSeesTheEndOnlyAfterTheLastSenderAndTheLastItem) {
    nettest::TestRuntime rt;
    auto [tx, rx] = make_bounded_queue<int>(4);
    auto copy = tx;
    EXPECT_EQ(tx.try_send(1), TrySend::Sent);
    // Dropping one sender doesn't end the queue while a copy lives. Even after the last is gone,
    // both queued items come out before the end is seen.
    tx.reset();
    EXPECT_FALSE(rx.finished()) << "a copy of the sender is still alive";
    EXPECT_EQ(copy.try_send(2), TrySend::Sent);
    copy.reset();
    EXPECT_EQ(next_item(rt, rx), std::optional<int>(1));
    EXPECT_EQ(next_item(rt, rx), std::optional<int>(2));
    // Two optionals are nested: the outer is empty if time runs out, the inner is empty at the end
    // of the queue.
    auto end = run_within(rt, rx.receive());
    ASSERT_TRUE(end) << "the receive completes instead of waiting";
    EXPECT_EQ(*end, std::nullopt);
}

TEST(BoundedQueueTest, DroppingTheReceiverClosesItForProducersAndReleasesItems) {
    nettest::TestRuntime rt;
    auto [tx, rx] = make_bounded_queue<std::shared_ptr<int>>(1);
    auto item = std::make_shared<int>(5);
    std::weak_ptr<int> watch = item;
    // Moving the pointer in leaves the queue as its only owner, so the weak pointer shows when the
    // queue lets go of it.
    EXPECT_EQ(tx.try_send(std::move(item)), TrySend::Sent);
    // A waiting sender is refused when the receiver goes.
    auto waiting = std::make_shared<std::optional<bool>>();
    // The queue is full with its single item, so this send has to wait. Sender and result are
    // parameters, since captures would not outlive the temporary lambda.
    asio::co_spawn(rt.executor(), [](QueueSender<std::shared_ptr<int>> tx, std::shared_ptr<std::optional<bool>> out) -> asio::awaitable<void> {
        auto sending = tx.send(std::make_shared<int>(6));
        *out = co_await std::move(sending);
    }(tx, waiting), asio::detached);
    // An empty coroutine gives the runtime a turn, so the spawned send is already waiting when the
    // receiver goes. The second such run lets it resume and store its result.
    rt.run([]() -> asio::awaitable<void> { co_return; }());
    rx.reset();
    rt.run([]() -> asio::awaitable<void> { co_return; }());
    EXPECT_EQ(*waiting, std::optional<bool>(false));
    EXPECT_TRUE(watch.expired()) << "queued items are released with the receiver";
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.try_send(std::make_shared<int>(7)), TrySend::Closed);
}

TEST(BoundedQueueTest, WaitingSenderGetsTheRoomThatTheConsumerMakes) {
    nettest::TestRuntime rt;
    auto [tx, rx] = make_bounded_queue<int>(1);
    EXPECT_EQ(tx.try_send(1), TrySend::Sent);
    auto done = std::make_shared<std::optional<bool>>();
    asio::co_spawn(rt.executor(), [](QueueSender<int> tx, std::shared_ptr<std::optional<bool>> out) -> asio::awaitable<void> {
        auto sending = tx.send(2);
        *out = co_await std::move(sending);
    }(tx, done), asio::detached);
    // Taking 1 frees the only place, which lets the waiting 2 in behind it.
    EXPECT_EQ(next_item(rt, rx), std::optional<int>(1));
    EXPECT_EQ(next_item(rt, rx), std::optional<int>(2));
    rt.run([]() -> asio::awaitable<void> { co_return; }());
    EXPECT_EQ(*done, std::optional<bool>(true));
}

TEST(BoundedQueueTest, CancelledWaitsLeaveNothingBehind) {
    nettest::TestRuntime rt;
    auto [tx, rx] = make_bounded_queue<int>(1);
    EXPECT_FALSE(run_within(rt, rx.receive(), 20ms)) << "nothing to receive: the timer wins";
    EXPECT_EQ(tx.try_send(1), TrySend::Sent);
    EXPECT_FALSE(run_within(rt, tx.send(2), 20ms)) << "no room: the timer wins";
    // The receive that timed out earlier must not have claimed this item.
    EXPECT_EQ(next_item(rt, rx), std::optional<int>(1));
    EXPECT_EQ(rx.try_receive(), std::nullopt) << "the cancelled send queued nothing";
}

// Producers on foreign threads never wait; each one's items arrive in its own order.
TEST(BoundedQueueTest, ForeignThreadProducersKeepTheirOrder) {
    nettest::TestRuntime rt;
    auto [tx, rx] = make_bounded_queue<std::pair<int, int>>(64);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread owns a copy of the sender, which goes away with the thread.
        producers.emplace_back([tx = tx, t]() mutable {
            for (int i = 0; i < kPerThread;) {
                // With 64 places for 5000 items per thread, refusals are expected; i advances only
                // on success, so the same item is tried again.
                if (tx.try_send(std::pair{t, i}) == TrySend::Sent) ++i;
                else std::this_thread::yield();
            }
        });
    }
    // Without this the test's own sender would keep the queue open and the loop below would never
    // see its end.
    tx.reset();
    std::vector<int> next(kThreads, 0);
    int total = 0;
    for (;;) {
        auto item = next_item(rt, rx);
        if (!item) break;
        // Items of different threads may mix freely, so the expected number is kept per thread.
        ASSERT_EQ(item->second, next[item->first]++);
        ++total;
    }
    for (auto& p : producers) p.join();
    EXPECT_EQ(total, kThreads * kPerThread);
}

}  // namespace
}  // namespace quorvi::session
