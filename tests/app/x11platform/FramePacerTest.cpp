#include "app/platform/linux/FramePacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace quorvi::app::platform {
namespace {

using namespace std::chrono_literals;
using Micros = std::chrono::microseconds;

SteadyTime at(Micros t) { return SteadyTime(t); }

// The pictures a capture takes of changes at `changes` (in order), as its loop does: each picture
// when it is due, before any later change.
std::vector<SteadyTime> pictures(FramePacer& pacer, const std::vector<SteadyTime>& changes) {
    std::vector<SteadyTime> taken;
    const auto takeUntil = [&](std::optional<SteadyTime> limit) {
        while (pacer.due() && (!limit || *pacer.due() < *limit)) {
            taken.push_back(*pacer.due());
            pacer.taken(*pacer.due());
        }
    };
    for (const SteadyTime c : changes) {
        takeUntil(c);
        pacer.change(c);
    }
    takeUntil(std::nullopt);
    return taken;
}

// Evenly spaced changes from `from`.
std::vector<SteadyTime> every(Micros step, Micros from, int count) {
    std::vector<SteadyTime> out;
    for (int i = 0; i < count; ++i) out.push_back(at(from + i * step));
    return out;
}

constexpr Micros kInterval{22'222};  // 45 pictures a second

TEST(FramePacer, AChangeAfterAQuietSpellIsTakenAtOnce) {
    FramePacer pacer(kInterval);
    EXPECT_FALSE(pacer.due());
    for (const Micros t : {Micros(1'000'000), Micros(1'500'000), Micros(1'530'000), Micros(3'000'000)}) {
        pacer.change(at(t));
        ASSERT_TRUE(pacer.due());
        EXPECT_EQ(*pacer.due(), at(t)) << t.count();
        pacer.taken(at(t));
        EXPECT_FALSE(pacer.due());
    }
}

// A 60 Hz paint captured at 45 pictures a second: every picture as a paint comes (one paint in
// four skipped), at the full rate; a fixed cadence would make the pictures wait for its slots.
TEST(FramePacer, PaintsFasterThanTheRateAreTakenAsTheyCome) {
    FramePacer pacer(kInterval);
    const auto paints = every(Micros(16'667), Micros(1'000'000), 600);
    const auto taken = pictures(pacer, paints);
    EXPECT_GE(taken.size(), 448u);
    EXPECT_LE(taken.size(), 452u);
    const auto atAPaint = std::ranges::count_if(taken, [&](SteadyTime t) { return std::ranges::binary_search(paints, t); });
    EXPECT_EQ(static_cast<std::size_t>(atAPaint), taken.size()) << "pictures waited for a slot";
}

// Changes far faster than the rate (every millisecond): the rate holds on average, pictures are
// never closer than half an interval, and no change waits more than one interval for a picture.
TEST(FramePacer, TheRateHoldsAndNoChangeWaitsLongerThanAnInterval) {
    for (const Micros step : {Micros(1'000), Micros(7'000), Micros(15'000), Micros(20'000), Micros(21'000)}) {
        SCOPED_TRACE(step.count());
        FramePacer pacer(kInterval);
        const auto changes = every(step, Micros(500'000), static_cast<int>(2'000'000 / step.count()));
        const auto taken = pictures(pacer, changes);
        ASSERT_FALSE(taken.empty());
        // At most the credit of a quiet spell and one an interval; no fewer than one an interval.
        const double intervals = std::chrono::duration<double>(taken.back() - changes.front()) / kInterval;
        EXPECT_LE(static_cast<double>(taken.size()), 2 + intervals);
        EXPECT_GE(static_cast<double>(taken.size()), intervals - 1);
        for (std::size_t i = 1; i < taken.size(); ++i) EXPECT_GE(taken[i] - taken[i - 1], kInterval / 2) << i;
        for (const SteadyTime c : changes) {
            const auto next = std::ranges::lower_bound(taken, c);
            ASSERT_NE(next, taken.end()) << "a change had no picture";
            EXPECT_LE(*next - c, kInterval);
        }
    }
}

TEST(FramePacer, AChangeThatFindsNoCreditWaitsForTheNextOrOneInterval) {
    FramePacer pacer(kInterval);
    // Two at once spend the credit of a quiet spell (the second half an interval later).
    pacer.change(at(1'000'000us));
    pacer.taken(at(1'000'000us));
    pacer.change(at(1'001'000us));
    EXPECT_EQ(*pacer.due(), at(1'000'000us) + kInterval / 2);
    pacer.taken(*pacer.due());
    // Now below one credit: a change waits; the next one with credit enough is taken at once.
    pacer.change(at(1'015'000us));
    EXPECT_EQ(*pacer.due(), at(1'015'000us) + kInterval);
    pacer.change(at(1'030'000us));
    EXPECT_EQ(*pacer.due(), at(1'030'000us));
    pacer.taken(at(1'030'000us));
    // A change alone after that is taken one interval later at the latest.
    pacer.change(at(1'031'000us));
    EXPECT_EQ(*pacer.due(), at(1'031'000us) + kInterval);
}

TEST(FramePacer, ARestartTakesTheNextChangeAtOnce) {
    FramePacer pacer(kInterval);
    pictures(pacer, every(Micros(1'000), Micros(1'000'000), 100));
    pacer.change(at(1'100'500us));
    ASSERT_GT(*pacer.due(), at(1'100'500us));
    pacer.restart();
    pacer.change(at(1'100'600us));
    EXPECT_EQ(*pacer.due(), at(1'100'600us));
}

}  // namespace
}  // namespace quorvi::app::platform
