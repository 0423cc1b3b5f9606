// The strict JSON reader: the document it builds is the library's own, and a key given twice in
// one object, at any depth, refuses the text.

#include "core/protocol/StrictJson.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::protocol::json_read {
namespace {

using nlohmann::json;

// The library's own parser is the reference. The texts cover the largest unsigned 64-bit integer,
// surrogate pairs, nested empty containers, and the same key used in different objects, which must
// not count as a duplicate.
TEST(StrictJsonTest, BuildsTheSameDocumentAsTheLibrary) {
    const std::vector<std::string> texts = {
        "0", "-7", "18446744073709551615", "1.5e300", "\"\"", "null", "true", "[]", "{}", " [ 1 , [ [ ] ] ] ",
        R"({"a":{"b":[1,{"c":null,"d":[true,false]}],"e":"\u00e9\ud83d\ude00"},"f":-0.0,"g":[{},[],""]})",
        R"([{"k":1},{"k":2},{"k":{"k":{"k":3}}}])",
        R"({"z":1,"a":2,"m":[3,{"z":4,"a":5}]})",
    };
    for (const auto& text : texts) {
        const auto parsed = parse_strict(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().detail();
        EXPECT_EQ(*parsed, json::parse(text)) << text;
        // The dumped text is compared as well because equality is too lenient for numbers: -0.0
        // equals 0.0, and an integer equals a float of the same value.
        EXPECT_EQ(parsed->dump(), json::parse(text).dump()) << text;
    }
}

TEST(StrictJsonTest, RefusedTexts) {
    struct Case {
        std::string text;
        std::string detail;
    };
    // Keys must be remembered separately for each open object: in the fourth row the outer "a"
    // repeats after two inner objects have closed, while the "k" in those two is no duplicate.
    // Malformed text takes precedence, so a duplicate can be reported only once the whole text has
    // been read. The number 1e400 is refused because it exceeds the range of a double.
    const std::vector<Case> cases = {
        {R"({"a":1,"a":1})", "duplicate key in JSON object"},
        {R"({"a":{"b":1,"c":2,"b":3}})", "duplicate key in JSON object"},
        {R"([[{"x":[]}],{"y":0,"y":{}}])", "duplicate key in JSON object"},
        {R"({"a":{"k":1},"b":{"k":1},"a":2})", "duplicate key in JSON object"},
        // A text that is also malformed is reported as malformed.
        {R"({"a":1,"a":2)", "invalid JSON text"},
        {R"({"a":1,"a":2} x)", "invalid JSON text"},
        {"\xEF\xBB\xBF{}", "invalid JSON text"},
        {std::string("{}\0", 3), "invalid JSON text"},
        {"", "invalid JSON text"},
        {"{} {}", "invalid JSON text"},
        {"[1,]", "invalid JSON text"},
        {"1e400", "invalid JSON text"},
        {R"({"a":1,})", "invalid JSON text"},
        {"// comment\n{}", "invalid JSON text"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_strict(c.text);
        // Asserted because the detail on the next line may be read only from a failed result.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().detail(), c.detail) << c.text;
    }
}

}  // namespace
}  // namespace quorvi::protocol::json_read
