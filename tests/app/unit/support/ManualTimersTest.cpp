/*
 * Tests a timer service whose clock moves only when advance() is called, so time-dependent code
 * can run without waiting. Each call to after() returns a handle that owns the callback:
 * cancelling, dropping or overwriting the handle removes it. Advancing runs due callbacks in order
 * of due time, then of insertion, and sets the clock to each one's due time as it goes.
 */
#include "app/support/ManualTimers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using std::chrono::milliseconds;

struct Scheduled {
    std::string name;
    int delayMs;
};

struct OrderCase {
    std::string what;
    std::vector<Scheduled> scheduled;
    int advanceMs;
    std::vector<std::string> ran;
};

class ManualTimersOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ManualTimersOrderTest, RunsDueCallbacksByTimeThenInsertionOrder) {
    const OrderCase& c = GetParam();
    ManualTimers timers;
    std::vector<std::string> ran;
    // Keeps the handles alive until after the advance, since a dropped handle would cancel its
    // callback.
    std::vector<TimerHandle> handles;
    for (const Scheduled& s : c.scheduled) {
        handles.push_back(timers.after(milliseconds(s.delayMs), [&ran, name = s.name] { ran.push_back(name); }));
    }
    timers.advance(milliseconds(c.advanceMs));
    EXPECT_EQ(ran, c.ran);
    // Callbacks that ran no longer count as pending, so what remains is the number scheduled minus
    // the number run.
    EXPECT_EQ(timers.pendingCount(), c.scheduled.size() - c.ran.size());
}

// In "mixed", both 5 ms entries run before both 20 ms ones, and each pair keeps its insertion
// order. A due time equal to the target counts as due: 10 runs in an advance of 10 and 11 does
// not.
INSTANTIATE_TEST_SUITE_P(
    Table, ManualTimersOrderTest,
    ::testing::Values(OrderCase{"by due time", {{"c", 30}, {"a", 10}, {"b", 20}}, 30, {"a", "b", "c"}},
                      OrderCase{"same time: insertion order", {{"x", 10}, {"y", 10}, {"z", 10}}, 10, {"x", "y", "z"}},
                      OrderCase{"mixed", {{"late", 20}, {"early1", 5}, {"mid", 20}, {"early2", 5}}, 25,
                                {"early1", "early2", "late", "mid"}},
                      OrderCase{"not yet due stays", {{"due", 10}, {"later", 11}}, 10, {"due"}},
                      OrderCase{"negative delay is now", {{"neg", -5}, {"zero", 0}}, 0, {"neg", "zero"}}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "by due time"
        // becomes by_due_time.
        std::string n = info.param.what;
        for (char& ch : n) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST(ManualTimersTest, ClockStandsAtEachCallbacksDueTimeAndEndsAtTarget) {
    ManualTimers timers;
    const SteadyTime start = timers.now();
    std::vector<Duration> seen;
    // Scheduled before the earlier one on purpose. The callbacks must see 3 ms and 7 ms, not the
    // 10 ms target.
    auto a = timers.after(milliseconds(7), [&] { seen.push_back(timers.now() - start); });
    auto b = timers.after(milliseconds(3), [&] { seen.push_back(timers.now() - start); });
    timers.advance(milliseconds(10));
    EXPECT_EQ(seen, (std::vector<Duration>{milliseconds(3), milliseconds(7)}));
    EXPECT_EQ(timers.now() - start, milliseconds(10));
}

TEST(ManualTimersTest, CallbackScheduledByCallbackRunsInSameAdvanceWhenDue) {
    ManualTimers timers;
    std::vector<std::string> ran;
    // Declared outside the callback, because a handle local to it would be dropped on return and
    // cancel the inner timer.
    TimerHandle inner;
    auto outer = timers.after(milliseconds(2), [&] {
        ran.push_back("outer");
        // Runs at 2 ms, so the inner callback is due at 2 + 3 = 5 ms, exactly the target and after
        // the other one at 4 ms.
        inner = timers.after(milliseconds(3), [&] { ran.push_back("inner"); });
    });
    auto other = timers.after(milliseconds(4), [&] { ran.push_back("other"); });
    timers.advance(milliseconds(5));
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "other", "inner"}));
}

TEST(ManualTimersTest, CancelledOrDroppedHandleNeverRuns) {
    ManualTimers timers;
    int ran = 0;
    auto cancelled = timers.after(milliseconds(1), [&] { ++ran; });
    cancelled.cancel();
    { auto dropped = timers.after(milliseconds(1), [&] { ++ran; }); }
    // The increments of 1, 10 and 100 make the sum tell which callbacks ran: 100 means only the
    // last one did.
    TimerHandle replaced = timers.after(milliseconds(1), [&] { ran += 10; });
    replaced = timers.after(milliseconds(1), [&] { ran += 100; });
    timers.advance(milliseconds(5));
    EXPECT_EQ(ran, 100);
    EXPECT_EQ(timers.pendingCount(), 0u);
}

}  // namespace
}  // namespace quorvi::app
