/*
 * Checks how append_json_float and append_json_string write values as JSON text. Floats are held
 * against a table of exact spellings and, over random bit patterns, against what strtof reads
 * back; strings against a table of escapes. Both functions append to the caller's string, so each
 * check begins with an empty one.
 */
#include "core/protocol/JsonObjectWriter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quorvi::protocol {
namespace {

std::string float_text(float value) {
    std::string out;
    append_json_float(out, value);
    return out;
}

TEST(JsonFloatTest, ShortestDigitsLaidOutAsAFloatToken) {
    // The digits are the fewest that still read back as the same float: 1.0f / 3 needs eight, 0.1f
    // just one. JSON has no number for NaN and the infinities, so they are written as null.
    const std::vector<std::pair<float, std::string>> cases = {
        {20.0f, "20.0"},
        {10.5f, "10.5"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {-2.5f, "-2.5"},
        {0.1f, "0.1"},
        {1.0f / 3, "0.33333334"},
        {1280.0f, "1280.0"},
        {16777216.0f, "16777216.0"},
        {100000.0f, "100000.0"},
        {1e12f, "1000000000000.0"},        // 13 integer digits: still in full
        {1e13f, "1e13"},                   // 14: scientific
        {1.5e14f, "1.5e14"},
        {123456.79f, "123456.79"},
        {0.00012345f, "0.00012345"},
        {1e-6f, "0.000001"},               // the smallest plain fraction
        {1e-7f, "1e-7"},
        {-1.5e-7f, "-1.5e-7"},
        {1e-45f, "1e-45"},                 // the smallest subnormal
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {-std::numeric_limits<float>::max(), "-3.4028235e38"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(float_text(value), expected) << expected;
    }
}

// Over random bit patterns: every finite float is written as a float token (a point or an
// exponent) that reads back to exactly that float, sign of zero included.
TEST(JsonFloatTest, EveryFiniteFloatReadsBack) {
    std::mt19937 rng(20261217);
    for (int i = 0; i < 200000; ++i) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        // Drops the patterns with all exponent bits set, 1 in 256.
        if (!std::isfinite(value)) continue;
        const std::string text = float_text(value);
        ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
        ASSERT_EQ(text.find('+'), std::string::npos) << text;
        char* end = nullptr;
        const float back = std::strtof(text.c_str(), &end);
        ASSERT_EQ(end, text.c_str() + text.size()) << text;
        // Compares bits, since == takes -0.0 and 0.0 as equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value)) << text;
    }
}

TEST(JsonStringTest, EscapesByTheJsonRules) {
    // The slash and 0x7f stay as they are, and the invalid byte 0xff becomes U+FFFD, EF BF BD in
    // UTF-8. The control characters need an explicit length, as the leading NUL would end a C
    // string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain ASCII", R"("plain ASCII")"},
        {"", R"("")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"主屏 é 😀", "\"主屏 é 😀\""},
        {"bad \xff end", "\"bad \xEF\xBF\xBD end\""},
    };
    for (const auto& [value, expected] : cases) {
        std::string out;
        append_json_string(out, value);
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
}  // namespace quorvi::protocol
