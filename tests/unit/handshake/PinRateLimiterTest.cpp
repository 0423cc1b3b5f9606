#include "core/handshake/PinRateLimiter.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::handshake {
namespace {

using namespace std::chrono_literals;
using Blocked = PinRateLimiter::Blocked;
using Outcome = PinRateLimiter::FailureOutcome;

// A limiter on a clock that moves only when the test says so.
class PinRateLimiterTest : public ::testing::Test {
protected:
    PinRateLimiter::Clock::time_point now{1000h};
    PinRateLimiter limiter{[this] { return now; }};

    void advance(PinRateLimiter::Clock::duration d) { now += d; }
    static void fail_times_on(const PinRateLimiter& l, std::string_view key, int n) {
        for (int i = 0; i < n; ++i) l.record_failure(key);
    }
    void fail_times(std::string_view key, int n) { fail_times_on(limiter, key, n); }
};

// Keys as the handshakes form them: a LAN client's address, a peer-to-peer client's endpoint id.
const std::string kAddress = "192.168.1.20";
const std::string kOtherAddress = "fe80::1";
const std::string kEndpointId = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST_F(PinRateLimiterTest, FifthFailureInAWindowLocksTheKeyForTenMinutes) {
    for (std::uint32_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(limiter.record_failure(kAddress), (Outcome{i, false, 600})) << i;
        EXPECT_EQ(limiter.check_allowed(kAddress), std::nullopt) << i;
        advance(10s);
    }
    EXPECT_EQ(limiter.record_failure(kAddress), (Outcome{5, true, 600}));
    EXPECT_EQ(limiter.check_allowed(kAddress), (Blocked{600}));
    // Other keys, of either shape, are not affected.
    EXPECT_EQ(limiter.check_allowed(kOtherAddress), std::nullopt);
    EXPECT_EQ(limiter.check_allowed(kEndpointId), std::nullopt);
}

TEST_F(PinRateLimiterTest, RetryAfterCountsDownInWholeSecondsAndNeverBelowOne) {
    fail_times(kEndpointId, 5);
    struct Step {
        PinRateLimiter::Clock::duration since_lock;
        std::optional<Blocked> expected;
    };
    const Step steps[] = {
        {0s, Blocked{600}},
        {500ms, Blocked{599}},
        {1s, Blocked{599}},
        {1001ms, Blocked{598}},
        {598s, Blocked{2}},
        {599s, Blocked{1}},
        {599500ms, Blocked{1}},
        {599999ms, Blocked{1}},
        {600s, std::nullopt},  // the lock is over at its end
    };
    const auto locked_at = now;
    for (const auto& s : steps) {
        now = locked_at + s.since_lock;
        EXPECT_EQ(limiter.check_allowed(kEndpointId), s.expected)
            << std::chrono::duration_cast<std::chrono::milliseconds>(s.since_lock).count() << " ms";
    }
    // The check that found the lock over removed the entry: the next failure counts as the first.
    EXPECT_EQ(limiter.tracked_keys(), 0u);
    EXPECT_EQ(limiter.record_failure(kEndpointId).key_failures, 1u);
}

TEST_F(PinRateLimiterTest, WindowIncludesItsLastSecondAndRestartsAfterIt) {
    // A failure exactly 600 s after the window began still counts in it.
    fail_times(kAddress, 4);
    advance(600s);
    EXPECT_EQ(limiter.record_failure(kAddress), (Outcome{5, true, 600}));

    // Four failures, then a fifth more than 600 s after the first: a new window at 1.
    fail_times(kOtherAddress, 4);
    advance(600s + 1ns);
    EXPECT_EQ(limiter.record_failure(kOtherAddress), (Outcome{1, false, 600}));
    EXPECT_EQ(limiter.check_allowed(kOtherAddress), std::nullopt);
}

TEST_F(PinRateLimiterTest, CheckDropsAnUnlockedKeyOnlyOnceItsWindowIsOver) {
    fail_times(kAddress, 3);
    advance(600s);
    EXPECT_EQ(limiter.check_allowed(kAddress), std::nullopt);
    EXPECT_EQ(limiter.tracked_keys(), 1u);
    advance(1ns);
    EXPECT_EQ(limiter.check_allowed(kAddress), std::nullopt);
    EXPECT_EQ(limiter.tracked_keys(), 0u);
}

TEST_F(PinRateLimiterTest, SuccessForgetsTheKeyButNotTheGlobalWindow) {
    fail_times(kAddress, 4);
    limiter.record_success(kAddress);
    EXPECT_EQ(limiter.tracked_keys(), 0u);
    EXPECT_EQ(limiter.record_failure(kAddress).key_failures, 1u);

    // Those five failures stay in the global window: ten more from other keys lock everyone.
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(limiter.record_failure(fmt::format("10.0.0.{}", i)).locked);
    EXPECT_TRUE(limiter.record_failure("10.0.0.9").locked);
}

TEST_F(PinRateLimiterTest, FifteenFailuresFromDifferentKeysLockEveryPasswordComparison) {
    for (int i = 1; i <= 14; ++i) {
        EXPECT_EQ(limiter.record_failure(fmt::format("10.0.0.{}", i)), (Outcome{1, false, 600})) << i;
        EXPECT_EQ(limiter.check_global_allowed(), std::nullopt);
        advance(1s);
    }
    EXPECT_EQ(limiter.record_failure(kEndpointId), (Outcome{1, true, 600}));
    EXPECT_EQ(limiter.check_global_allowed(), (Blocked{600}));
    // The per-key check knows nothing of the global lock.
    EXPECT_EQ(limiter.check_allowed(kAddress), std::nullopt);

    advance(599500ms);
    EXPECT_EQ(limiter.check_global_allowed(), (Blocked{1}));
    advance(500ms);
    EXPECT_EQ(limiter.check_global_allowed(), std::nullopt);
    // The record was cleared: one more failure does not lock.
    EXPECT_EQ(limiter.record_failure(kAddress), (Outcome{1, false, 600}));
}

TEST_F(PinRateLimiterTest, GlobalWindowRestartsWhenOverAndDropsItsCount) {
    fail_times(kAddress, 4);
    fail_times(kOtherAddress, 4);
    fail_times(kEndpointId, 4);  // 12 in the global window
    advance(600s + 1ms);
    EXPECT_EQ(limiter.check_global_allowed(), std::nullopt);
    for (int i = 0; i < 14; ++i) EXPECT_FALSE(limiter.record_failure(fmt::format("h{}", i)).locked) << i;
    EXPECT_TRUE(limiter.record_failure("h14").locked);
}

TEST_F(PinRateLimiterTest, FailureOnALockedKeyExtendsItsLock) {
    fail_times(kAddress, 5);
    advance(300s);
    EXPECT_EQ(limiter.record_failure(kAddress), (Outcome{6, true, 600}));
    EXPECT_EQ(limiter.check_allowed(kAddress), (Blocked{600}));
}

TEST_F(PinRateLimiterTest, FailureAfterTheWindowEndsDropsAnExpiredLock) {
    fail_times(kAddress, 5);
    advance(601s);
    EXPECT_EQ(limiter.record_failure(kAddress), (Outcome{1, false, 600}));
    EXPECT_EQ(limiter.check_allowed(kAddress), std::nullopt);
}

TEST_F(PinRateLimiterTest, PruningStartsPast512KeysAndKeepsLockedOrRecentEntries) {
    for (int i = 0; i < 512; ++i) limiter.record_failure(fmt::format("old-{}", i));
    advance(601s);
    // 512 keys: no prune yet; this one makes 513.
    limiter.record_failure("513th");
    EXPECT_EQ(limiter.tracked_keys(), 513u);
    // 513 keys, all but one stale: the next failure leaves only the fresh ones.
    limiter.record_failure(kAddress);
    EXPECT_EQ(limiter.tracked_keys(), 2u);

    // Entries still locked, or inside their window, survive a prune.
    PinRateLimiter other{[this] { return now; }};
    other.record_failure(kEndpointId);
    for (int i = 0; i < 512; ++i) other.record_failure(fmt::format("old-{}", i));
    advance(300s);
    fail_times_on(other, kEndpointId, 4);  // locked until 900 s after its window began
    other.record_failure("recent");
    advance(301s);  // the locked key's window is over, its lock is not
    ASSERT_EQ(other.tracked_keys(), 514u);
    other.record_failure(kAddress);
    EXPECT_EQ(other.tracked_keys(), 3u);
    EXPECT_TRUE(other.check_allowed(kEndpointId));
    EXPECT_EQ(other.check_allowed(kAddress), std::nullopt);
}

TEST_F(PinRateLimiterTest, CopiesShareTheirState) {
    const PinRateLimiter copy = limiter;
    fail_times(kAddress, 5);
    EXPECT_TRUE(copy.check_allowed(kAddress));
    copy.record_success(kAddress);
    EXPECT_EQ(limiter.check_allowed(kAddress), std::nullopt);
}

TEST(PinRateLimiterThreadsTest, ConcurrentFailuresAreAllCounted) {
    PinRateLimiter limiter;
    std::vector<std::thread> threads;
    std::atomic<int> locks{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (limiter.record_failure(fmt::format("k{}-{}", t, i % 4)).locked) ++locks;
                limiter.check_allowed(fmt::format("k{}-{}", t, i % 4));
                limiter.check_global_allowed();
            }
        });
    }
    for (auto& th : threads) th.join();
    // 400 failures over 32 keys, none lost: only failures before both a key's 5th and the 15th
    // overall can come back without a lock.
    EXPECT_EQ(limiter.tracked_keys(), 32u);
    EXPECT_GE(locks.load(), 400 - 14);
    EXPECT_TRUE(limiter.check_global_allowed());
}

}  // namespace
}  // namespace quorvi::handshake
