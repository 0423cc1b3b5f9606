/*
 * Checks the JSON forms of app summaries, window topology items and device probes. The decoders
 * return an optional that is empty on bad input, and the encoders for app and window lists do the
 * same for values that cannot be written. The models differ in strictness: an app summary fills
 * missing keys with defaults, whereas topology items and probe answers need their keys. Expected
 * texts are compared as whole strings, so key order and number format are part of what is fixed
 * here.
 */
#include "app/bridge/models/AppListModels.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvi::app {
namespace {

TEST(RemoteAppSummaryTest, AnEmptyObjectTakesTheDefaults) {
    const auto app = decodeRemoteAppSummary("{}");
    ASSERT_TRUE(app);
    EXPECT_EQ(*app, RemoteAppSummary{});
    // The id is not empty even for a default summary, so an empty id cannot serve as a test for
    // one.
    EXPECT_EQ(app->id(), "-0");
}

struct SummaryCase {
    const char* name;
    const char* json;
    bool decodes;
    std::size_t windows;
};

class RemoteAppSummaryDecodeTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(RemoteAppSummaryDecodeTest, IsLenientAboutMissingKeysOnly) {
    const auto app = decodeRemoteAppSummary(GetParam().json);
    ASSERT_EQ(app.has_value(), GetParam().decodes) << GetParam().json;
    // Failing cases carry a window count of 0 only to fill the field; it is not compared.
    if (app) {
        EXPECT_EQ(app->windows.size(), GetParam().windows);
    }
}

// A null list counts as a missing one, but a value of the wrong type fails. A pid of -1 is refused
// while zoom_steps of -3 is accepted, and one bad window fails the whole app.
INSTANTIATE_TEST_SUITE_P(Cases, RemoteAppSummaryDecodeTest,
                         ::testing::Values(SummaryCase{"NullWindows", R"({"windows":null})", true, 0},
                                           SummaryCase{"EmptyWindow", R"({"windows":[{}]})", true, 1},
                                           SummaryCase{"NegativePid", R"({"pid":-1})", false, 0},
                                           SummaryCase{"ZoomStepsNegative", R"({"zoom_steps":-3})", true, 0},
                                           SummaryCase{"BadWindow", R"({"windows":[{"is_minimized":1}]})", false, 0},
                                           SummaryCase{"WindowsNotAList", R"({"windows":{}})", false, 0},
                                           SummaryCase{"NotAnObject", "[]", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteAppSummaryTest, EncodesElevenKeysWithoutIconTwelveWithIt) {
    RemoteAppSummary app;
    app.bundle_id = "com.example";
    app.pid = 7;
    // window_count stays 0 in the expected text although a window is added: the encoder writes the
    // stored field and does not count the list.
    app.windows.push_back({3, "t", true, false, ""});
    const RemoteAppSummary list[] = {app};
    EXPECT_EQ(encodeAppList(list),
              R"([{"bundle_id":"com.example","name":"","pid":7,"window_count":0,"is_installed_only":false,)"
              R"("mru_rank":0,"windows":[{"window_id":3,"title":"t","is_minimized":true,"is_fullscreen":false,)"
              R"("location_hint":""}],"english_name":"","cannot_quit":false,"zoom_steps":0,"is_zoomable":false}])");
    app.icon_png_b64 = "iVBO";
    // The first array holds a copy made before the icon was set, so a new one is needed.
    const RemoteAppSummary withIcon[] = {app};
    const std::string encoded = *encodeAppList(withIcon);
    // The icon key is written between window_count and is_installed_only, not at the end.
    EXPECT_NE(encoded.find(R"("window_count":0,"icon_png_b64":"iVBO","is_installed_only")"), std::string::npos);
    EXPECT_EQ(encodeAppList({}), "[]");
}

TEST(RemoteAppSummaryTest, DifferOnlyInRecencyAreNotEqual) {
    RemoteAppSummary a;
    RemoteAppSummary b;
    // Rank takes part in equality, so a change in recency alone makes two summaries differ.
    b.mru_rank = 1;
    EXPECT_NE(a, b);
}

TEST(WindowTopologyItemTest, EncodesTheIconOnlyWhenPresentAndRefusesNonFinite) {
    // 0x7fffff00 is written as 2147483392, and whole floats lose their decimal point: 1 and not
    // 1.0.
    WindowTopologyItem item{0x7fffff00, 0, 0, 0.5f, 1, 1280, 800, "Desktop", std::nullopt};
    const WindowTopologyItem one[] = {item};
    EXPECT_EQ(encodeWindowTopology(one),
              R"([{"window_id":2147483392,"parent_window_id":0,"kind":0,"rel_x":0.5,"rel_y":1,"width":1280,)"
              R"("height":800,"title":"Desktop"}])");
    EXPECT_EQ(encodeWindowTopology({}), "[]");
    item.width = std::numeric_limits<float>::quiet_NaN();
    const WindowTopologyItem bad[] = {item};
    // One item with NaN refuses the whole list; no shortened list is returned.
    EXPECT_FALSE(encodeWindowTopology(bad));
}

TEST(WindowTopologyItemTest, DecodingRequiresEveryKeyButTheIcon) {
    const std::string full =
        R"({"window_id":1,"parent_window_id":0,"kind":2,"rel_x":1,"rel_y":2,"width":3,"height":4,"title":"t"})";
    EXPECT_TRUE(decodeWindowTopologyItem(full));
    // Each pass cuts one key with its value out of the full text. For window_id the cut takes the
    // comma after it too. This relies on no value holding a comma or brace.
    for (const char* key : {"window_id", "parent_window_id", "kind", "rel_x", "rel_y", "width", "height", "title"}) {
        std::string without = full;
        const std::size_t at = without.find(std::string("\"") + key + "\"");
        const std::size_t end = without.find_first_of(",}", at);
        without.erase(at, end - at + (without[end] == ',' ? 1 : 0));
        // Title is last, so its cut ends at the brace and leaves "height":4,} behind. The comma
        // before the brace must go, or the text would fail as bad JSON and not for the missing
        // key.
        if (without[without.size() - 2] == ',') {
            without.erase(without.size() - 2, 1);
        }
        EXPECT_FALSE(decodeWindowTopologyItem(without)) << without;
    }
}

TEST(DeviceProbeModelsTest, QueriesWriteEveryKeyAndAnswersNeedEveryKey) {
    const DeviceProbeQueryModel queries[] = {{"id1", "123456789", "", ""}};
    EXPECT_EQ(encodeProbeQueries(queries), R"([{"id":"id1","target":"123456789","pin":"","endpoint_id":""}])");
    EXPECT_EQ(decodeProbeQueries(*encodeProbeQueries(queries))->at(0), queries[0]);

    const auto answers = decodeProbeResults(R"([{"id":"a","online":true,"via":"lan","remote_name":"Mac"}])");
    ASSERT_TRUE(answers);
    EXPECT_EQ(answers->at(0), (DeviceProbeResultModel{"a", true, "lan", "Mac"}));
    // An empty list decodes to a present, empty vector, which is distinct from a failed decode.
    EXPECT_EQ(decodeProbeResults("[]"), std::vector<DeviceProbeResultModel>{});
    // A missing key, a null and a number in place of a boolean each fail the list.
    EXPECT_FALSE(decodeProbeResults(R"([{"id":"a","online":true,"via":"lan"}])"));
    EXPECT_FALSE(decodeProbeResults(R"([{"id":"a","online":true,"via":"lan","remote_name":null}])"));
    EXPECT_FALSE(decodeProbeResults(R"([{"id":"a","online":1,"via":"lan","remote_name":""}])"));
}

}  // namespace
}  // namespace quorvi::app
