#include "app/support/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvi::app::json {
namespace {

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

TEST_P(JsonWriterFloatTest, WritesTheShortestTextOfTheFloat) {
    JsonWriter writer;
    writer.floatNumber(GetParam().value);
    EXPECT_EQ(writer.finish(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonWriterFloatTest,
                         ::testing::Values(FloatCase{0.1f, "0.1"}, FloatCase{10.0f, "10"}, FloatCase{-2.5f, "-2.5"},
                                           FloatCase{0.0f, "0"}, FloatCase{1e20f, "1e+20"},
                                           FloatCase{1280.75f, "1280.75"}));

TEST(JsonWriterTest, ANonFiniteFloatSpoilsTheWholeText) {
    for (const float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
        JsonWriter writer;
        writer.beginArray().floatNumber(1.0f).floatNumber(bad).endArray();
        EXPECT_FALSE(writer.finish());
    }
}

TEST(JsonWriterTest, EscapesAndRepairsStrings) {
    JsonWriter writer;
    writer.beginArray();
    writer.string("q\"b\\n\n\t\x01");
    writer.string("设备\xFF");
    writer.endArray();
    EXPECT_EQ(writer.finish(), "[\"q\\\"b\\\\n\\n\\t\\u0001\",\"设备\xEF\xBF\xBD\"]");
}

}  // namespace
}  // namespace quorvi::app::json
