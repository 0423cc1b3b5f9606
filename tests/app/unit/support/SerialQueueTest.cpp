/*
 * Tests a queue that runs work one piece at a time on its own named thread. async() adds work in
 * order, sync() waits for its own piece and so for those queued before it, and asyncAfter() holds
 * delayed work under a key that can be replaced or cancelled. The tests use sync() or a promise
 * before reading results, since the work writes to plain variables from the other thread.
 */
#include "app/support/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(SerialQueueTest, RunsWorkInOrderOnItsNamedThread) {
    SerialQueue queue("quorvi-test-q");
    std::vector<int> order;
    std::string threadName;
    for (int i = 0; i < 100; ++i) {
        queue.async([&order, i] { order.push_back(i); });
    }
    queue.sync([&] {
        // Linux limits thread names to 15 characters plus the terminating null. The 13 characters
        // used here fit, so the name can be compared whole.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        EXPECT_TRUE(queue.isCurrent());
    });
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(threadName, "quorvi-test-q");
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTest, ReplacedAsyncAfterRunsOnlyTheNewWork) {
    SerialQueue queue("quorvi-test-q");
    std::promise<void> newRan;
    std::vector<std::string> ran;
    // The replaced work was due first: had it stayed, it would have run before the new one.
    queue.asyncAfter("write", milliseconds(5), [&] { ran.push_back("old"); });
    queue.asyncAfter("write", milliseconds(30), [&] {
        ran.push_back("new");
        newRan.set_value();
    });
    ASSERT_EQ(newRan.get_future().wait_for(seconds(10)), std::future_status::ready) << "the new delayed work never ran";
    // The promise is set inside the work, so this waits until that work has returned before the
    // vector is read.
    queue.sync([] {});
    EXPECT_EQ(ran, std::vector<std::string>{"new"});
}

TEST(SerialQueueTest, CancelledDelayedWorkNeverRunsAndOtherKeysStay) {
    SerialQueue queue("quorvi-test-q");
    std::promise<void> keptRan;
    std::vector<std::string> ran;
    queue.asyncAfter("a", milliseconds(1), [&] { ran.push_back("a"); });
    // Due after "a", so had "a" stayed scheduled, it would have run first and shown up in the
    // list.
    queue.asyncAfter("b", milliseconds(20), [&] {
        ran.push_back("b");
        keptRan.set_value();
    });
    queue.cancel("a");
    ASSERT_EQ(keptRan.get_future().wait_for(seconds(10)), std::future_status::ready) << "delayed work of key b never ran";
    EXPECT_EQ(ran, std::vector<std::string>{"b"});
}

TEST(SerialQueueTest, SyncFromTheQueueItselfRunsInline) {
    SerialQueue queue("quorvi-test-q");
    int ran = 0;
    // The inner call is made on the queue's own thread. Waiting there for a later turn would
    // deadlock, so it has to run in place.
    queue.sync([&] { queue.sync([&] { ++ran; }); });
    EXPECT_EQ(ran, 1);
}

TEST(SerialQueueTest, DestructionRunsQueuedWorkAndDropsDelayedWork) {
    int ran = 0;
    int delayedRan = 0;
    {
        SerialQueue queue("quorvi-test-q");
        // With a delay of 60 seconds this can't come due during the test, so the destructor has to
        // discard it, while the ten undelayed pieces still run before the block ends.
        queue.asyncAfter("later", seconds(60), [&] { ++delayedRan; });
        for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran, 10);
    EXPECT_EQ(delayedRan, 0);
}

}  // namespace
}  // namespace quorvi::app
