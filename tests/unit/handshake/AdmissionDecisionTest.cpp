/*
 * Exercises the decision to admit or refuse a client, together with the real rate limiter it reads
 * and updates. Each test calls decide() in sequence on one limiter, so earlier failures shape
 * later answers, and then looks at the limiter itself to see what was recorded. Time moves only
 * when a test changes `now`. The checks run from trust, which needs no password, through the
 * global block to the password and the per-key count.
 */
#include "core/handshake/AdmissionDecision.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quorvi::handshake {
namespace {

using namespace std::chrono_literals;

const AdmissionDecision kAdmitted{};
const AdmissionDecision kWrongPassword{kWrongPasswordRefusal, true};
const AdmissionDecision kLockedByThisFailure{kRateLimitedRefusal, true};
// Carries the same refusal as kLockedByThisFailure but with the flag false: here the attempt is
// turned away without being counted.
const AdmissionDecision kEveryoneBlocked{kRateLimitedRefusal, false};

class AdmissionDecisionTest : public ::testing::Test {
protected:
    AdmissionDecision decide(std::string_view key, bool trusted, std::string_view pin,
                             std::optional<std::string_view> code = "042917") {
        return decide_admission(limiter, key, trusted, pin, code);
    }
    // Fifteen keys fail once each, so no single key comes near its own limit of five and only the
    // global block is set off.
    void lock_everyone() {
        for (int i = 0; i < 15; ++i) limiter.record_failure(fmt::format("10.9.9.{}", i));
        ASSERT_TRUE(limiter.check_global_allowed());
    }

    // Declared before the limiter, whose clock lambda reads it through `this`, so it is
    // initialised first.
    PinRateLimiter::Clock::time_point now{100h};
    PinRateLimiter limiter{[this] { return now; }};
};

TEST_F(AdmissionDecisionTest, RightPasswordAdmitsAndForgetsTheKeysFailures) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(decide("192.168.1.20", false, "000000"), kWrongPassword);
    EXPECT_EQ(decide("192.168.1.20", false, "042917"), kAdmitted);
    EXPECT_EQ(limiter.tracked_keys(), 0u);
    // The next wrong password counts as the first again.
    EXPECT_EQ(decide("192.168.1.20", false, "000000"), kWrongPassword);
    // This direct failure is the second after the reset. Had the four earlier ones been kept, the
    // wrong password above would have been the fifth and answered as rate limited.
    EXPECT_EQ(limiter.record_failure("192.168.1.20").key_failures, 2u);
}

TEST_F(AdmissionDecisionTest, FifthWrongPasswordIsRefusedAsRateLimited) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(decide("fe80::1", false, "999999"), kWrongPassword) << i;
    EXPECT_EQ(decide("fe80::1", false, "999999"), kLockedByThisFailure);
    EXPECT_TRUE(limiter.check_allowed("fe80::1"));
}

TEST_F(AdmissionDecisionTest, PasswordMustMatchByteForByte) {
    EXPECT_EQ(decide("a", false, "042917 "), kWrongPassword);
    EXPECT_EQ(decide("b", false, "k7px3mq9", "K7PX3MQ9"), kWrongPassword);
    EXPECT_EQ(decide("c", false, "K7PX3MQ9", "K7PX3MQ9"), kAdmitted);
}

TEST_F(AdmissionDecisionTest, TrustedClientNeedsNoPasswordEvenWhileEveryoneIsBlocked) {
    limiter.record_failure("endpoint-key");
    lock_everyone();
    EXPECT_EQ(decide("endpoint-key", true, ""), kAdmitted);
    EXPECT_EQ(decide("other", true, "wrong"), kAdmitted);
    EXPECT_EQ(limiter.check_allowed("endpoint-key"), std::nullopt);
}

TEST_F(AdmissionDecisionTest, WhileEveryoneIsBlockedEvenTheRightPasswordIsRefusedAtOnceAndNotCounted) {
    lock_everyone();
    const auto keys_before = limiter.tracked_keys();
    EXPECT_EQ(decide("192.168.1.30", false, "042917"), kEveryoneBlocked);
    EXPECT_EQ(decide("192.168.1.30", false, "000000"), kEveryoneBlocked);
    EXPECT_EQ(limiter.tracked_keys(), keys_before);
    // Ten minutes are enough for the global block to end.
    now += 600s;
    EXPECT_EQ(decide("192.168.1.30", false, "042917"), kAdmitted);
}

TEST_F(AdmissionDecisionTest, HostWithoutAccessCodeAdmitsTrustedClientsOnly) {
    // A missing code and an empty one behave alike. The two rounds make four refusals for this
    // key, one fewer than the rate limit needs.
    for (const auto code : {std::optional<std::string_view>{}, std::optional<std::string_view>{""}}) {
        EXPECT_EQ(decide("10.0.0.7", false, "", code), kWrongPassword);
        EXPECT_EQ(decide("10.0.0.7", false, "anything", code), kWrongPassword);
        EXPECT_EQ(decide("10.0.0.7", true, "", code), kAdmitted);
    }
}

}  // namespace
}  // namespace quorvi::handshake
