// The core's records reach the application's receiver while the forwarding lives, and never after.
#include "app/bridge/CoreLogForwarding.hpp"
#include "tests/app/fixtures/stub_core/StubCore.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvi::app {
namespace {

using testing::StubCore;

// The stub is a single instance shared by the tests, so it is reset on both sides of each one. The
// exact count of set_log_callback calls below needs a record that starts out empty.
class CoreLogForwardingTest : public ::testing::Test {
protected:
    void SetUp() override { StubCore::instance().reset(); }
    void TearDown() override { StubCore::instance().reset(); }
};

TEST_F(CoreLogForwardingTest, RecordsArriveWithTheirLevelsWhileItLives) {
    std::vector<std::pair<std::int32_t, std::string>> got;
    {
        // The text is copied because a view does not keep the memory behind it alive once the
        // receiver returns.
        CoreLogForwarding forwarding(StubCore::api(), [&](std::int32_t level, std::string_view text) {
            got.emplace_back(level, std::string(text));
        });
        EXPECT_EQ(forwarding.installResult(), 0);
        StubCore::instance().fireLog(1, "first contact with host Box (box-1): key fingerprint ab");
        StubCore::instance().fireLog(2, "send_file_blob failed: gone");
        StubCore::instance().fireLog(3, "");
    }
    // The forwarding was destroyed at the brace above, so this record must not become a fourth
    // entry.
    StubCore::instance().fireLog(2, "after the forwarding went");
    const std::vector<std::pair<std::int32_t, std::string>> expected{
        {1, "first contact with host Box (box-1): key fingerprint ab"},
        {2, "send_file_blob failed: gone"},
        {3, ""},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(StubCore::instance().callsOf("set_log_callback").size(), 2u) << "installed, then removed";
}

// An exception that got out of the forwarding would leave the first fireLog and fail the test
// there. The count of 2 also shows that the receiver stays in use after it has thrown.
TEST_F(CoreLogForwardingTest, AReceiverThatThrowsDoesNotReachTheCore) {
    int calls = 0;
    CoreLogForwarding forwarding(StubCore::api(), [&](std::int32_t, std::string_view) {
        ++calls;
        throw std::runtime_error("full");
    });
    StubCore::instance().fireLog(2, "one");
    StubCore::instance().fireLog(2, "two");
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace quorvi::app
