#include "app/shell/SleepPreventer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::app {
namespace {

// Records the holds asked for; refuses them while `refuse` is set.
class RecordingDisplaySleep final : public platform::DisplaySleep {
public:
    std::optional<Hold> inhibit(const std::string& reason) override {
        calls.push_back("inhibit " + reason);
        if (refuse) return std::nullopt;
        return Hold{Hold::Kind::screenSaverService, ++lastCookie};
    }
    void release(const Hold& hold) override { calls.push_back("release " + std::to_string(hold.cookie)); }
    std::vector<std::string> calls;
    bool refuse = false;
    std::uint32_t lastCookie = 40;
};

TEST(SleepPreventerTest, OnceOnOneHoldOffReleasesItAndDestructionReleasesToo) {
    RecordingDisplaySleep display;
    {
        SleepPreventer preventer(display, [] { return std::string("Quorvi is hosting"); });
        preventer.setEnabled(true);
        preventer.setEnabled(true);
        EXPECT_TRUE(preventer.isActive());
        preventer.setEnabled(false);
        preventer.setEnabled(false);
        EXPECT_FALSE(preventer.isActive());
        preventer.setEnabled(true);
    }
    EXPECT_EQ(display.calls,
              (std::vector<std::string>{"inhibit Quorvi is hosting", "release 41", "inhibit Quorvi is hosting", "release 42"}));
}

TEST(SleepPreventerTest, FailedHoldStaysInactiveAndTheNextOnTriesAgain) {
    RecordingDisplaySleep display;
    SleepPreventer preventer(display, [] { return std::string("r"); });
    display.refuse = true;
    preventer.setEnabled(true);
    EXPECT_FALSE(preventer.isActive());
    preventer.setEnabled(false);
    display.refuse = false;
    preventer.setEnabled(true);
    EXPECT_TRUE(preventer.isActive());
    EXPECT_EQ(display.calls, (std::vector<std::string>{"inhibit r", "inhibit r"}));
}

}  // namespace
}  // namespace quorvi::app
