/*
 * Checks the text a streaming JSON writer produces when calls for keys, values and brackets are
 * chained and finish() hands over the result. Commas and key order follow from the sequence of
 * calls. A number that JSON cannot express makes finish() return nothing, while malformed bytes in
 * a string are repaired and the text is kept.
 */
#include "app/support/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace quorvi::app::json {
namespace {

// The keys go z, a, o to show that they are not sorted, and the empty object shows that no stray
// comma or space is added.
TEST(JsonWriterTest, WritesCompactlyInTheCallersOrder) {
    JsonWriter writer;
    writer.beginObject();
    writer.key("z").unsignedNumber(1);
    writer.key("a").beginArray().signedNumber(-2).boolean(true).string("x").endArray();
    writer.key("o").beginObject().endObject();
    writer.endObject();
    EXPECT_EQ(writer.finish(), R"({"z":1,"a":[-2,true,"x"],"o":{}})");
}

struct FloatCase {
    float value;
    const char* text;
};

class JsonWriterFloatTest : public ::testing::TestWithParam<FloatCase> {};

// Shortest means shortest for a float. Widened to double first, 0.1f would print as
// 0.10000000149011612 instead of 0.1.
TEST_P(JsonWriterFloatTest, WritesTheShortestTextOfTheFloat) {
    JsonWriter writer;
    writer.floatNumber(GetParam().value);
    EXPECT_EQ(writer.finish(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonWriterFloatTest,
                         ::testing::Values(FloatCase{0.1f, "0.1"}, FloatCase{10.0f, "10"}, FloatCase{-2.5f, "-2.5"},
                                           FloatCase{0.0f, "0"}, FloatCase{1e20f, "1e+20"},
                                           FloatCase{1280.75f, "1280.75"}));

// The bad value follows a good one and is followed by endArray(), so neither earlier valid output
// nor later calls bring the text back.
TEST(JsonWriterTest, ANonFiniteFloatSpoilsTheWholeText) {
    for (const float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
        JsonWriter writer;
        writer.beginArray().floatNumber(1.0f).floatNumber(bad).endArray();
        EXPECT_FALSE(writer.finish());
    }
}

TEST(JsonWriterTest, DoublesInTheShortestTextThatReadsBackAndNotFiniteSpoils) {
    JsonWriter writer;
    writer.beginArray().doubleNumber(0.1).doubleNumber(1.0 / 3.0).doubleNumber(788918400.5).endArray();
    EXPECT_EQ(writer.finish(), "[0.1,0.3333333333333333,788918400.5]");
    for (const double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        JsonWriter spoiled;
        spoiled.beginArray().doubleNumber(bad).endArray();
        EXPECT_FALSE(spoiled.finish());
    }
}

TEST(JsonWriterTest, EscapesAndRepairsStrings) {
    JsonWriter writer;
    writer.beginArray();
    writer.string("q\"b\\n\n\t\x01");
    // 0xFF can't occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD, while the characters
    // before it pass through unescaped.
    writer.string("设备\xFF");
    writer.endArray();
    EXPECT_EQ(writer.finish(), "[\"q\\\"b\\\\n\\n\\t\\u0001\",\"设备\xEF\xBF\xBD\"]");
}

// Long strings are scanned several bytes at a time: every ASCII byte and every multi-byte
// character, at every place in a run longer than one scanned block, comes out as it would alone.
TEST(JsonWriterTest, EscapesEveryByteWhereverItStandsInALongString) {
    const auto escaped = [](unsigned char byte) -> std::string {
        switch (byte) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
        }
        if (byte < 0x20) {
            char unicode[7];
            std::snprintf(unicode, sizeof unicode, "\\u%04x", byte);
            return unicode;
        }
        return std::string(1, static_cast<char>(byte));
    };
    std::vector<std::string> pieces;
    for (int byte = 0; byte < 0x80; ++byte) {
        // Built from a count and a character, because a C string would lose the null byte that the
        // loop starts with.
        pieces.emplace_back(1, static_cast<char>(byte));
    }
    pieces.emplace_back("Ã©");          // two bytes
    pieces.emplace_back("çª");      // three bytes
    pieces.emplace_back("ð");  // four bytes
    for (const std::string& piece : pieces) {
        const std::string shown =
            piece.size() == 1 ? escaped(static_cast<unsigned char>(piece[0])) : piece;
        // The filler totals 20 characters, so the piece moves from the very start (at = 0) to the
        // very end (at = 20) while the length stays the same.
        for (std::size_t at = 0; at <= 20; ++at) {
            const std::string text = std::string(at, 'a') + piece + std::string(20 - at, 'b');
            JsonWriter writer;
            writer.string(text);
            EXPECT_EQ(writer.finish(), "\"" + std::string(at, 'a') + shown + std::string(20 - at, 'b') + "\"")
                << "piece " << static_cast<int>(static_cast<unsigned char>(piece[0])) << " at " << at;
        }
    }
}

}  // namespace
}  // namespace quorvi::app::json
