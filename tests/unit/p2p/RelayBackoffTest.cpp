/*
 * Checks the waits between relay reconnects: each step doubles up to a maximum, and the wait is
 * drawn from the upper half of the step. A draw function passed to the constructor makes the first
 * two tests exact, while the last one uses the built-in randomness.
 */
#include "core/p2p/RelayBackoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvi::p2p {
namespace {

using std::chrono::milliseconds;

TEST(RelayBackoffTest, StepsDoubleUpToTheMaximumWithinTheirUpperHalf) {
    // The highest and the lowest draws bound every wait.
    RelayBackoff high(milliseconds(500), milliseconds(4000), [](std::uint32_t n) { return n - 1; });
    // A draw of 0 gives half the step, so the 500 ms step waits 250 ms here.
    RelayBackoff low(milliseconds(500), milliseconds(4000), [](std::uint32_t) { return 0u; });
    const std::vector<long> steps = {500, 1000, 2000, 4000, 4000, 4000};
    for (const long step : steps) {
        EXPECT_EQ(high.next(), milliseconds(step));
        EXPECT_EQ(low.next(), milliseconds(step / 2));
    }
}

TEST(RelayBackoffTest, ResetStartsFromTheFirstStep) {
    RelayBackoff backoff(milliseconds(100), milliseconds(10000), [](std::uint32_t n) { return n - 1; });
    // Without the reset, the sixth wait would be 3200 ms.
    for (int i = 0; i < 5; ++i) backoff.next();
    backoff.reset();
    EXPECT_EQ(backoff.next(), milliseconds(100));
    EXPECT_EQ(backoff.next(), milliseconds(200));
}

TEST(RelayBackoffTest, RandomWaitsSpreadOverTheUpperHalf) {
    // First step and maximum are equal, so the step stays at 1000 ms and only the draw varies the
    // wait.
    RelayBackoff backoff(milliseconds(1000), milliseconds(1000));
    milliseconds lowest = milliseconds::max();
    milliseconds highest = milliseconds::min();
    for (int i = 0; i < 200; ++i) {
        const auto wait = backoff.next();
        ASSERT_GE(wait, milliseconds(500));
        ASSERT_LE(wait, milliseconds(1000));
        lowest = std::min(lowest, wait);
        highest = std::max(highest, wait);
    }
    // Not one fixed value: clients that lost a relay together come back apart.
    EXPECT_GT(highest - lowest, milliseconds(100));
}

}  // namespace
}  // namespace quorvi::p2p
