/*
 * Pins the JSON text that control events turn into, byte for byte. Most samples start as a
 * protocol payload, are wrapped in an envelope and pass through envelope_to_json; the two events
 * without a payload kind go straight to control_event_json. One golden table serves two tests, an
 * exact comparison and a round trip through Python, so a new event type needs a row there. The
 * other tests cover escaping, base64, odd enum values and numeric limits, mostly by parsing the
 * text again.
 */
#include "core/ffi/ControlEventJson.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

// Messages are built with only the fields a case is about; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvi::ffi {
namespace {

using namespace protocol;

// Gives every envelope the same conspicuous seq, so the golden test can search the output for
// those digits and prove that it does not leak. No sample may contain that digit run itself.
std::string json_of(Payload payload) {
    return envelope_to_json(ControlEnvelope{.seq = 987654321, .payload = std::move(payload)});
}

// type is the expected value of the "type" key and also labels failures; actual is rendered when
// the table is built.
struct Golden {
    std::string type;
    std::string actual;
    std::string expected;
};

// One event of each of the 26 types, in type order.
std::vector<Golden> goldens() {
    // Every field gets a value, mostly different from its default, so that a key that is dropped
    // or swapped changes the golden text.
    AppInfo app{
        .bundle_id = "com.a",
        .name = "A",
        .pid = 12,
        .window_count = 1,
        .icon_png_b64 = "iVBO",
        .is_installed_only = false,
        .mru_rank = 2,
        .windows = {{.window_id = 5, .title = "doc", .is_minimized = false, .is_fullscreen = true,
                     .location_hint = "left"}},
        .english_name = "A",
        .cannot_quit = true,
        .zoom_steps = -1,
        .is_zoomable = true,
    };
    // The parent has z_order 0 and its popup 1. The table passes them in this order and expects it
    // back, while scale_factor and z_order themselves do not appear in the JSON.
    WindowInfo b{.window_id = 20, .width = 800, .height = 600, .scale_factor = 2, .title = "B", .z_order = 0};
    WindowInfo a{.window_id = 10,
                 .parent_window_id = 20,
                 .kind = WindowKind::Popup,
                 .rel_x = 10.5f,
                 .rel_y = -4,
                 .width = 200,
                 .height = 100,
                 .scale_factor = 2,
                 .title = "A",
                 .z_order = 1,
                 .icon_png_b64 = "Zm9v"};
    // State 0 makes this the drop itself. The copy below differs only in received_bytes and state,
    // yet becomes another event type.
    const FileDropAction drop{.window_id = 7,
                              .x = 10,
                              .y = 20.5f,
                              .blob_id = "blob-1",
                              .filename = "a.txt",
                              .total_bytes = 1024,
                              .received_bytes = 0,
                              .state = 0};
    FileDropAction progress = drop;
    progress.received_bytes = 512;
    progress.state = 1;
    // The remote address and the mode are independent inputs here: the event reports the mode it
    // is given, and physical_lan may be true beside a relay.
    const transport::LinkTelemetry link{.remote = "100.64.1.5:39481", .rtt_ms = 12, .physical_lan = true,
                                      .mode = transport::LinkMode::WanRelay};

    // Keys must appear in exactly this order. Whole floats keep a ".0" (20 becomes 20.0) while
    // integers do not, and the fractions used are exact in binary, so no rounding enters the text.
    // Some fields are left out on purpose: codec and max_fps of a session start, the cursor's
    // png_data, the clipboard's blob_id. The last row needs the R"x( delimiter because its text
    // contains a parenthesis followed by a quote, which would end a plain raw string.
    return {
        {"list_apps_req", json_of(ListAppsRequest{.include_installed = true}),
         R"({"type":"list_apps_req","include_installed":true})"},
        {"list_apps_resp", json_of(ListAppsResponse{.apps = {app}}),
         R"({"type":"list_apps_resp","apps":[{"bundle_id":"com.a","name":"A","pid":12,"window_count":1,)"
         R"("icon_png_b64":"iVBO","is_installed_only":false,"mru_rank":2,"windows":[{"window_id":5,)"
         R"("title":"doc","is_minimized":false,"is_fullscreen":true,"location_hint":"left"}],)"
         R"("english_name":"A","cannot_quit":true,"zoom_steps":-1,"is_zoomable":true}]})"},
        {"start_session", json_of(StartSessionRequest{.bundle_id = "com.a", .window_id = 5, .max_fps = 60, .codec = 2}),
         R"({"type":"start_session","bundle_id":"com.a","window_id":5})"},
        {"stop_session", json_of(StopSessionRequest{.window_id = 5}), R"({"type":"stop_session","window_id":5})"},
        {"mouse",
         json_of(MouseEvent{.window_id = 7, .x = 10.5f, .y = 20, .type = MouseEventType::Down, .button = 0,
                            .click_count = 1, .modifiers = 0}),
         R"({"type":"mouse","window_id":7,"x":10.5,"y":20.0,"event_type":1,"button":0,"click_count":1,"modifiers":0})"},
        {"scroll",
         json_of(ScrollEvent{.window_id = 7, .x = 1.5f, .y = 2.25f, .delta_x = -0.5f, .delta_y = 12,
                             .is_continuous = true, .modifiers = 8, .scroll_phase = 1, .momentum_phase = 2}),
         R"({"type":"scroll","window_id":7,"x":1.5,"y":2.25,"delta_x":-0.5,"delta_y":12.0,"is_continuous":true,)"
         R"("modifiers":8,"scroll_phase":1,"momentum_phase":2})"},
        {"key",
         json_of(KeyEvent{.window_id = 7, .key_code = 36, .is_down = true, .is_repeat = false, .modifiers = 1048576}),
         R"({"type":"key","window_id":7,"key_code":36,"is_down":true,"is_repeat":false,"modifiers":1048576})"},
        {"text_commit", json_of(TextCommitEvent{.window_id = 7, .text = "你好"}),
         R"({"type":"text_commit","window_id":7,"text":"你好"})"},
        {"request_keyframe", json_of(RequestKeyframe{.window_id = 9}), R"({"type":"request_keyframe","window_id":9})"},
        {"audio_control", json_of(AudioControlRequest{.enabled = true, .mute_host = false}),
         R"({"type":"audio_control","audio_enabled":true,"mute_host":false})"},
        {"stream_quality",
         json_of(StreamQualityRequest{.quality_mode = 2, .max_long_edge = 1920, .max_fps = 60,
                                      .max_bitrate_kbps = 8000, .prefer_hevc = true, .hevc_unsupported = false}),
         R"({"type":"stream_quality","quality_mode":2,"max_long_edge":1920,"max_fps":60,"max_bitrate_kbps":8000,)"
         R"("prefer_hevc":true,"hevc_unsupported":false})"},
        {"congestion_hint", control_event_json(CongestionHintEvent{.window_id = 3}),
         R"({"type":"congestion_hint","window_id":3})"},
        {"resize_window", json_of(ResizeWindowRequest{.window_id = 4, .width = 1280, .height = 720.5f}),
         R"({"type":"resize_window","window_id":4,"width":1280.0,"height":720.5})"},
        {"notification",
         json_of(NotificationEvent{.app_bundle_id = "com.mail", .title = "New", .subtitle = "", .body = "Hi",
                                   .timestamp_ms = 1700000000123}),
         R"({"type":"notification","app_bundle_id":"com.mail","title":"New","subtitle":"","body":"Hi",)"
         R"("timestamp_ms":1700000000123})"},
        {"badge_update", json_of(BadgeUpdate{.app_bundle_id = "com.mail", .badge_text = "3"}),
         R"({"type":"badge_update","app_bundle_id":"com.mail","badge_text":"3"})"},
        {"cursor", json_of(CursorUpdate{.kind = "arrow", .png_data = {1, 2, 3}, .hotspot_x = 4, .hotspot_y = 0.5f}),
         R"({"type":"cursor","kind":"arrow","hotspot_x":4.0,"hotspot_y":0.5})"},
        {"window_topology", json_of(WindowTopologyUpdate{.windows = {b, a}}),
         R"({"type":"window_topology","windows":[{"window_id":20,"parent_window_id":0,"kind":0,"rel_x":0.0,)"
         R"("rel_y":0.0,"width":800.0,"height":600.0,"title":"B","icon_png_b64":""},{"window_id":10,)"
         R"("parent_window_id":20,"kind":1,"rel_x":10.5,"rel_y":-4.0,"width":200.0,"height":100.0,"title":"A",)"
         R"("icon_png_b64":"Zm9v"}]})"},
        {"clipboard_sync",
         json_of(ClipboardSync{.content_hash = "h1", .kind = ClipboardKind::Image, .text = "", .blob_id = "b",
                               .mime_type = "image/png", .image_data = {0x89, 'P', 'N', 'G'}}),
         R"({"type":"clipboard_sync","content_hash":"h1","clip_kind":1,"text":"","mime_type":"image/png",)"
         R"("image_b64":"iVBORw=="})"},
        {"file_drop", json_of(drop),
         R"({"type":"file_drop","window_id":7,"x":10.0,"y":20.5,"blob_id":"blob-1","local_path":"a.txt",)"
         R"("total_bytes":1024})"},
        {"file_transfer_progress", json_of(progress),
         R"({"type":"file_transfer_progress","window_id":7,"x":10.0,"y":20.5,"blob_id":"blob-1",)"
         R"("filename":"a.txt","received_bytes":512,"total_bytes":1024,"transfer_state":1})"},
        {"link_quality", control_event_json(link_quality_event(link, "macos")),
         R"({"type":"link_quality","link_mode":"wan_relay","rtt_ms":12,"remote_addr":"100.64.1.5:39481",)"
         R"("peer_os":"macos","physical_lan":true})"},
        {"mobile_viewport",
         json_of(MobileViewportRequest{.enabled = true,
                                       .canvas_width_pt = 390,
                                       .canvas_height_pt = 844.5f,
                                       .device_pixel_ratio = 3,
                                       .preferred_base_width = 1280,
                                       .device_kind = "phone",
                                       .target_window_id = 8,
                                       .font_zoom_delta = -2,
                                       .has_default_zoom_override = true,
                                       .default_zoom_steps = 1,
                                       .height_overflow_policy = 2,
                                       .defer_restore_until_disconnect = true,
                                       .has_disconnect_grace_override = false,
                                       .disconnect_grace_secs = 30,
                                       .force_restore_all = true}),
         R"({"type":"mobile_viewport","enabled":true,"canvas_width_pt":390.0,"canvas_height_pt":844.5,)"
         R"("device_pixel_ratio":3.0,"preferred_base_width":1280,"device_kind":"phone","target_window_id":8,)"
         R"("font_zoom_delta":-2,"has_default_zoom_override":true,"default_zoom_steps":1,)"
         R"("height_overflow_policy":2,"defer_restore_until_disconnect":true,)"
         R"("has_disconnect_grace_override":false,"disconnect_grace_secs":30,"force_restore_all":true})"},
        {"app_action",
         json_of(AppActionRequest{.action = AppActionKind::QuitApp, .bundle_id = "com.a", .pid = 123, .window_id = 5}),
         R"({"type":"app_action","action":3,"bundle_id":"com.a","pid":123,"window_id":5})"},
        {"host_screen_power_req", json_of(HostScreenPowerRequest{.screen_off = true}),
         R"({"type":"host_screen_power_req","screen_off":true})"},
        {"host_screen_power_state",
         json_of(HostScreenPowerState{.supported = true, .allowed_by_host = false, .physical_lan = true,
                                      .screen_off_active = false, .status_hint = "needs LAN"}),
         R"({"type":"host_screen_power_state","supported":true,"allowed_by_host":false,"physical_lan":true,)"
         R"("screen_off_active":false,"status_hint":"needs LAN"})"},
        {"other", json_of(Ping{.timestamp_us = 5}),
         R"x({"type":"other","debug":"Some(Ping(Ping { timestamp_us: 5 }))"})x"},
    };
}

TEST(ControlEventJsonTest, GoldenTextOfEveryType) {
    const auto cases = goldens();
    // Ties the table to the variant: adding an event type without a golden row fails here before
    // any text is compared.
    ASSERT_EQ(cases.size(), std::variant_size_v<ControlEventJson>);
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.type;
        // The sequence number is never carried.
        EXPECT_EQ(c.actual.find("987654321"), std::string::npos) << c.type;
    }
}

// An independent parser reads every golden: one object, "type" first with the expected name, no
// repeated key, and written again compactly by that parser it is the same text.
TEST(ControlEventJsonTest, GoldensReadBackWithPythonsParser) {
    const auto cases = goldens();
    std::string path = (std::filesystem::temp_directory_path() / "quorvi_events_XXXXXX").string();
    // mkstemp overwrites the XXXXXX in place, which is why path is a mutable string, and creates
    // the file so that the name is taken. The descriptor is not needed after that, as the stream
    // below opens the file by name.
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The inner block matters: leaving it closes the stream and flushes the lines before
        // Python opens the file.
        std::ofstream lines(path);
        for (const auto& c : cases) {
            lines << c.actual << '\n';
            // ordered_json keeps keys in the order they were written. Plain nlohmann::json sorts
            // them, and then begin() would not tell which key came first.
            const auto parsed = nlohmann::ordered_json::parse(c.actual);
            EXPECT_EQ(parsed.begin().key(), "type") << c.type;
            EXPECT_EQ(parsed.at("type"), c.type);
        }
        // Texts that need escapes: quotes, backslashes, control characters, non-ASCII.
        lines << envelope_to_json(ControlEnvelope{
                     .payload = TextCommitEvent{.window_id = 1, .text = std::string("a\"b\\c\n\t\x01\x1f\x7f é 😀\0z", 20)}})
              << '\n';
    }
    // The script lives in the source tree, so the build has to define QUORVI_SOURCE_DIR. It
    // receives the file as its only argument.
    const std::string command = std::string("/usr/bin/python3 ") + QUORVI_SOURCE_DIR +
                                "/tests/unit/ffi/reread_json_lines.py " + path;
    // Zero means that the shell found Python and that the script accepted every line; a missing
    // interpreter therefore fails the test too.
    const int status = std::system(command.c_str());
    // Removed before the check, so a failed comparison leaves no file behind.
    std::filesystem::remove(path);
    EXPECT_EQ(status, 0);
}

TEST(ControlEventJsonTest, EscapedTextsDecodeToTheSameText) {
    // The explicit length 10 keeps the NUL and the six letters after it in the string.
    const std::vector<std::string> texts = {
        "say \"hi\"", "C:\\dir\\file", "line\nbreak\r\n", "tab\there", std::string("nul\0inside", 10),
        "\x01\x02\x1f", "\x7f", "主屏 😀", "</script>",
    };
    for (const auto& text : texts) {
        const std::string json = json_of(TextCommitEvent{.window_id = 1, .text = text});
        // Control characters have to be escaped. A raw NUL would also cut the text short for any
        // reader that takes it as a C string.
        EXPECT_EQ(json.find('\0'), std::string::npos);
        const auto parsed = nlohmann::json::parse(json);
        // Compares the decoded text, so it holds whichever valid escape the writer picks; the
        // exact spelling is pinned only for the case below.
        EXPECT_EQ(parsed.at("text").get<std::string>(), text) << json;
    }
    EXPECT_EQ(json_of(BadgeUpdate{.app_bundle_id = "a\"b", .badge_text = std::string("\x00\x1f", 2)}),
              R"({"type":"badge_update","app_bundle_id":"a\"b","badge_text":"\u0000\u001f"})");
}

TEST(ControlEventJsonTest, ClipboardImageIsPaddedBase64) {
    // Lengths 0 to 3 cover each padding case: one byte ends in two equals signs, two bytes in one,
    // three in none. The last row splits into the 6-bit values 62, 63, 62, 63, which gives "+/+/"
    // and so rules out the URL-safe alphabet with its minus and underscore.
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
        {{}, ""},
        {{0x01}, "AQ=="},
        {{0x01, 0x02}, "AQI="},
        {{0x01, 0x02, 0x03}, "AQID"},
        {{0xfb, 0xff, 0xbf}, "+/+/"},
    };
    for (const auto& [bytes, b64] : cases) {
        const auto parsed = nlohmann::json::parse(
            json_of(ClipboardSync{.kind = ClipboardKind::Image, .mime_type = "image/png", .image_data = bytes}));
        EXPECT_EQ(parsed.at("image_b64"), b64);
    }
}

TEST(ControlEventJsonTest, ClipboardTextKeepsItsMimeTypeAndNoImage) {
    // A custom MIME type passes through unchanged instead of being replaced by a default for text.
    // The blob id is dropped, and image_b64 stays present but empty, so a reader can rely on the
    // key.
    EXPECT_EQ(json_of(ClipboardSync{.content_hash = "c0ffee",
                                    .kind = ClipboardKind::Text,
                                    .text = "copied",
                                    .blob_id = "ignored",
                                    .mime_type = "text/x-custom"}),
              R"({"type":"clipboard_sync","content_hash":"c0ffee","clip_kind":0,"text":"copied",)"
              R"("mime_type":"text/x-custom","image_b64":""})");
    // A kind without a name passes as its number.
    const auto parsed = nlohmann::json::parse(json_of(ClipboardSync{.kind = static_cast<ClipboardKind>(9)}));
    // The cast makes a value outside the enumerators, as a newer peer might send; it must not be
    // mapped to a known kind or rejected.
    EXPECT_EQ(parsed.at("clip_kind"), 9);
}

TEST(ControlEventJsonTest, FileDropAndProgressHaveTheirOwnKeys) {
    // One message type feeds two events, chosen by state. In a drop the filename travels as
    // local_path, and no transfer state is given.
    const auto drop = nlohmann::json::parse(json_of(FileDropAction{.filename = "x.pdf", .state = 0}));
    EXPECT_EQ(drop.at("type"), "file_drop");
    EXPECT_EQ(drop.at("local_path"), "x.pdf");
    EXPECT_FALSE(drop.contains("filename"));
    EXPECT_FALSE(drop.contains("transfer_state"));
    // Any state but 0 means progress. 7 stands for a value with no special treatment: it keeps the
    // type and passes through as a number.
    for (const std::uint32_t state : {1u, 2u, 7u}) {
        const auto progress = nlohmann::json::parse(json_of(FileDropAction{.filename = "x.pdf", .state = state}));
        EXPECT_EQ(progress.at("type"), "file_transfer_progress");
        EXPECT_EQ(progress.at("filename"), "x.pdf");
        EXPECT_EQ(progress.at("transfer_state"), state);
        EXPECT_FALSE(progress.contains("local_path"));
    }
}

// Each payload kind of the envelope becomes the event of its type; the ones the application has no
// event for, and an envelope without payload, become "other" with a readable rendering.
TEST(ControlEventJsonTest, EveryPayloadKindHasItsType) {
    // Indexed by the position of each alternative in Payload, so the order here must follow the
    // variant's declaration. congestion_hint, link_quality and file_transfer_progress are absent:
    // the first two have no payload kind, and the third needs a nonzero state.
    const std::vector<std::string> expected = {
        "other",            // no payload
        "other",            // Hello
        "other",            // HelloAck
        "list_apps_req",    "list_apps_resp", "start_session",
        "other",            // StartSessionResponse
        "stop_session",     "window_topology", "resize_window",
        "other",            // FocusWindowRequest
        "request_keyframe", "audio_control", "stream_quality", "mouse", "scroll", "key", "text_commit",
        "clipboard_sync",
        "file_drop",        // state 0
        "notification",     "badge_update", "cursor",
        "other", "other", "other", "other", "other",  // Ping, Pong, WebRtcSignal, DiagProbeRequest/Response
        "mobile_viewport",  "app_action", "host_screen_power_req", "host_screen_power_state",
    };
    // Guards the indexing below: a new payload kind stops the test here until its expected type is
    // listed.
    ASSERT_EQ(expected.size(), std::variant_size_v<Payload>);
    // The index pack is expanded with a comma fold, which runs the inner lambda once per
    // alternative, in order. A plain loop could not do this, as in_place_index needs a
    // compile-time constant.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (([&] {
             // Value-initialises alternative I, so every field has its default. That is why
             // FileDropAction, with state 0, is expected as a drop.
             const Payload payload{std::in_place_index<I>};
             const auto parsed = nlohmann::ordered_json::parse(json_of(payload));
             EXPECT_EQ(parsed.begin().key(), "type") << I;
             EXPECT_EQ(parsed.at("type"), expected[I]) << I;
             if (expected[I] == "other") {
                 const std::string debug = parsed.at("debug");
                 // The pointer is null when the envelope has no payload, and the rendering must
                 // then say None. Otherwise the member's name has to occur in it, which shows that
                 // "other" still tells the kinds apart.
                 const PayloadMember* member = payload_member(payload);
                 EXPECT_NE(debug.find(member ? member->name : "None"), std::string::npos) << debug;
             }
         }()),
         ...);
    }(std::make_index_sequence<std::variant_size_v<Payload>>{});
}

TEST(ControlEventJsonTest, HandshakeRenderingNeverShowsThePin) {
    // Hello has no event of its own, so it is rendered as debug text, where a pairing PIN could
    // easily end up in logs.
    const std::string json =
        json_of(Hello{.protocol_version = 1, .device_id = "dev", .device_name = "Mac", .pairing_pin = "482913"});
    EXPECT_EQ(json.find("482913"), std::string::npos) << json;
    // The device name must still be there; without this check an empty rendering would pass as
    // well.
    EXPECT_NE(json.find("Mac"), std::string::npos) << json;
}

TEST(ControlEventJsonTest, ExtremeNumbers) {
    // The largest 64-bit value, 18446744073709551615, lies far beyond 2^53, up to which a double
    // holds every integer. It survives only if it is written as an integer.
    const auto notification = nlohmann::json::parse(
        json_of(NotificationEvent{.timestamp_ms = std::numeric_limits<std::uint64_t>::max()}));
    EXPECT_EQ(notification.at("timestamp_ms").get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

    // Checks signedness both ways: the action stays negative, while the pid 2^32 - 1 must not turn
    // into -1.
    EXPECT_EQ(json_of(AppActionRequest{.action = static_cast<AppActionKind>(-7), .pid = 4294967295u}),
              R"({"type":"app_action","action":-7,"bundle_id":"","pid":4294967295,"window_id":0})");
    // Negative zero keeps its sign, and the largest float is written with the shortest digits that
    // identify it as a float, not with the longer expansion of a double. The event type 99 passes
    // as its number.
    EXPECT_EQ(json_of(MouseEvent{.x = -0.0f, .y = 3.4028235e38f, .type = static_cast<MouseEventType>(99)}),
              R"({"type":"mouse","window_id":0,"x":-0.0,"y":3.4028235e38,"event_type":99,"button":0,)"
              R"("click_count":0,"modifiers":0})");
    // JSON holds no NaN or infinity: such a coordinate from a peer is written as null, and the
    // text stays valid JSON.
    const std::string odd = json_of(ResizeWindowRequest{.width = std::numeric_limits<float>::quiet_NaN(),
                                                        .height = -std::numeric_limits<float>::infinity()});
    EXPECT_EQ(odd, R"({"type":"resize_window","window_id":0,"width":null,"height":null})");
}

TEST(ControlEventJsonTest, LinkQualityNamesEveryMode) {
    // Lists the word for each link mode; readers compare these strings, so renaming one breaks
    // them.
    const std::vector<std::pair<transport::LinkMode, std::string>> modes = {
        {transport::LinkMode::Lan, "lan"},
        {transport::LinkMode::WanDirect, "wan_direct"},
        {transport::LinkMode::WanRelay, "wan_relay"},
    };
    for (const auto& [mode, word] : modes) {
        // physical_lan is left at its default, and the text below expects false even for the Lan
        // mode: the flag is not derived from the mode. An empty peer_os is kept as an empty
        // string.
        const auto event = link_quality_event({.remote = "[fd00::1]:5", .rtt_ms = 9999, .mode = mode}, "");
        EXPECT_EQ(control_event_json(event),
                  R"({"type":"link_quality","link_mode":")" + word +
                      R"(","rtt_ms":9999,"remote_addr":"[fd00::1]:5","peer_os":"","physical_lan":false})");
    }
}

}  // namespace
}  // namespace quorvi::ffi
