// The one-line textual form of messages, payloads and envelopes.
#include "core/protocol/TextFormat.hpp"

#include "core/protocol/ProtocolConstants.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvi::protocol {
namespace {

// A bare message prints as its name and fields, while a payload adds Some and the member name
// around it, or prints None when it holds nothing. That is why Ping appears twice in a row in the
// payload form.
TEST(TextForm, MessagePayloadAndEnvelope) {
    EXPECT_EQ(to_text(Ping{5}), "Ping { timestamp_us: 5 }");
    EXPECT_EQ(to_text(Payload{Ping{5}}), "Some(Ping(Ping { timestamp_us: 5 }))");
    EXPECT_EQ(to_text(Payload{}), "None");
    EXPECT_EQ(to_text(ControlEnvelope{1, Ping{5}}),
              "ControlEnvelope { seq: 1, payload: Some(Ping(Ping { timestamp_us: 5 })) }");
    EXPECT_EQ(to_text(ControlEnvelope{}), "ControlEnvelope { seq: 0, payload: None }");
    // The member name differs from the message name for most members.
    EXPECT_EQ(to_text(Payload{ListAppsRequest{true}}),
              "Some(ListAppsReq(ListAppsRequest { include_installed: true }))");
}

// The PIN field prints a fixed marker in place of its value, while the fields around it print as
// usual. The marker also replaces an empty PIN, so the text does not tell whether one was set.
TEST(TextForm, PairingPinIsNeverShown) {
    Hello hello{1, "dev", "Mac", "macos", "493817", "pk", false};
    const std::string text = to_text(Payload{hello});
    EXPECT_EQ(text,
              std::string("Some(Hello(Hello { protocol_version: 1, device_id: \"dev\", device_name: \"Mac\", "
                          "os: \"macos\", pairing_pin: ") +
                  std::string(kRedactedPin) +
                  ", public_key: \"pk\", diagnostic_only: false }))");
    // Searches for the digits on their own, so the test still fails if they turn up anywhere else
    // in the text.
    EXPECT_EQ(text.find("493817"), std::string::npos);
    // Not even an empty PIN shows as such.
    EXPECT_NE(to_text(Hello{}).find(std::string("pairing_pin: ") + std::string(kRedactedPin)),
              std::string::npos);
}

TEST(TextForm, FloatsInShortestRoundTripForm) {
    // Puts the value under test in width and leaves height at zero, which prints as 0.0
    // throughout.
    const auto text = [](float x) { return to_text(ResizeWindowRequest{0, x, 0}); };
    // Whole values keep a ".0" so that they read as floats; forms with an exponent, and nan and
    // inf, get no such ending.
    EXPECT_EQ(text(1.5f), "ResizeWindowRequest { window_id: 0, width: 1.5, height: 0.0 }");
    EXPECT_EQ(text(0.1f), "ResizeWindowRequest { window_id: 0, width: 0.1, height: 0.0 }");
    EXPECT_EQ(text(2.0f), "ResizeWindowRequest { window_id: 0, width: 2.0, height: 0.0 }");
    EXPECT_EQ(text(-0.0f), "ResizeWindowRequest { window_id: 0, width: -0.0, height: 0.0 }");
    EXPECT_EQ(text(1e20f), "ResizeWindowRequest { window_id: 0, width: 1e+20, height: 0.0 }");
    EXPECT_EQ(text(std::numeric_limits<float>::quiet_NaN()),
              "ResizeWindowRequest { window_id: 0, width: nan, height: 0.0 }");
    EXPECT_EQ(text(-std::numeric_limits<float>::infinity()),
              "ResizeWindowRequest { window_id: 0, width: -inf, height: 0.0 }");
    // 16777217 is 2^24 + 1, which a float cannot hold. The literal is already rounded to 16777216
    // before the call, so this shows the stored value being printed and not the source digits.
    EXPECT_EQ(text(16777217.0f), "ResizeWindowRequest { window_id: 0, width: 16777216.0, height: 0.0 }");
}

// Quote, backslash, newline and tab have short escapes, and the control character 0x01 is written
// as its hex code in braces. The two bytes of a valid UTF-8 character pass through unchanged.
TEST(TextForm, StringsAreQuotedAndEscaped) {
    EXPECT_EQ(to_text(TextCommitEvent{3, "a\"b\\c\nd\te\x01 \xc3\xa9"}),
              "TextCommitEvent { window_id: 3, text: \"a\\\"b\\\\c\\nd\\te\\u{1} \xc3\xa9\" }");
}

TEST(TextForm, BytesEnumsAndNegativeNumbers) {
    // Bytes print as a list of decimal numbers and not as text or hex, so 255 appears in full.
    CursorUpdate cursor{"ibeam", {1, 2, 255}, 0.5f, 0};
    EXPECT_EQ(to_text(cursor),
              "CursorUpdate { kind: \"ibeam\", png_data: [1, 2, 255], hotspot_x: 0.5, hotspot_y: 0.0 }");
    EXPECT_EQ(to_text(DiagProbeRequest{}),
              "DiagProbeRequest { probe_id: 0, client_send_us: 0, echo_bytes: 0, uplink_padding: [] }");
    MouseEvent down;
    down.type = MouseEventType::Down;
    EXPECT_EQ(to_text(down),
              "MouseEvent { window_id: 0, x: 0.0, y: 0.0, type: Down, button: 0, click_count: 0, modifiers: 0 }");
    MouseEvent unknown;
    // A number without an enumerator must print as the number itself, since a peer may send a
    // value this side has no name for. The comma in the searched text ends the number, so 70 would
    // not match.
    unknown.type = static_cast<MouseEventType>(7);
    EXPECT_NE(to_text(unknown).find("type: 7,"), std::string::npos);
    WebRtcSignal signal{WebRtcSignalKind::FallbackRelay, "", "", 0};
    EXPECT_EQ(to_text(signal),
              "WebRtcSignal { kind: FallbackRelay, sdp_or_candidate: \"\", mid: \"\", mline_index: 0 }");
    AppActionRequest quit{AppActionKind::ForceQuitApp, "b", 0, 0};
    EXPECT_NE(to_text(quit).find("action: ForceQuitApp"), std::string::npos);
}

TEST(TextForm, RepeatedMessagesAsBracketedLists) {
    // Nested messages print in full with their own names, inside brackets. Default values are not
    // left out, so every field appears even when it is zero, false or empty; an empty list prints
    // as [].
    AppInfo app;
    app.bundle_id = "a";
    app.zoom_steps = -2;
    app.windows = {AppWindowBrief{7, "w", true, false, "left"}};
    EXPECT_EQ(to_text(ListAppsResponse{{app}}),
              "ListAppsResponse { apps: [AppInfo { bundle_id: \"a\", name: \"\", pid: 0, window_count: 0, "
              "icon_png_b64: \"\", is_installed_only: false, mru_rank: 0, windows: [AppWindowBrief { "
              "window_id: 7, title: \"w\", is_minimized: true, is_fullscreen: false, location_hint: "
              "\"left\" }], english_name: \"\", cannot_quit: false, zoom_steps: -2, is_zoomable: false }] }");
    EXPECT_EQ(to_text(WindowTopologyUpdate{}), "WindowTopologyUpdate { windows: [] }");
}

}  // namespace
}  // namespace quorvi::protocol
