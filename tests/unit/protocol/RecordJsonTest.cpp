/*
 * Checks the JSON records for apps and windows against their text form, against the protocol
 * messages they convert to, and against the encoded wire frame. The reading tests run tables of
 * texts through the parsers and look only at acceptance; the value tests then compare whole
 * records or exact output text. The conversion tests go from record to message and back, partly
 * through encode_control and decode_control_payload. Every test builds its own input, so none
 * depends on another having run.
 */
#include "core/protocol/AppSummaryJson.hpp"
#include "core/protocol/ControlEnvelope.hpp"
#include "core/protocol/WindowSummaryJson.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quorvi::protocol {
namespace {

// One row of a reading table: name labels a failure, since the text itself may be empty or hold a
// NUL, and accepted is the outcome the parser must give.
struct TextCase {
    std::string name;
    std::string text;
    bool accepted;
};

// App records have no required key, and a null stands for an empty string but is refused for
// numbers, booleans and arrays. Integers must be written as integers, so 1.0 and 1e2 are refused
// although their values are whole. Unknown keys are skipped whatever their type, yet a key
// repeated inside one of them still refuses the text.
TEST(AppSummaryJsonTest, ReadingRules) {
    // The rows holding a NUL pass an explicit length, because a string built from the literal
    // alone would end at the NUL: "[]\0[1]" is 6 bytes, and would otherwise shrink to the valid
    // text "[]".
    const std::vector<TextCase> cases = {
        {"empty array", "[]", true},
        {"white space around", " \n[ ]\t ", true},
        {"only bundle_id", R"([{"bundle_id":"com.a"}])", true},
        {"null string", R"([{"icon_png_b64":null,"name":null}])", true},
        {"unknown keys of any type", R"([{"z":{"a":[1,{"b":null}]},"y":null,"x":1.5}])", true},
        {"largest u32", R"([{"pid":4294967295,"window_count":0,"mru_rank":7}])", true},
        {"i32 extremes", R"([{"zoom_steps":-2147483648},{"zoom_steps":2147483647}])", true},
        {"windows", R"([{"windows":[{},{"window_id":3,"title":null,"is_minimized":true}]}])", true},
        {"empty windows", R"([{"windows":[]}])", true},

        {"empty text", "", false},
        {"not JSON", "[{]", false},
        {"object, not array", R"({"bundle_id":"a"})", false},
        {"element not object", "[1]", false},
        {"element null", "[null]", false},
        {"text after the array", "[] x", false},
        {"two arrays", "[][]", false},
        {"negative pid", R"([{"pid":-1}])", false},
        {"pid beyond u32", R"([{"pid":4294967296}])", false},
        {"fractional mru_rank", R"([{"mru_rank":1.5}])", false},
        {"integer written as float", R"([{"window_count":1.0}])", false},
        {"exponent integer", R"([{"window_count":1e2}])", false},
        {"zoom_steps below i32", R"([{"zoom_steps":-2147483649}])", false},
        {"zoom_steps above i32", R"([{"zoom_steps":2147483648}])", false},
        {"null number", R"([{"pid":null}])", false},
        {"null bool", R"([{"cannot_quit":null}])", false},
        {"null windows", R"([{"windows":null}])", false},
        {"number as bool", R"([{"is_zoomable":1}])", false},
        {"string as number", R"([{"pid":"12"}])", false},
        {"number as string", R"([{"name":12}])", false},
        {"windows not array", R"([{"windows":{}}])", false},
        {"window not object", R"([{"windows":[7]}])", false},
        {"bad window field", R"([{"windows":[{"window_id":-3}]}])", false},
        {"duplicate key", R"([{"name":"a","name":"b"}])", false},
        {"duplicate unknown key", R"([{"q":1,"q":1}])", false},
        {"duplicate key in window", R"([{"windows":[{"title":"a","title":"a"}]}])", false},
        {"duplicate key deeper", R"([{"z":{"k":1,"k":2}}])", false},
        {"invalid UTF-8", "[{\"name\":\"\xff\"}]", false},
        {"byte-order mark", "\xEF\xBB\xBF[]", false},
        {"NUL after the array", std::string("[]\0[1]", 6), false},
        {"NUL in white space", std::string("[\0]", 3), false},
    };
    for (const auto& c : cases) {
        const auto r = parse_app_summaries(c.text);
        EXPECT_EQ(r.has_value(), c.accepted) << c.name;
        // The error may be read only when there is no value; every refusal, whether of syntax or
        // of a field, must have the Protocol kind.
        if (!r) {
            EXPECT_EQ(r.error().kind(), QuorviError::Kind::Protocol) << c.name;
        }
    }
    // The same key in two different objects is no duplicate.
    EXPECT_TRUE(parse_app_summaries(R"([{"name":"a"},{"name":"b"}])").has_value());
}

// Keys that the text leaves out must take their defaults, and a null icon must read as an empty
// string. The text also puts mru_rank after windows and adds an unknown z_order, so neither key
// order nor the extra key may affect the result.
TEST(AppSummaryJsonTest, ValuesAndDefaults) {
    const auto apps = parse_app_summaries(
        R"([{"bundle_id":"com.b","icon_png_b64":null,"pid":42,"zoom_steps":-3,"is_installed_only":true,
             "windows":[{"title":"t"},{"window_id":4294967295,"is_fullscreen":true,"location_hint":"left"}],
             "mru_rank":9,"z_order":5}])");
    ASSERT_TRUE(apps.has_value()) << apps.error().to_string();
    // The size is asserted, not just expected, because the element access at the end would be out
    // of bounds on an empty list.
    ASSERT_EQ(apps->size(), 1u);
    // Comparing the whole record also catches a value that lands in a field the text never named.
    // The second window_id, 4294967295, is the largest 32-bit unsigned value and would not survive
    // a signed 32-bit step.
    const AppSummaryJson expected{
        .bundle_id = "com.b",
        .name = "",
        .pid = 42,
        .window_count = 0,
        .icon_png_b64 = "",
        .is_installed_only = true,
        .mru_rank = 9,
        .windows = {{.window_id = 0, .title = "t", .is_minimized = false, .is_fullscreen = false,
                     .location_hint = ""},
                    {.window_id = 4294967295, .title = "", .is_minimized = false, .is_fullscreen = true,
                     .location_hint = "left"}},
        .english_name = "",
        .cannot_quit = false,
        .zoom_steps = -3,
        .is_zoomable = false,
    };
    EXPECT_EQ((*apps)[0], expected);
}

// The output is compared as exact text, so key order is part of the contract. Empty strings are
// written as "" and not as null or left out, quotes are escaped, and characters outside ASCII go
// out as they are.
TEST(AppSummaryJsonTest, WritesEveryKeyInOrder) {
    const AppSummaryJson app{
        .bundle_id = "com.x",
        .name = "X \"1\"",
        .pid = 7,
        .window_count = 2,
        .icon_png_b64 = "",
        .is_installed_only = false,
        .mru_rank = 3,
        .windows = {{.window_id = 5, .title = "doc", .is_minimized = true, .is_fullscreen = false,
                     .location_hint = "主屏"}},
        .english_name = "X",
        .cannot_quit = true,
        .zoom_steps = -2,
        .is_zoomable = true,
    };
    EXPECT_EQ(app_summaries_to_json(std::vector{app}),
              R"([{"bundle_id":"com.x","name":"X \"1\"","pid":7,"window_count":2,"icon_png_b64":"",)"
              R"("is_installed_only":false,"mru_rank":3,"windows":[{"window_id":5,"title":"doc",)"
              R"("is_minimized":true,"is_fullscreen":false,"location_hint":"主屏"}],"english_name":"X",)"
              R"("cannot_quit":true,"zoom_steps":-2,"is_zoomable":true}])");
    EXPECT_EQ(app_summaries_to_json({}), "[]");
    std::string no_windows;
    // The append function writes one bare object onto the end of the given string, without the
    // array brackets. A record without windows still carries the key, with an empty array.
    append_app_summary_json(no_windows, AppSummaryJson{});
    EXPECT_NE(no_windows.find(R"("windows":[])"), std::string::npos);
    // The parse result is compared directly with a vector, which holds only if parsing succeeded
    // and the records are equal.
    EXPECT_EQ(parse_app_summaries(app_summaries_to_json(std::vector{app})), std::vector{app});
}

// Takes records through the whole path: JSON text, records, response message, encoded frame,
// decoded message and records again. The final comparison is with the records first parsed, so a
// loss at any step shows.
TEST(AppSummaryJsonTest, ThroughTheWireAndBack) {
    const auto apps = parse_app_summaries(
        R"([{"bundle_id":"b","windows":[{"window_id":2},{"window_id":1}]},{"bundle_id":"a","pid":9}])");
    ASSERT_TRUE(apps.has_value());
    const ListAppsResponse response = list_apps_response_of(*apps);
    ASSERT_EQ(response.apps.size(), 2u);
    // The windows come in as 2 and then 1, so finding 1 at the second place shows that input order
    // is kept and not sorted by id.
    EXPECT_EQ(response.apps[0].windows[1].window_id, 1u);
    EXPECT_EQ(response.apps[1].pid, 9u);

    const auto frame = encode_control(ControlEnvelope{.seq = 11, .payload = response});
    ASSERT_TRUE(frame.has_value());
    // decode_control_payload takes the bytes that follow the first four of an encoded frame, so
    // those four are cut off here.
    const auto decoded = decode_control_payload(frame->span().subspan(4));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(app_summaries_of(std::get<ListAppsResponse>(decoded->payload)), *apps);
    EXPECT_TRUE(app_summaries_of(ListAppsResponse{}).empty());
}

// Every field lands in the field of the same name, both ways: each value differs from the others,
// so a swap of two fields of one type shows.
TEST(AppSummaryJsonTest, ConversionMovesEveryFieldToItsNamesake) {
    // A field added to the record needs a distinct value here and in the message below; a field
    // left at its default on both sides would compare equal even if the conversion forgot it.
    const AppSummaryJson app{
        .bundle_id = "bundle",
        .name = "name",
        .pid = 3,
        .window_count = 4,
        .icon_png_b64 = "icon",
        .is_installed_only = true,
        .mru_rank = 7,
        .windows = {{.window_id = 81, .title = "t1", .is_minimized = true, .is_fullscreen = false,
                     .location_hint = "h1"},
                    {.window_id = 82, .title = "t2", .is_minimized = false, .is_fullscreen = true,
                     .location_hint = "h2"}},
        .english_name = "english",
        .cannot_quit = false,
        .zoom_steps = -11,
        .is_zoomable = true,
    };
    // The expected message is spelled out by hand and not produced by the conversion, so that the
    // two directions are checked independently and cannot cancel out each other's mistakes.
    const AppInfo info{
        .bundle_id = "bundle",
        .name = "name",
        .pid = 3,
        .window_count = 4,
        .icon_png_b64 = "icon",
        .is_installed_only = true,
        .mru_rank = 7,
        .windows = {{.window_id = 81, .title = "t1", .is_minimized = true, .is_fullscreen = false,
                     .location_hint = "h1"},
                    {.window_id = 82, .title = "t2", .is_minimized = false, .is_fullscreen = true,
                     .location_hint = "h2"}},
        .english_name = "english",
        .cannot_quit = false,
        .zoom_steps = -11,
        .is_zoomable = true,
    };
    EXPECT_EQ(to_app_info(app), info);
    EXPECT_EQ(app_summary_of(info), app);
    // The booleans the other way round, so that each one is seen both true and false.
    AppSummaryJson flipped = app;
    // Only the app's own booleans need flipping: the two windows already hold opposite values for
    // is_minimized and is_fullscreen.
    flipped.is_installed_only = false;
    flipped.cannot_quit = true;
    flipped.is_zoomable = false;
    AppInfo flipped_info = info;
    flipped_info.is_installed_only = false;
    flipped_info.cannot_quit = true;
    flipped_info.is_zoomable = false;
    EXPECT_EQ(to_app_info(flipped), flipped_info);
    EXPECT_EQ(app_summary_of(flipped_info), flipped);
}

// Unlike app records, a window must have a window_id that is not null, and one window without it
// refuses the whole array. The kind may be any 32-bit signed integer, named or not. Float fields
// take any JSON number, so 3 and 1e3 are fine, but neither null nor a quoted number. The keys
// z_order and scale_factor are not part of this record and are skipped like unknown ones.
TEST(WindowSummaryJsonTest, ReadingRules) {
    const std::vector<TextCase> cases = {
        {"empty array", "[]", true},
        {"only window_id", R"([{"window_id":1}])", true},
        {"kind outside the names", R"([{"window_id":1,"kind":7},{"window_id":2,"kind":-1}])", true},
        {"floats and integers", R"([{"window_id":1,"rel_x":-0.5,"rel_y":3,"width":1e3,"height":0}])", true},
        {"null strings", R"([{"window_id":1,"title":null,"icon_png_b64":null}])", true},
        {"unknown z_order", R"([{"window_id":1,"z_order":9,"scale_factor":1}])", true},

        {"missing window_id", R"([{"window_id":1},{"title":"x"}])", false},
        {"null window_id", R"([{"window_id":null}])", false},
        {"kind beyond i32", R"([{"window_id":1,"kind":3000000000}])", false},
        {"fractional kind", R"([{"window_id":1,"kind":0.5}])", false},
        {"negative parent", R"([{"window_id":1,"parent_window_id":-1}])", false},
        {"null float", R"([{"window_id":1,"width":null}])", false},
        {"string float", R"([{"window_id":1,"width":"800"}])", false},
        {"duplicate key", R"([{"window_id":1,"window_id":2}])", false},
        {"not an array", R"({"window_id":1})", false},
        {"text after", R"([{"window_id":1}],)", false},
        {"NUL after the array", std::string("[{\"window_id\":1}]\0x", 19), false},
    };
    for (const auto& c : cases) {
        const auto r = parse_window_summaries(c.text);
        EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    }
}

// Follows one window through reading, writing and reading again. Its window_id, 2147483903, is
// 2^31 + 255 and so fits only an unsigned 32-bit field, and its kind of 7 must stay a plain
// number.
TEST(WindowSummaryJsonTest, ValuesAndShortestFloats) {
    const auto windows = parse_window_summaries(
        R"([{"window_id":2147483903,"parent_window_id":4,"kind":7,"rel_x":0.1,"rel_y":-0.0,
             "width":1280,"height":720.25,"title":"a\nb","icon_png_b64":null}])");
    ASSERT_TRUE(windows.has_value());
    ASSERT_EQ(windows->size(), 1u);
    const WindowSummaryJson& w = (*windows)[0];
    EXPECT_EQ(w.window_id, 2147483903u);
    EXPECT_EQ(w.kind, 7);
    EXPECT_EQ(w.rel_x, 0.1f);
    // The sign bit is tested because -0.0 == 0.0 holds, so a comparison would pass even if the
    // sign were lost.
    EXPECT_TRUE(std::signbit(w.rel_y));
    EXPECT_EQ(w.width, 1280.0f);
    EXPECT_EQ(w.icon_png_b64, "");

    // Floats are written with the fewest digits that read back as the same float: 0.1 and not
    // 0.100000001, and 1280 without a fraction. Negative zero keeps its sign as -0.0, and the icon
    // that was read as null is written as "".
    EXPECT_EQ(window_summaries_to_json(*windows),
              R"([{"window_id":2147483903,"parent_window_id":4,"kind":7,"rel_x":0.1,"rel_y":-0.0,)"
              R"("width":1280,"height":720.25,"title":"a\nb","icon_png_b64":""}])");
    const auto again = parse_window_summaries(window_summaries_to_json(*windows));
    EXPECT_EQ(again, windows);
    // Equality does not tell the zeros apart: negative zero must come back negative.
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(std::signbit((*again)[0].rel_y));

    // Values at the edges of the float format. One third needs eight digits, 0.33333334, to be
    // told from its neighbours, and 1e-45 is the shortest form of the smallest positive float.
    // JSON has no way to write a NaN, so it becomes null.
    std::string odd;
    append_window_summary_json(odd, WindowSummaryJson{.window_id = 1,
                                                      .parent_window_id = 0,
                                                      .kind = 0,
                                                      .rel_x = 1.0f / 3,
                                                      .rel_y = 3.4028235e38f,
                                                      .width = std::numeric_limits<float>::quiet_NaN(),
                                                      .height = 1e-45f,
                                                      .title = "",
                                                      .icon_png_b64 = ""});
    EXPECT_EQ(odd, R"({"window_id":1,"parent_window_id":0,"kind":0,"rel_x":0.33333334,)"
                   R"("rel_y":3.4028235e+38,"width":null,"height":1e-45,"title":"","icon_png_b64":""})");
}

// Numbers beyond single precision round as IEEE arithmetic does: up to half a step above the
// largest float they read as the largest float, from there on as an infinity.
TEST(WindowSummaryJsonTest, FloatsRoundToNearestAtTheEndOfTheRange) {
    // The largest float is 2^128 - 2^104 and the step there is 2^104, so half a step above it is
    // 2^128 - 2^103, the tie value used in the table.
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The numbers are kept as text because a float literal would already have been rounded by the
    // compiler, leaving nothing for the parser to decide.
    const std::vector<std::pair<std::string, float>> cases = {
        {"3.4028234e38", kMax},              // just below the largest float
        {"3.4028235e38", kMax},              // its shortest form, just above it
        {"-3.4028235e+38", -kMax},
        {"3.4028235677973362e38", kMax},     // the last double below half a step
        {"3.4028235677973366e38", kInf},     // exactly half a step: rounds to even, an infinity
        {"-3.4028235677973366e38", -kInf},
        {"1e39", kInf},
        {"-1e300", -kInf},
        {"1e-46", 0.0f},
    };
    for (const auto& [text, expected] : cases) {
        const auto windows = parse_window_summaries(R"([{"window_id":1,"width":)" + text + "}]");
        // Out-of-range numbers must still be accepted: 1e39 gives an infinity and 1e-46, less than
        // half the smallest positive float, gives zero.
        ASSERT_TRUE(windows.has_value()) << text;
        EXPECT_EQ((*windows)[0].width, expected) << text;
    }

    // The largest float survives being written in shortest form and read again.
    const auto windows = parse_window_summaries(R"([{"window_id":1,"width":3.4028234e38,"height":-3.4028234e38}])");
    ASSERT_TRUE(windows.has_value());
    const std::string written = window_summaries_to_json(*windows);
    // Makes sure the case is really exercised: the written decimal lies slightly above the largest
    // float, so a reader that refused or overflowed on anything greater would fail in the next
    // step.
    ASSERT_NE(written.find("3.4028235e+38"), std::string::npos) << written;
    const auto again = parse_window_summaries(written);
    ASSERT_TRUE(again.has_value()) << written;
    EXPECT_EQ((*again)[0].width, kMax);
    EXPECT_EQ((*again)[0].height, -kMax);
    // A second write must give the same text, so repeated round trips do not drift.
    EXPECT_EQ(window_summaries_to_json(*again), written);
}

// When records become a topology update, z_order is the position in the list, counted from 0, and
// scale_factor is always 2.0. Window 20 says z_order 9 in the text but must get 0, since the
// record does not carry that key.
TEST(WindowSummaryJsonTest, SentWindowsGetPositionAndScale) {
    const auto windows = parse_window_summaries(
        R"([{"window_id":20,"z_order":9},{"window_id":10,"kind":1},{"window_id":30}])");
    ASSERT_TRUE(windows.has_value());
    const WindowTopologyUpdate update = window_topology_of(*windows);
    ASSERT_EQ(update.windows.size(), 3u);
    // The ids are in neither rising nor falling order, so sorting them either way would show.
    const std::uint32_t ids[] = {20, 10, 30};
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(update.windows[i].window_id, ids[i]);
        EXPECT_EQ(update.windows[i].z_order, i);
        EXPECT_EQ(update.windows[i].scale_factor, 2.0f);
    }
    // The record's number 1 becomes the enumerator Popup.
    EXPECT_EQ(update.windows[1].kind, WindowKind::Popup);

    // Back from the wire: same order, without scale_factor and z_order.
    const auto frame = encode_control(ControlEnvelope{.seq = 3, .payload = update});
    ASSERT_TRUE(frame.has_value());
    const auto decoded = decode_control_payload(frame->span().subspan(4));
    ASSERT_TRUE(decoded.has_value());
    // The records compare equal although the update gained a scale and a position, because those
    // two are dropped on the way back.
    EXPECT_EQ(window_summaries_of(std::get<WindowTopologyUpdate>(decoded->payload)), *windows);
}

// The second argument of to_window_info is the z_order to store, here 9; the scale of 2.0 comes
// from the conversion itself. Going back, both are dropped, and kind changes between the number 2
// and Menu.
TEST(WindowSummaryJsonTest, ConversionMovesEveryFieldToItsNamesake) {
    const WindowSummaryJson summary{.window_id = 1,
                                    .parent_window_id = 2,
                                    .kind = 2,
                                    .rel_x = 4.5f,
                                    .rel_y = 5.5f,
                                    .width = 6.5f,
                                    .height = 7.5f,
                                    .title = "title",
                                    .icon_png_b64 = "icon"};
    const WindowInfo info{.window_id = 1,
                          .parent_window_id = 2,
                          .kind = WindowKind::Menu,
                          .rel_x = 4.5f,
                          .rel_y = 5.5f,
                          .width = 6.5f,
                          .height = 7.5f,
                          .scale_factor = 2.0f,
                          .title = "title",
                          .z_order = 9,
                          .icon_png_b64 = "icon"};
    EXPECT_EQ(to_window_info(summary, 9), info);
    EXPECT_EQ(window_summary_of(info), summary);
}

// Starts from a message with a scale other than 2.0 and a z_order other than its position, and
// checks the exact text to show that neither reaches the JSON. Positive zeros are written as 0,
// unlike negative zero, which keeps its fraction.
TEST(WindowSummaryJsonTest, ReceivedWindowDropsScaleAndOrder) {
    WindowInfo info;
    info.window_id = 5;
    info.kind = WindowKind::Popup;
    info.scale_factor = 1.0f;
    info.z_order = 7;
    info.title = "t";
    const std::string json = window_summaries_to_json(window_summaries_of(WindowTopologyUpdate{{info}}));
    EXPECT_EQ(json, R"([{"window_id":5,"parent_window_id":0,"kind":1,"rel_x":0,"rel_y":0,"width":0,)"
                    R"("height":0,"title":"t","icon_png_b64":""}])");
    EXPECT_EQ(window_summaries_to_json({}), "[]");
}

}  // namespace
}  // namespace quorvi::protocol
