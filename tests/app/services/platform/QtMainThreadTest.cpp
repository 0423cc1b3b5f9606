/*
 * These tests run the main-thread executor and the timers on Qt's real event loop. A coroutine
 * goes from a timer to a serial queue and back, work is posted from another thread, and a timer is
 * cancelled. Nothing moves on the main thread until runUntil() processes events, which lets a test
 * set up a state, such as a destroyed owner, before the pending work gets its turn. Work tied to a
 * QObject must not run once that object is gone.
 */
#include "app/platform/linux/QtMainExecutor.hpp"
#include "app/platform/linux/QtTimers.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <future>
#include <thread>

namespace quorvi::app {
namespace {

using std::chrono::milliseconds;

class QtMainThreadTest : public ::testing::Test {
protected:
    // Runs the event loop until `done` holds; fails after ten seconds saying what it waited for.
    template <typename Done>
    void runUntil(Done done, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // A failed ASSERT leaves only this helper; the test goes on to its own checks, which
            // then show how far things got.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out waiting for " << what;
        }
    }
    platform::QtMainExecutor executor_{QCoreApplication::instance()};
    platform::QtTimers timers_{QCoreApplication::instance()};
};

// Sleeps, waits for `gate` on the queue, then sleeps again.
MainTask steps([[maybe_unused]] TaskContext ctx, Timers& timers, SerialQueue& queue, std::shared_future<void> gate,
               std::vector<std::string>& out, QThread*& resumedOn) {
    // The list and the thread pointer are references into the test body, so the test must keep
    // both until the task has ended or been dropped.
    out.push_back("start");
    co_await sleepFor(timers, milliseconds(5));
    out.push_back("slept");
    const int value = co_await onQueue(queue, [&gate] {
        gate.wait();
        return 7;
    });
    // Noted right after the wait on the queue, the point where a resume on the wrong thread would
    // show.
    resumedOn = QThread::currentThread();
    out.push_back("queue " + std::to_string(value));
    co_await sleepFor(timers, milliseconds(5));
    out.push_back("end");
}

TEST_F(QtMainThreadTest, TaskRunsOnQtTimersAndResumesOnTheMainThread) {
    SerialQueue queue("quorvi-test-q");
    QObject owner;
    std::promise<void> open;
    // The gate is open from the start, so the queue's work does not wait in this test.
    open.set_value();
    std::vector<std::string> out;
    QThread* resumedOn = nullptr;
    steps(platform::mainTaskContext(executor_, &owner), timers_, queue, open.get_future().share(), out, resumedOn);
    runUntil([&] { return out.size() == 4; }, "the task to end");
    EXPECT_EQ(out, (std::vector<std::string>{"start", "slept", "queue 7", "end"}));
    EXPECT_EQ(resumedOn, QThread::currentThread());
}

TEST_F(QtMainThreadTest, TaskWhoseOwnerIsDestroyedStopsAtItsNextResume) {
    SerialQueue queue("quorvi-test-q");
    auto owner = std::make_unique<QObject>();
    std::promise<void> gate;
    std::vector<std::string> out;
    QThread* resumedOn = nullptr;
    steps(platform::mainTaskContext(executor_, owner.get()), timers_, queue, gate.get_future().share(), out, resumedOn);
    // The task now waits for the gate on the queue.
    runUntil([&] { return out.size() == 2; }, "the first resume");
    // The owner goes before the gate is opened, so the resume from the queue is certain to find it
    // gone.
    owner.reset();
    gate.set_value();
    queue.sync([] {});  // the queue's work is done and the resume is posted
    bool later = false;
    // A check made at once would pass even if the resume were merely late. The timer keeps the
    // loop running for another 20 ms, in which a task that wrongly went on would add "queue 7".
    auto marker = timers_.after(milliseconds(20), [&] { later = true; });
    runUntil([&] { return later; }, "a timer after the task's next resume");
    EXPECT_EQ(out, (std::vector<std::string>{"start", "slept"}));
}

// Run under the thread sanitizer too (scripts/tsan-host.sh): what a poster wrote before posting is
// ordered before the work's run, and the work's own state before its destruction on the main thread.
TEST_F(QtMainThreadTest, PostedWorkRunsInOrderOnTheMainThreadAndWorkOfAGoneContextIsDropped) {
    std::vector<int> order;
    std::vector<QThread*> threads;
    auto gone = std::make_unique<QObject>();
    platform::QtMainExecutor goneExecutor(gone.get());
    bool goneRan = false;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            // Eight copies of i, written on the posting thread. The work reads the last one and
            // records -1 on a mismatch, so a stale value shows up as a wrong number in the order.
            auto written = std::make_shared<std::vector<int>>(8, i);
            executor_.post([&, i, written] {
                order.push_back((*written)[7] == i ? i : -1);
                threads.push_back(QThread::currentThread());
            });
        }
        goneExecutor.post([&] { goneRan = true; });
    });
    poster.join();
    // The work for this context is already posted, but no event has been processed since.
    // Destroying the object now tests that waiting work is dropped, not just that new work is
    // refused.
    gone.reset();
    runUntil([&] { return order.size() == 100; }, "the posted work");
    // One more pass over the events, so that anything still waiting, the dropped work included,
    // would have had its chance to run.
    QCoreApplication::processEvents();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    for (QThread* t : threads) EXPECT_EQ(t, QThread::currentThread());
    EXPECT_FALSE(goneRan);
}

TEST_F(QtMainThreadTest, CancelledQtTimerNeverRuns) {
    bool cancelledRan = false;
    bool keptRan = false;
    // Due at 1 ms, well before the kept timer at 20 ms. When the kept one has run, this one would
    // have run too had the cancel not worked.
    auto cancelled = timers_.after(milliseconds(1), [&] { cancelledRan = true; });
    auto kept = timers_.after(milliseconds(20), [&] { keptRan = true; });
    cancelled.cancel();
    runUntil([&] { return keptRan; }, "the kept timer");
    EXPECT_FALSE(cancelledRan);
}

}  // namespace
}  // namespace quorvi::app
