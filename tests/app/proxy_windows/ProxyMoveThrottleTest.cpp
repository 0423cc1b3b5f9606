/*
 * Checks the move throttle with int payloads and explicit times. offer() either hands a move back
 * for sending or keeps it, a newer one replacing the kept one; the caller then polls dueAt() and
 * collects the move with takeDue(). drop() forgets the kept move.
 */
#include "app/presentation/ProxyMoveThrottle.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvi::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::microseconds;
using Throttle = ProxyMoveThrottle<int>;

const SteadyTime t0 = SteadyTime{} + std::chrono::hours(1);

TEST(ProxyMoveThrottle, MovesInsideTheIntervalWaitAndTheLatestGoesOutWhenItEnds) {
    Throttle throttle;
    EXPECT_EQ(throttle.offer(t0, 1), 1);
    EXPECT_EQ(throttle.offer(t0 + milliseconds(10), 2), std::nullopt);
    EXPECT_EQ(throttle.offer(t0 + milliseconds(20), 3), std::nullopt);
    EXPECT_EQ(throttle.dueAt(), t0 + milliseconds(32));
    EXPECT_EQ(throttle.takeDue(t0 + milliseconds(31)), std::nullopt);
    // The pointer stopped at 3: that is where the host's pointer rests.
    EXPECT_EQ(throttle.takeDue(t0 + milliseconds(32)), 3);
    EXPECT_EQ(throttle.dueAt(), std::nullopt);
    EXPECT_EQ(throttle.takeDue(t0 + milliseconds(100)), std::nullopt);
}

TEST(ProxyMoveThrottle, AMoveAfterTheIntervalGoesOutAtOnce) {
    Throttle throttle;
    EXPECT_EQ(throttle.offer(t0, 1), 1);
    EXPECT_EQ(throttle.offer(t0 + milliseconds(10), 2), std::nullopt);
    // The kept move 2 was due at 32 ms but nobody took it. Move 3 goes out in its place, so the
    // pointer never jumps back.
    EXPECT_EQ(throttle.offer(t0 + milliseconds(40), 3), 3);
    EXPECT_EQ(throttle.dueAt(), std::nullopt) << "the kept move is older than the one sent";
}

TEST(ProxyMoveThrottle, AnotherPointerEventDropsTheKeptMove) {
    Throttle throttle;
    throttle.offer(t0, 1);
    throttle.offer(t0 + milliseconds(5), 2);
    throttle.drop();
    EXPECT_EQ(throttle.dueAt(), std::nullopt);
    EXPECT_EQ(throttle.takeDue(t0 + milliseconds(50)), std::nullopt);
}

// A 125 Hz pointer for one second, the kept move taken when due: at most 31.25 moves a second,
// and the last place delivered within 33 ms of the pointer stopping.
TEST(ProxyMoveThrottle, A125HzPointerSendsAtMostThirtyOneMovesASecondAndItsLastPlace) {
    Throttle throttle;
    std::vector<std::pair<SteadyTime, int>> sent;
    // Plays the part of a timer, taking each kept move at its due time. takeDue() empties the
    // slot, which ends the loop.
    const auto takeDueUpTo = [&](SteadyTime until) {
        while (const auto due = throttle.dueAt()) {
            if (*due > until) break;
            if (const auto point = throttle.takeDue(*due)) sent.emplace_back(*due, *point);
        }
    };
    SteadyTime last = t0;
    for (int i = 0; i < 125; ++i) {
        const SteadyTime at = t0 + microseconds(8000) * i;
        // Due moves go first, as a timer would have fired before this event: at 32 ms move 3 goes
        // out, then move 4 is offered and kept.
        takeDueUpTo(at);
        if (const auto point = throttle.offer(at, i)) sent.emplace_back(at, *point);
        last = at;
    }
    // The last event falls at 124 * 8 = 992 ms, just as a kept move goes out. Move 124 therefore
    // waits until 1024 ms, 32 ms after the pointer stopped.
    takeDueUpTo(last + milliseconds(100));
    ASSERT_FALSE(sent.empty());
    // 31.25 a second: every gap is at least 32 ms.
    EXPECT_GE(sent.size(), 30U);
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].first - sent[i - 1].first, milliseconds(32));
    EXPECT_EQ(sent.back().second, 124);
    EXPECT_LE(sent.back().first - last, milliseconds(33));
}

}  // namespace
}  // namespace quorvi::app
