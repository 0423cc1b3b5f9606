/*
 * Checks how a command line is recognised as a proxy's and how its options are read from a plain
 * list of words. Single cases cover the mode flag, the defaults and the lookup of names, and a
 * table feeds the two numeric options together. Missing or unreadable input gives a default; no
 * case expects an error.
 */
#include "app/proxy/process/DockProxyArguments.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quorvi::app {
namespace {

using Words = std::vector<std::string_view>;

TEST(DockProxyArguments, TheFlagAnywhereSelectsProxyMode) {
    EXPECT_TRUE(DockProxyArguments::isProxyCommandLine(Words{"--title", "x", "--dock-proxy"}));
    // The whole word must match; a longer one that starts with the flag does not count.
    EXPECT_FALSE(DockProxyArguments::isProxyCommandLine(Words{"--app-key", "k", "--title", "--dock-proxyx"}));
}

TEST(DockProxyArguments, DefaultsWithoutArguments) {
    const auto a = DockProxyArguments::parse(Words{"--dock-proxy"});
    EXPECT_EQ(a.appKey, "remote");
    EXPECT_EQ(a.title, "Quorvi Remote");
    EXPECT_EQ(a.iconPath, "");
    EXPECT_EQ(a.parentPID, 0);
    EXPECT_EQ(a.badge, "");
    EXPECT_EQ(a.generation, 0u);
    EXPECT_EQ(a.ipcSocket, "");
    EXPECT_EQ(a.language, "");
}

TEST(DockProxyArguments, EachNameTakesTheWordAfterItsFirstOccurrence) {
    const auto last = DockProxyArguments::parse(Words{"--dock-proxy", "--title"});
    EXPECT_EQ(last.title, "Quorvi Remote");
    // The search does not skip values: "--icon" is the title here and is still found as a name,
    // with "/p.png" after it.
    const auto nameAsValue = DockProxyArguments::parse(Words{"--title", "--icon", "/p.png"});
    EXPECT_EQ(nameAsValue.title, "--icon");
    EXPECT_EQ(nameAsValue.iconPath, "/p.png");
    const auto twice = DockProxyArguments::parse(Words{"--app-key", "first", "--app-key", "second"});
    EXPECT_EQ(twice.appKey, "first");
}

struct NumberRow {
    std::string_view pid;
    std::int32_t parentPID;
    std::string_view generation;
    std::uint64_t parsedGeneration;
};

class DockProxyNumbers : public ::testing::TestWithParam<NumberRow> {};

TEST_P(DockProxyNumbers, UnreadableValuesGiveZero) {
    const auto& row = GetParam();
    const auto a = DockProxyArguments::parse(Words{"--parent-pid", row.pid, "--generation", row.generation});
    EXPECT_EQ(a.parentPID, row.parentPID);
    EXPECT_EQ(a.generation, row.parsedGeneration);
}

// The pid is read as a signed 32-bit number and the generation as an unsigned 64-bit one. One step
// past either maximum gives zero, not the nearest limit. A leading plus is accepted; blanks,
// trailing letters and a lone sign are not.
INSTANTIATE_TEST_SUITE_P(Rows, DockProxyNumbers,
                         ::testing::Values(NumberRow{"12x", 0, "x", 0}, NumberRow{"0", 0, "0", 0},
                                           NumberRow{"-5", -5, "-5", 0}, NumberRow{"+77", 77, "+7", 7},
                                           NumberRow{"", 0, "", 0}, NumberRow{"2147483648", 0, "18446744073709551616", 0},
                                           NumberRow{"-2147483648", INT32_MIN, "18446744073709551615", UINT64_MAX},
                                           NumberRow{" 5", 0, "5 ", 0}, NumberRow{"+", 0, "-", 0},
                                           NumberRow{"4321", 4321, "42", 42}));

}  // namespace
}  // namespace quorvi::app
