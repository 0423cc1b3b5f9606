// The stand-ins' call log in the application: a host drives the proxy manager's stand-in with every
// topology, so the log keeps only its latest calls.
#include "app/testing/fakes/CallLog.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

TEST(StandInLogTest, ALongRunKeepsOnlyTheLatestCalls) {
    CallLog log;
    for (std::size_t n = 0; n < 3 * CallLog::kMaxCalls; ++n) log.record("call " + std::to_string(n));
    const auto texts = log.texts();
    EXPECT_LE(texts.size(), CallLog::kMaxCalls);
    EXPECT_GE(texts.size(), CallLog::kMaxCalls * 9 / 10);
    EXPECT_EQ(texts.back(), "call " + std::to_string(3 * CallLog::kMaxCalls - 1));
    for (std::size_t i = 1; i < texts.size(); ++i) ASSERT_LT(std::stoul(texts[i - 1].substr(5)), std::stoul(texts[i].substr(5)));
}

}  // namespace
}  // namespace quorvi::app
