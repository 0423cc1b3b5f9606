#include "core/ffi/StatusTexts.hpp"
#include "core/ffi/TextCallback.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Links are built with only the fields a case is about; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvi::ffi {
namespace {

TEST(StatusTextsTest, FixedTexts) {
    EXPECT_EQ(kClientDisconnectedText, "client disconnected");
    EXPECT_EQ(kDisconnectedFromHostText, "disconnected from host");
    EXPECT_EQ(client_connected_lan_text("Anna's MacBook"), "client connected: Anna's MacBook (LAN/IP)");
    EXPECT_EQ(client_connected_link_text("Pad", {.remote = "100.64.0.9:4000", .rtt_ms = 27,
                                                 .mode = transport::LinkMode::WanRelay}),
              "client connected: Pad (wan_relay, 27ms)");
    EXPECT_EQ(client_connected_link_text("Pad", {.rtt_ms = 0, .mode = transport::LinkMode::WanDirect}),
              "client connected: Pad (wan_direct, 0ms)");
    EXPECT_EQ(client_connected_link_text("", {.rtt_ms = 9999, .mode = transport::LinkMode::Lan}),
              "client connected:  (lan, 9999ms)");
}

// The listening line names the port and the device code; the access password is not part of it.
TEST(StatusTextsTest, ListeningLineHasNoPassword) {
    EXPECT_EQ(host_listening_text(39481, "123456789"), "host listening on port 39481 | 设备码: 123 456 789");
    EXPECT_EQ(host_listening_text(0, "12345"), "host listening on port 0 | 设备码: 12345");
    EXPECT_EQ(host_listening_text(65535, ""), "host listening on port 65535 | 设备码: ");
}

std::vector<std::string> received;

void record(void* context, const char* text) {
    EXPECT_EQ(context, &received);
    received.emplace_back(text);
}

// A device name with a NUL byte still announces the client: the text reaches the callback whole.
TEST(StatusTextsTest, PeerNameWithNulStillAnnouncesTheClient) {
    received.clear();
    const std::string name("Ev\0il", 5);
    emit_status(record, &received, client_connected_lan_text(name));
    emit_status(record, &received, client_connected_link_text(name, {.mode = transport::LinkMode::Lan}));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], "client connected: Ev\xEF\xBF\xBDil (LAN/IP)");
    EXPECT_EQ(received[1], "client connected: Ev\xEF\xBF\xBDil (lan, 0ms)");
}

TEST(TextCallbackTest, StatusDelivery) {
    received.clear();
    emit_status(nullptr, &received, "nobody listens");
    emit_status(record, &received, std::string("cut\0short", 9));
    EXPECT_TRUE(received.empty());
    emit_status(record, &received, std::string_view("client disconnected and more").substr(0, 19));
    emit_status(record, &received, "");
    EXPECT_EQ(received, (std::vector<std::string>{"client disconnected", ""}));
}

TEST(TextCallbackTest, ControlEventDelivery) {
    received.clear();
    emit_control_json(nullptr, &received, CongestionHintEvent{.window_id = 1});
    EXPECT_TRUE(received.empty());
    emit_control_json(record, &received, CongestionHintEvent{.window_id = 4});
    // A NUL byte inside a text is escaped, so the event still arrives.
    emit_control_json(record, &received, OtherEvent{.debug = std::string("a\0b", 3)});
    EXPECT_EQ(received, (std::vector<std::string>{R"({"type":"congestion_hint","window_id":4})",
                                                  R"({"type":"other","debug":"a\u0000b"})"}));
}

}  // namespace
}  // namespace quorvi::ffi
