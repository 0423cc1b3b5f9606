/*
 * Exercises SleepPreventer against a fake display that records its calls as text. Repeated
 * switches in the same direction must reach the display once, and a refused hold must leave the
 * preventer inactive but able to ask again.
 */
#include "app/services/SleepPreventer.hpp"

#include "app/platform/fake/FakeDisplaySleep.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using platform::FakeDisplaySleep;

TEST(SleepPreventerTest, OnceOnOneHoldOffReleasesItAndDestructionReleasesToo) {
    FakeDisplaySleep display;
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
    // The fake numbers its holds, so "release 2" shows that the second hold was given back and not
    // the first one twice. The list is read after the block to include the release made by the
    // destructor.
    EXPECT_EQ(display.calls(),
              (std::vector<std::string>{"inhibit Quorvi is hosting", "release 1", "inhibit Quorvi is hosting", "release 2"}));
    EXPECT_EQ(display.heldCount(), 0u);
}

TEST(SleepPreventerTest, FailedHoldStaysInactiveAndTheNextOnTriesAgain) {
    FakeDisplaySleep display;
    SleepPreventer preventer(display, [] { return std::string("r"); });
    display.setRefusing(true);
    preventer.setEnabled(true);
    EXPECT_FALSE(preventer.isActive());
    // Nothing was granted, so this switch has nothing to give back and the list below shows no
    // release.
    preventer.setEnabled(false);
    display.setRefusing(false);
    preventer.setEnabled(true);
    EXPECT_TRUE(preventer.isActive());
    EXPECT_EQ(display.calls(), (std::vector<std::string>{"inhibit r", "inhibit r"}));
    EXPECT_EQ(display.heldCount(), 1u);
}

}  // namespace
}  // namespace quorvi::app
