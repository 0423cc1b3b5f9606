/*
 * Pins down the strict JSON helpers: parsing accepts exactly one value, and a typed read either
 * yields that value unchanged or refuses it, without wrapping, truncating or converting between
 * kinds. A table drives the typed reads, each going from text through parse to the C++ type its
 * row names, then back to printable text for comparison. The later tests cover how object members
 * treat null and how parsing copes with nesting, with and without a depth bound.
 */
#include "app/support/JsonStrict.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvi::app::json {
namespace {

// One JSON text read as one field type: accepted (with the value's text form) or refused.
struct ReadCase {
    const char* name;
    const char* json;
    const char* type;  // "u16" "u32" "u64" "i32" "f32" "bool" "string"
    bool accepted;
    // Left empty in refused rows, where it is not compared.
    const char* value;  // the accepted value, printed
};

// Turns the result of a typed read into text so that one table can hold expectations for every
// type; nullopt means the read was refused.
template <typename T>
std::optional<std::string> readAs(const Json& value) {
    T out{};
    if (!read(value, out)) {
        return std::nullopt;
    }
    // The branches must be resolved at compile time, because std::to_string has no overload for
    // std::string. Floats go through a stream since to_string would print 0.5 as 0.500000, and
    // bools are spelled out because to_string would give 1 or 0.
    if constexpr (std::is_same_v<T, std::string>) {
        return out;
    } else if constexpr (std::is_same_v<T, bool>) {
        return std::string(out ? "true" : "false");
    } else if constexpr (std::is_same_v<T, float>) {
        std::ostringstream text;
        text << out;
        return text.str();
    } else {
        return std::to_string(out);
    }
}

std::optional<std::string> readTyped(const Json& value, std::string_view type) {
    if (type == "u16") return readAs<std::uint16_t>(value);
    if (type == "u32") return readAs<std::uint32_t>(value);
    if (type == "u64") return readAs<std::uint64_t>(value);
    if (type == "i32") return readAs<std::int32_t>(value);
    if (type == "f32") return readAs<float>(value);
    if (type == "bool") return readAs<bool>(value);
    // Every name not matched above lands here, so a misspelt type in the table is read as a string
    // instead of being reported.
    return readAs<std::string>(value);
}

class StrictReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StrictReadTest, TakesExactlyTheFieldsType) {
    const ReadCase& c = GetParam();
    const std::optional<Json> parsed = parse(c.json);
    // The text has to be valid JSON in each row. A parse failure is a test failure, so it can't
    // pass for a refusal by the typed read.
    ASSERT_TRUE(parsed) << c.json;
    const std::optional<std::string> value = readTyped(*parsed, c.type);
    EXPECT_EQ(value.has_value(), c.accepted) << c.json << " as " << c.type;
    if (c.accepted && value) {
        EXPECT_EQ(*value, c.value);
    }
}

// Limits come in pairs, the last value that fits and the first that doesn't: 65535 and 65536 for
// u16, 2^64-1 and 2^64 for u64. A number written as a float is still taken as an integer when it
// is whole, so 13.0 gives 13 while 12.5 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictReadTest,
    ::testing::Values(
        ReadCase{"U32Zero", "0", "u32", true, "0"},
        ReadCase{"U32Max", "4294967295", "u32", true, "4294967295"},
        ReadCase{"U32BeyondRangeNoWrap", "4294967296", "u32", false, ""},
        ReadCase{"U32NegativeNoWrap", "-1", "u32", false, ""},
        ReadCase{"U32FractionNoTruncation", "12.5", "u32", false, ""},
        ReadCase{"U32WholeFloat", "13.0", "u32", true, "13"},
        ReadCase{"U32HugeFloat", "1e300", "u32", false, ""},
        ReadCase{"U32StringOfDigits", "\"10\"", "u32", false, ""},
        ReadCase{"U32Boolean", "true", "u32", false, ""},
        ReadCase{"U16Max", "65535", "u16", true, "65535"},
        ReadCase{"U16BeyondRange", "65536", "u16", false, ""},
        ReadCase{"U64Max", "18446744073709551615", "u64", true, "18446744073709551615"},
        ReadCase{"U64BeyondRange", "18446744073709551616", "u64", false, ""},
        ReadCase{"I32Min", "-2147483648", "i32", true, "-2147483648"},
        ReadCase{"I32BelowRange", "-2147483649", "i32", false, ""},
        ReadCase{"I32AboveRange", "2147483648", "i32", false, ""},
        ReadCase{"F32Integer", "3", "f32", true, "3"},
        ReadCase{"F32Fraction", "0.5", "f32", true, "0.5"},
        ReadCase{"F32BeyondFloatRange", "1e39", "f32", false, ""},
        ReadCase{"F32NegativeBeyondFloatRange", "-1e39", "f32", false, ""},
        ReadCase{"F32String", "\"10\"", "f32", false, ""},
        ReadCase{"BoolTrue", "true", "bool", true, "true"},
        ReadCase{"BoolFromOne", "1", "bool", false, ""},
        ReadCase{"BoolFromZero", "0", "bool", false, ""},
        ReadCase{"BoolFromString", "\"true\"", "bool", false, ""},
        ReadCase{"StringText", "\"a\"", "string", true, "a"},
        ReadCase{"StringFromNumber", "5", "string", false, ""},
        ReadCase{"StringFromNull", "null", "string", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrictMemberTest, NullCountsAsAbsent) {
    const Json object = *parse(R"({"a":null,"b":1})");
    EXPECT_EQ(member(object, "a"), nullptr);
    EXPECT_EQ(member(object, "missing"), nullptr);
    ASSERT_NE(member(object, "b"), nullptr);

    // Starts at 9 so the check below proves that null cleared the value, not merely that it was
    // left alone.
    std::optional<std::uint32_t> optionalValue = 9;
    EXPECT_TRUE(optional(object, "a", optionalValue));
    EXPECT_FALSE(optionalValue);
    std::uint32_t requiredValue = 0;
    EXPECT_FALSE(required(object, "a", requiredValue));
    EXPECT_TRUE(required(object, "b", requiredValue));
    EXPECT_EQ(requiredValue, 1u);
    // Unlike the optional read, the lenient one succeeds on null and leaves the caller's preset
    // value in place.
    std::uint32_t withDefault = 45;
    EXPECT_TRUE(lenient(object, "a", withDefault));
    EXPECT_EQ(withDefault, 45u);
}

TEST(StrictParseTest, RefusesWhatIsNotOneJsonValue) {
    EXPECT_FALSE(parse(""));
    EXPECT_FALSE(parse("{"));
    EXPECT_FALSE(parse("{} {}"));
    EXPECT_FALSE(parse("not json"));
    EXPECT_TRUE(parse(" {} "));
}

// A parser that recursed once per bracket could overflow the stack at 100000 levels. The
// unbalanced text must be refused just as calmly, with all its levels still open.
TEST(StrictParseTest, DeepNestingDoesNotExhaustTheStack) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(parse(deep));
    const std::string unbalanced = std::string(100000, '[');
    EXPECT_FALSE(parse(unbalanced));
}

// The outermost array or object is level 1; brackets inside strings are text.
TEST(StrictParseTest, ADepthBoundRefusesWhatNestsDeeper) {
    EXPECT_TRUE(parse("[[1]]", 2));
    EXPECT_FALSE(parse("[[[1]]]", 2));
    // The outer object is level 1, the object under "a" level 2 and the array level 3, which just
    // fits. The next line puts an object inside that array, making level 4, and is refused.
    EXPECT_TRUE(parse(R"({"a":{"b":[]}})", 3));
    EXPECT_FALSE(parse(R"({"a":{"b":[{}]}})", 3));
    EXPECT_TRUE(parse(R"({"a":"[[[[{{{{"})", 1));
    // A bare scalar opens no level, so it passes even with a bound of 0, whereas an empty array
    // already needs 1.
    EXPECT_TRUE(parse("7", 0));
    EXPECT_FALSE(parse("[]", 0));
    EXPECT_FALSE(parse(std::string(1'000'000, '[') + std::string(1'000'000, ']'), 8));
    const std::optional<Json> kept = parse(R"({"a":[1,{"b":true}]})", 3);
    ASSERT_TRUE(kept);
    // Compared with an unbounded parse by the library, to show that the bound only refuses texts
    // and doesn't alter those it lets through.
    EXPECT_EQ(*kept, Json::parse(R"({"a":[1,{"b":true}]})"));
}

}  // namespace
}  // namespace quorvi::app::json
