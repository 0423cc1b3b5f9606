/*
 * Exercises coroutine tasks that start at once on the caller's thread, suspend on a timer or on
 * work given to a serial queue, and resume through the executor in their context. Manual timers
 * and a manual executor let each test decide when a resume happens. A task whose token is
 * cancelled or whose owner is gone must not run past its next resume, and its frame must still be
 * destroyed exactly once, which the counting types here make visible.
 */
#include "app/support/MainTask.hpp"

#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::app {
namespace {

using std::chrono::milliseconds;

// Counts its destructions: shows that a stopped task's frame (and its locals) went away.
struct Witness {
    explicit Witness(int& destroyed) : destroyed_(destroyed) {}
    // Not copyable, so one task accounts for exactly one destruction.
    Witness(const Witness&) = delete;
    ~Witness() { ++destroyed_; }
    int& destroyed_;
};

// The body never reads ctx, yet it has to be a parameter: the stop tests control the task through
// it alone. The other arguments are references kept in the coroutine frame, so they must outlive
// the task.
MainTask sleepTwice([[maybe_unused]] TaskContext ctx, Timers& timers, std::vector<std::string>& steps, int& destroyed) {
    Witness witness(destroyed);
    steps.push_back("start");
    co_await sleepFor(timers, milliseconds(10));
    steps.push_back("after first sleep");
    co_await sleepFor(timers, milliseconds(10));
    steps.push_back("after second sleep");
}

TEST(MainTaskTest, StartsEagerlyAndResumesWhenTheTimersFire) {
    ManualTimers timers;
    std::vector<std::string> steps;
    int destroyed = 0;
    sleepTwice(TaskContext{}, timers, steps, destroyed);
    EXPECT_EQ(steps, std::vector<std::string>{"start"});
    // At 9 ms the 10 ms sleep is still pending, and one more millisecond reaches it exactly. The
    // second sleep counts from that resume, so it ends at 20 ms.
    timers.advance(milliseconds(9));
    EXPECT_EQ(steps.size(), 1u);
    timers.advance(milliseconds(1));
    EXPECT_EQ(steps.back(), "after first sleep");
    timers.advance(milliseconds(10));
    EXPECT_EQ(steps.back(), "after second sleep");
    EXPECT_EQ(destroyed, 1);
}

struct StopCase {
    std::string what;
    bool cancelToken;
    bool dropOwner;
};

class MainTaskStopTest : public ::testing::TestWithParam<StopCase> {};

// Lets the task pass its first sleep, stops it during the second, then fires that timer. The third
// step must be missing although the timer came due.
TEST_P(MainTaskStopTest, StopsAtItsNextResume) {
    const StopCase& c = GetParam();
    ManualTimers timers;
    std::vector<std::string> steps;
    int destroyed = 0;
    auto source = std::make_unique<CancelSource>();
    auto owner = std::make_shared<int>(0);
    TaskContext ctx;
    ctx.token = source->token();
    // Captures a weak pointer, since a shared one would keep the owner alive and the check could
    // never turn false.
    ctx.ownerAlive = [weak = std::weak_ptr<int>(owner)] { return !weak.expired(); };
    sleepTwice(ctx, timers, steps, destroyed);
    timers.advance(milliseconds(10));
    ASSERT_EQ(steps.back(), "after first sleep");
    if (c.cancelToken) source.reset();  // a destroyed source cancels its tokens
    if (c.dropOwner) owner.reset();
    timers.advance(milliseconds(10));
    EXPECT_EQ(steps.back(), "after first sleep") << "the task went on after it was stopped";
    EXPECT_EQ(destroyed, 1) << "the stopped task's frame was not destroyed";
    EXPECT_EQ(timers.pendingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, MainTaskStopTest,
                         ::testing::Values(StopCase{"TokenGone", true, false}, StopCase{"OwnerGone", false, true},
                                           StopCase{"Both", true, true}),
                         [](const auto& info) { return info.param.what; });

TEST(MainTaskTest, TaskWhoseTimersVanishEndsWithoutLeakingItsFrame) {
    std::vector<std::string> steps;
    int destroyed = 0;
    {
        // The timers go away at the end of this block while the first sleep is pending. The
        // counter and the steps are declared outside because destroying the frame still writes to
        // the counter.
        ManualTimers timers;
        sleepTwice(TaskContext{}, timers, steps, destroyed);
    }
    EXPECT_EQ(steps, std::vector<std::string>{"start"});
    EXPECT_EQ(destroyed, 1);
}

MainTask readOnQueue([[maybe_unused]] TaskContext ctx, SerialQueue& queue, std::optional<std::thread::id>& resumedOn,
                     std::optional<std::thread::id>& ranOn, int& result) {
    // The lambda runs on the queue's thread and its return value becomes the value of co_await.
    // The assignment and everything after it run once the task has resumed.
    result = co_await onQueue(queue, [&ranOn] {
        ranOn = std::this_thread::get_id();
        return 42;
    });
    resumedOn = std::this_thread::get_id();
}

// Runs the executor's work until `done` holds; fails after ten seconds saying what it waited for.
template <typename Done>
void runUntil(ManualExecutor& executor, Done done, const char* what) {
    // The queue works on a real thread, so waiting needs a real-time limit. On timeout the ASSERT
    // leaves only this helper, and the caller's own checks still follow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        executor.runPending();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out waiting for " << what;
        std::this_thread::yield();
    }
}

TEST(MainTaskTest, OnQueueRunsOnTheQueueAndResumesOnTheExecutorWithTheResult) {
    ManualExecutor mainThread;
    SerialQueue queue("quorvi-test-q");
    std::optional<std::thread::id> resumedOn;
    std::optional<std::thread::id> ranOn;
    int result = 0;
    readOnQueue(TaskContext{&mainThread, {}, {}}, queue, resumedOn, ranOn, result);
    runUntil(mainThread, [&] { return resumedOn.has_value(); }, "the task to resume");
    ASSERT_TRUE(ranOn.has_value());
    EXPECT_NE(*ranOn, std::this_thread::get_id());
    EXPECT_EQ(*resumedOn, std::this_thread::get_id());
    EXPECT_EQ(result, 42);
}

// queued is atomic because the queue's thread increments it while the test's thread may read it.
// resumed and destroyed are plain ints, which relies on tasks resuming and ending on the test's
// thread.
MainTask countOnQueue([[maybe_unused]] TaskContext ctx, SerialQueue& queue, std::atomic<int>& queued, int& resumed, int& destroyed) {
    Witness witness(destroyed);
    co_await onQueue(queue, [&queued] { queued.fetch_add(1); });
    ++resumed;
}

TEST(MainTaskTest, TokenCancelledWhileOnQueueStopsBeforeResumingOnMain) {
    ManualExecutor mainThread;
    SerialQueue queue("quorvi-test-q");
    std::atomic<int> queued{0};
    int resumed = 0;
    int destroyed = 0;
    constexpr int kTasks = 50;
    {
        // The executor is not run inside this block, so no task can resume before the source is
        // destroyed. That makes resumed == 0 a firm expectation however quickly the queue works.
        CancelSource source;
        for (int i = 0; i < kTasks; ++i) {
            countOnQueue(TaskContext{&mainThread, source.token(), {}}, queue, queued, resumed, destroyed);
        }
        // Cancelled while the queue is still running the work, from the main thread.
    }
    runUntil(mainThread, [&] { return destroyed == kTasks; }, "every task to stop");
    // Cancelling doesn't withdraw work already queued: all 50 lambdas run, and only the code after
    // co_await is skipped.
    EXPECT_EQ(queued.load(), kTasks);
    EXPECT_EQ(resumed, 0);
}

// Counts the objects alive: every one made is destroyed exactly once.
struct Tracked {
    // Copies and moves count as new objects too, so the total returns to 0 only if constructions
    // and destructions match. A double destruction would make it negative.
    static inline std::atomic<int> alive{0};
    Tracked() { ++alive; }
    Tracked(const Tracked&) { ++alive; }
    Tracked(Tracked&&) noexcept { ++alive; }
    ~Tracked() { --alive; }
};

MainTask awaitsWithOwningState([[maybe_unused]] TaskContext ctx, Tracked byValue, Timers& timers, SerialQueue& queue,
                               int& done) {
    Tracked local;
    co_await sleepFor(timers, milliseconds(1));
    // Capturing local and byValue by reference works because both live in the coroutine frame,
    // which stays in place while the task is suspended.
    const int value = co_await onQueue(queue, [&local, &byValue] { return 3; });
    co_await onQueue(queue, [&local] {});
    done = value;
}

// GCC 12 destroys some temporaries of a co_await expression twice; what the task owns (its
// parameters, its locals) is still destroyed exactly once, and the awaiters own nothing.
TEST(MainTaskTest, TaskStateIsDestroyedExactlyOnce) {
    ManualExecutor mainThread;
    int done = 0;
    {
        SerialQueue queue("quorvi-test-q");
        ManualTimers timers;
        awaitsWithOwningState(TaskContext{&mainThread, {}, {}}, Tracked{}, timers, queue, done);
        timers.advance(milliseconds(1));
        runUntil(mainThread, [&] { return done == 3; }, "the task to end");
        // Waits until the queue has finished its earlier work. The executor then runs whatever
        // that work posted, so nothing is left over when the objects are counted.
        queue.sync([] {});
        mainThread.runPending();
    }
    EXPECT_EQ(Tracked::alive.load(), 0);
}

}  // namespace
}  // namespace quorvi::app
