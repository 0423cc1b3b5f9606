/*
 * Checks how JSON text becomes the payload of an application list or a window topology, and how
 * that payload reads on the client. app_list_payload and window_topology_payload return either a
 * message or a rejection code; the tables cover the codes, the later tests the defaults and field
 * values. Two tests go on through encode_control, decode_control_payload and envelope_to_json, so
 * they also pin the exact text of the client's event.
 */
#include "core/ffi/ControlEventJson.hpp"
#include "core/ffi/RecordListPayload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::ffi {
namespace {

using namespace protocol;

struct Rejection {
    std::string name;
    // A plain pointer, so that a row can pass null, which a std::string could not hold.
    const char* text;
    std::int32_t code;
};

// Every way a list is refused, with the code the sending export answers. Nothing is built then.
TEST(RecordListPayloadTest, RejectionTable) {
    // Some numeric rows sit just past a limit: 4294967296 is one above the largest u32 and
    // 2147483648 one above the largest i32. The UTF-8 rows use a lone 0xff byte and an overlong
    // two-byte form of "/". The repeated "name" is refused even though both values agree.
    const std::vector<Rejection> apps = {
        {"null text", nullptr, kListNullText},
        {"not UTF-8", "[{\"name\":\"\xff\"}]", kListNotUtf8},
        {"overlong UTF-8 outside a string", "[\xC0\xAF]", kListNotUtf8},
        {"empty text", "", kListInvalidJson},
        {"object, not array", R"({"bundle_id":"a"})", kListInvalidJson},
        {"trailing text", "[] []", kListInvalidJson},
        {"element not object", "[1]", kListInvalidJson},
        {"negative pid", R"([{"pid":-1}])", kListInvalidJson},
        {"fractional mru_rank", R"([{"mru_rank":1.5}])", kListInvalidJson},
        {"pid beyond u32", R"([{"pid":4294967296}])", kListInvalidJson},
        {"zoom_steps beyond i32", R"([{"zoom_steps":2147483648}])", kListInvalidJson},
        {"null number", R"([{"window_count":null}])", kListInvalidJson},
        {"null bool", R"([{"is_zoomable":null}])", kListInvalidJson},
        {"null windows", R"([{"windows":null}])", kListInvalidJson},
        {"string as bool", R"([{"cannot_quit":"true"}])", kListInvalidJson},
        {"duplicate key", R"([{"name":"a","name":"a"}])", kListInvalidJson},
        {"bad window brief", R"([{"windows":[{"window_id":-1}]}])", kListInvalidJson},
        {"second element bad", R"([{"bundle_id":"ok"},{"pid":0.5}])", kListInvalidJson},
    };
    for (const auto& c : apps) {
        const auto payload = app_list_payload(c.text);
        // Ends the test at the first row that is accepted, since error() is meaningful only for a
        // payload that failed.
        ASSERT_FALSE(payload.has_value()) << c.name;
        EXPECT_EQ(payload.error(), c.code) << c.name;
    }

    // Unlike in an application's window brief, "window_id" is required here in each element: a
    // valid first window does not save the list when the second lacks it. The bytes ed a0 80
    // encode the surrogate U+D800, which UTF-8 does not permit.
    const std::vector<Rejection> windows = {
        {"null text", nullptr, kListNullText},
        {"not UTF-8", "[{\"window_id\":1,\"title\":\"\xed\xa0\x80\"}]", kListNotUtf8},
        {"missing window_id", R"([{"window_id":1},{"title":"x"}])", kListInvalidJson},
        {"null window_id", R"([{"window_id":null}])", kListInvalidJson},
        {"kind beyond i32", R"([{"window_id":1,"kind":3000000000}])", kListInvalidJson},
        {"string float", R"([{"window_id":1,"width":"8"}])", kListInvalidJson},
        {"null float", R"([{"window_id":1,"rel_x":null}])", kListInvalidJson},
        {"duplicate window_id", R"([{"window_id":1,"window_id":1}])", kListInvalidJson},
        {"not JSON", "[{", kListInvalidJson},
    };
    for (const auto& c : windows) {
        const auto payload = window_topology_payload(c.text);
        ASSERT_FALSE(payload.has_value()) << c.name;
        EXPECT_EQ(payload.error(), c.code) << c.name;
    }
}

TEST(RecordListPayloadTest, EmptyListsSendEmptyMessages) {
    // White space around and inside the brackets is accepted, and the result equals a
    // default-constructed message.
    const auto apps = app_list_payload(" [ ] ");
    ASSERT_TRUE(apps.has_value());
    EXPECT_EQ(std::get<ListAppsResponse>(*apps), ListAppsResponse{});
    const auto windows = window_topology_payload("[]");
    ASSERT_TRUE(windows.has_value());
    EXPECT_EQ(std::get<WindowTopologyUpdate>(*windows), WindowTopologyUpdate{});
}

TEST(RecordListPayloadTest, ApplicationDefaultsAndOrder) {
    // A null icon reads as empty text, though null is refused for numbers, booleans and "windows".
    // An application's "kind" does not cause a refusal, and 4294967295, the largest u32, is still
    // a valid pid.
    const auto payload = app_list_payload(
        R"([{"bundle_id":"com.b"},{"bundle_id":"com.a","icon_png_b64":null,"kind":7,"pid":4294967295,)"
        R"("windows":[{"title":"t"},{"window_id":3}]}])");
    ASSERT_TRUE(payload.has_value());
    const auto& response = std::get<ListAppsResponse>(*payload);
    ASSERT_EQ(response.apps.size(), 2u);
    AppInfo only_bundle_id;
    only_bundle_id.bundle_id = "com.b";
    EXPECT_EQ(response.apps[0], only_bundle_id);
    EXPECT_EQ(response.apps[1].bundle_id, "com.a");
    EXPECT_EQ(response.apps[1].icon_png_b64, "");
    EXPECT_EQ(response.apps[1].pid, 4294967295u);
    ASSERT_EQ(response.apps[1].windows.size(), 2u);
    // A window brief without "window_id" reads 0.
    EXPECT_EQ(response.apps[1].windows[0].window_id, 0u);
    EXPECT_EQ(response.apps[1].windows[1].window_id, 3u);
}

// Windows sent in the order B, A, C stack in that order, at scale 2.0, whatever "z_order" the
// application wrote; on the client they come back in the same order without either field.
TEST(RecordListPayloadTest, WindowsStackInListOrder) {
    // Each window's z_order becomes its index: B asks for 9 and gets 0. A's "scale_factor" of 1
    // gives way to 2.0 as well, whereas its kind 7 is kept.
    const auto payload = window_topology_payload(
        R"([{"window_id":2,"title":"B","z_order":9},{"window_id":1,"title":"A","kind":7,"scale_factor":1},)"
        R"({"window_id":3,"title":"C","icon_png_b64":null}])");
    ASSERT_TRUE(payload.has_value());
    const auto& update = std::get<WindowTopologyUpdate>(*payload);
    ASSERT_EQ(update.windows.size(), 3u);
    const std::vector<std::string> titles = {"B", "A", "C"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(update.windows[i].title, titles[i]);
        EXPECT_EQ(update.windows[i].z_order, i);
        EXPECT_EQ(update.windows[i].scale_factor, 2.0f);
    }
    EXPECT_EQ(static_cast<std::int32_t>(update.windows[1].kind), 7);

    // Across the wire to the client's event.
    const auto frame = encode_control(ControlEnvelope{.seq = 10, .payload = *payload});
    ASSERT_TRUE(frame.has_value());
    // The decoder is given the frame without its first four bytes.
    const auto received = decode_control_payload(frame->span().subspan(4));
    ASSERT_TRUE(received.has_value());
    // The comparison is on the exact text, so key order and the form 0.0 count; fields the host
    // left out appear with their defaults.
    EXPECT_EQ(envelope_to_json(*received),
              R"({"type":"window_topology","windows":[)"
              R"({"window_id":2,"parent_window_id":0,"kind":0,"rel_x":0.0,"rel_y":0.0,"width":0.0,"height":0.0,)"
              R"("title":"B","icon_png_b64":""},)"
              R"({"window_id":1,"parent_window_id":0,"kind":7,"rel_x":0.0,"rel_y":0.0,"width":0.0,"height":0.0,)"
              R"("title":"A","icon_png_b64":""},)"
              R"({"window_id":3,"parent_window_id":0,"kind":0,"rel_x":0.0,"rel_y":0.0,"width":0.0,"height":0.0,)"
              R"("title":"C","icon_png_b64":""}]})");
}

// What the host application sends comes back to the client application as the same records.
TEST(RecordListPayloadTest, ApplicationListRoundTripsToTheClientEvent) {
    // Written with the key order and spacing that envelope_to_json produces, because the text is
    // compared unchanged after the round trip. Another order here would fail the test without any
    // value being lost.
    const std::string apps =
        R"([{"bundle_id":"com.x","name":"X","pid":7,"window_count":1,"icon_png_b64":"iVBO",)"
        R"("is_installed_only":false,"mru_rank":3,"windows":[{"window_id":5,"title":"doc",)"
        R"("is_minimized":true,"is_fullscreen":false,"location_hint":"主屏"}],"english_name":"X",)"
        R"("cannot_quit":true,"zoom_steps":-2,"is_zoomable":true}])";
    const auto payload = app_list_payload(apps.c_str());
    ASSERT_TRUE(payload.has_value());
    const auto frame = encode_control(ControlEnvelope{.seq = 10, .payload = *payload});
    ASSERT_TRUE(frame.has_value());
    const auto received = decode_control_payload(frame->span().subspan(4));
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(envelope_to_json(*received), R"({"type":"list_apps_resp","apps":)" + apps + "}");
}

}  // namespace
}  // namespace quorvi::ffi
