/*
 * Checks the repair of malformed UTF-8 against a table of byte strings and expected results.
 * Well-formed text comes back unchanged, and the separate well-formedness check must agree with
 * the repair on each row.
 */
#include "app/support/Utf8.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

struct RepairCase {
    const char* name;
    // A std::string, not a C string, so that a row can contain a null byte in the middle.
    std::string input;
    std::string expected;
};

const std::string kFffd = "\xEF\xBF\xBD";

class Utf8RepairTest : public ::testing::TestWithParam<RepairCase> {};

// E6 B5 begins a valid three-byte character, so the pair becomes one replacement. In ED A0 80 the
// A0 may not follow ED, so each of the three bytes is replaced separately.
TEST_P(Utf8RepairTest, EachMaximalIllFormedSubpartBecomesOneReplacement) {
    const RepairCase& c = GetParam();
    EXPECT_EQ(repairUtf8(c.input), c.expected);
    // Text is well formed exactly when repairing it changes nothing, so the expected answer needs
    // no column of its own.
    EXPECT_EQ(isWellFormedUtf8(c.input), c.input == c.expected);
}

// The cases of the Unicode standard's "U+FFFD substitution of maximal subparts" table among them.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8RepairTest,
    ::testing::Values(
        RepairCase{"Empty", "", ""}, RepairCase{"Ascii", "host 1234", "host 1234"},
        RepairCase{"Cjk", "设备码", "设备码"}, RepairCase{"Emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        RepairCase{"LoneContinuation", "a\x80z", "a" + kFffd + "z"},
        RepairCase{"TwoContinuations", "\x80\xBF", kFffd + kFffd},
        RepairCase{"InvalidLeadC0", "\xC0\xAF", kFffd + kFffd},
        RepairCase{"InvalidLeadF5", "\xF5\x80", kFffd + kFffd},
        RepairCase{"TruncatedThreeByte", "\xE6\xB5z", kFffd + "z"},
        RepairCase{"TruncatedFourByteAtEnd", "a\xF0\x9F\x98", "a" + kFffd},
        RepairCase{"SurrogateIsThreeSubparts", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        RepairCase{"OverlongE0", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        RepairCase{"BeyondU10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        RepairCase{"UnicodeTableRow",
                   std::string("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
                   "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
        RepairCase{"EmbeddedNulKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvi::app
