/*
 * Checks the decoding and encoding of control events, a single model whose many optional fields
 * serve all event types. Most checks decode a text and encode the result again: since absent
 * fields are not written, the new text shows exactly which fields were taken. Only the type is
 * required, and its value is not checked against a list of known ones. A present field must have
 * the right type and range, or the whole event fails.
 */
#include "app/bridge/models/ControlEventMessage.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

// A control event text: whether it decodes, and its re-encoding when it does (the encoding
// writes "type" and then exactly the present fields, so it shows what was decoded).
struct DecodeCase {
    // Used as the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    const char* json;
    const char* encoded;  // nullptr: the event fails
};

class ControlEventDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ControlEventDecodeTest, DecodesStrictly) {
    const DecodeCase& c = GetParam();
    const std::optional<ControlEventMessage> event = decodeControlEvent(c.json);
    // Returning here also keeps the null pointer out of the text comparison below, where it would
    // be undefined behaviour.
    if (c.encoded == nullptr) {
        EXPECT_FALSE(event) << c.json;
        return;
    }
    ASSERT_TRUE(event) << c.json;
    // The encoder returns an optional, so an encoding that fails is unequal to the expected text
    // and is reported too.
    EXPECT_EQ(encodeControlEvent(*event), c.encoded);
}

// Range cases sit just outside or on a limit: 4294967296 is one more than a 32-bit unsigned value
// holds, 1e39 exceeds the largest float of about 3.4e38, and 18446744073709551615 is the largest
// 64-bit value, which must keep all its digits. Null equals absent, unknown keys are dropped and
// unknown types are kept. Nested lists follow their own models: a window without a title fails the
// event, while an app with only a bundle id gains the defaults, so its encoding is longer than the
// input.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlEventDecodeTest,
    ::testing::Values(
        DecodeCase{"TypeAlone", R"({"type":"mouse"})", R"({"type":"mouse"})"},
        DecodeCase{"EmptyObject", "{}", nullptr},
        DecodeCase{"NullType", R"({"type":null})", nullptr},
        DecodeCase{"NumericType", R"({"type":5})", nullptr},
        DecodeCase{"NotAnObject", R"(["type","mouse"])", nullptr},
        DecodeCase{"NotJson", "type=mouse", nullptr},
        DecodeCase{"KeyCodeNegative", R"({"type":"key","key_code":-1})", nullptr},
        DecodeCase{"KeyCodeBeyondU32", R"({"type":"key","key_code":4294967296})", nullptr},
        DecodeCase{"KeyCode", R"({"type":"key","key_code":13})", R"({"type":"key","key_code":13})"},
        DecodeCase{"KeyCodeFraction", R"({"type":"key","key_code":12.5})", nullptr},
        DecodeCase{"BooleanFromNumber", R"({"type":"scroll","is_continuous":1})", nullptr},
        DecodeCase{"Boolean", R"({"type":"scroll","is_continuous":true})",
                   R"({"type":"scroll","is_continuous":true})"},
        DecodeCase{"FloatFromString", R"({"type":"mouse","x":"10"})", nullptr},
        DecodeCase{"FloatFromInteger", R"({"type":"mouse","x":10})", R"({"type":"mouse","x":10})"},
        DecodeCase{"FloatBeyondF32", R"({"type":"mouse","x":1e39})", nullptr},
        DecodeCase{"NullIsAbsent", R"({"type":"mouse","x":null})", R"({"type":"mouse"})"},
        DecodeCase{"UnknownKeyIgnored", R"({"type":"notification","title":"a","timestamp_ms":5})",
                   R"({"type":"notification","title":"a"})"},
        DecodeCase{"UnknownTypeKept", R"({"type":"future_kind","window_id":3})",
                   R"({"type":"future_kind","window_id":3})"},
        DecodeCase{"Int32Negative", R"({"type":"mouse","event_type":-1})", R"({"type":"mouse","event_type":-1})"},
        DecodeCase{"U64Large", R"({"type":"file_drop","total_bytes":18446744073709551615})",
                   R"({"type":"file_drop","total_bytes":18446744073709551615})"},
        DecodeCase{"TopologyElementWithoutTitle",
                   R"({"type":"window_topology","windows":[{"window_id":1,"parent_window_id":0,"kind":0,)"
                   R"("rel_x":0,"rel_y":0,"width":10,"height":10}]})",
                   nullptr},
        DecodeCase{"TopologyNullIcon",
                   R"({"type":"window_topology","windows":[{"window_id":1,"parent_window_id":0,"kind":0,)"
                   R"("rel_x":0,"rel_y":0,"width":10,"height":10,"title":"t","icon_png_b64":null}]})",
                   R"({"type":"window_topology","windows":[{"window_id":1,"parent_window_id":0,"kind":0,)"
                   R"("rel_x":0,"rel_y":0,"width":10,"height":10,"title":"t"}]})"},
        DecodeCase{"AppsWithOnlyBundleIds", R"({"type":"list_apps_resp","apps":[{"bundle_id":"a"},{"bundle_id":"b"}]})",
                   R"({"type":"list_apps_resp","apps":[{"bundle_id":"a","name":"","pid":0,"window_count":0,)"
                   R"("is_installed_only":false,"mru_rank":0,"windows":[],"english_name":"","cannot_quit":false,)"
                   R"("zoom_steps":0,"is_zoomable":false},{"bundle_id":"b","name":"","pid":0,"window_count":0,)"
                   R"("is_installed_only":false,"mru_rank":0,"windows":[],"english_name":"","cannot_quit":false,)"
                   R"("zoom_steps":0,"is_zoomable":false}]})"},
        DecodeCase{"AppWithNegativePid", R"({"type":"list_apps_resp","apps":[{"pid":-1}]})", nullptr},
        DecodeCase{"StopSession", R"({"type":"stop_session","window_id":7})",
                   R"({"type":"stop_session","window_id":7})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Comparing one string that holds the fields in the encoder's order catches a lost field, a
// changed value and a changed order at once. A field added to the model needs its key here, at the
// place where the encoder writes it, or the comparison does not cover it.
TEST(ControlEventMessageTest, EveryFieldDecodesAndEncodesInFieldOrder) {
    // The text has no spaces because the encoder writes none. The fractions, such as 1.5 and
    // -0.25, are exact in binary and come back as the same digits. Zeros, false values and the two
    // empty lists are there on purpose: they are present values and must be written, not mistaken
    // for absent ones.
    const std::string all =
        R"({"type":"t","window_id":1,"bundle_id":"b","x":1.5,"y":2.5,"width":3,"height":4,"event_type":-2,)"
        R"("button":1,"click_count":2,"modifiers":264,"delta_x":0.25,"delta_y":-0.25,"is_continuous":true,)"
        R"("scroll_phase":4,"momentum_phase":1,"key_code":13,"is_down":true,"is_repeat":false,"text":"文字😀",)"
        R"("app_bundle_id":"ab","title":"ti","subtitle":"su","body":"bo","badge_text":"3","kind":"ibeam",)"
        R"("hotspot_x":0,"hotspot_y":0,"content_hash":"h","clip_kind":1,"mime_type":"image/png","image_b64":"AA==",)"
        R"("blob_id":"B","local_path":"/p","filename":"f","received_bytes":5,"total_bytes":6,"transfer_state":2,)"
        R"("link_mode":"lan","rtt_ms":7,"remote_addr":"1.2.3.4:5","peer_os":"linux","physical_lan":true,)"
        R"("screen_off":false,"supported":true,"allowed_by_host":false,"screen_off_active":true,"status_hint":"s",)"
        R"("include_installed":true,"enabled":true,"canvas_width_pt":390,"canvas_height_pt":844,)"
        R"("device_pixel_ratio":3,"preferred_base_width":390,"device_kind":"phone","target_window_id":9,)"
        R"("font_zoom_delta":-1,"has_default_zoom_override":true,"default_zoom_steps":2,)"
        R"("height_overflow_policy":1,"defer_restore_until_disconnect":true,"has_disconnect_grace_override":false,)"
        R"("disconnect_grace_secs":30,"force_restore_all":false,"action":4,"pid":77,"audio_enabled":true,)"
        R"("mute_host":false,"quality_mode":2,"max_long_edge":1920,"max_fps":60,"max_bitrate_kbps":8000,)"
        R"("prefer_hevc":true,"hevc_unsupported":false,"windows":[],"apps":[]})";
    const std::optional<ControlEventMessage> event = decodeControlEvent(all);
    ASSERT_TRUE(event);
    EXPECT_EQ(encodeControlEvent(*event), all);
    // Checks some decoded values directly, since two fields swapped in both the decoder and the
    // encoder would still give the same text. 0x108 is the 264 in the input.
    EXPECT_EQ(event->modifiers, 0x108u);
    EXPECT_EQ(event->text, "文字😀");
    // The float comparison takes plain floats, so the optional is dereferenced here; the lines
    // above compare an optional with a value.
    EXPECT_FLOAT_EQ(*event->delta_y, -0.25f);
}

TEST(ControlEventMessageTest, AnEventWithANonFiniteFloatIsNotEncoded) {
    ControlEventMessage event;
    event.type = "mouse";
    // Set on the model directly, because JSON text cannot spell infinity and the decoder refuses
    // numbers too large for a float. The encoder then returns nothing, not an event without x.
    event.x = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(encodeControlEvent(event));
}

}  // namespace
}  // namespace quorvi::app
