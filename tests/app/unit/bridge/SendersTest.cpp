/*
 * Checks what reaches the core when the bridge's senders are called. A test makes a bridge over
 * the stub core, calls senders on it, and compares the text lines the stub recorded, each a core
 * function name followed by its arguments. The stub is one shared instance that the fixture resets
 * before a test, so a scripted result has to be set inside the test body. The fixture's teardown
 * adds a check that the strings handed out by the core were released.
 */
#include "tests/app/unit/bridge/StubBridgeFixture.hpp"

#include <limits>
#include <regex>

namespace quorvi::app::testing {
namespace {

class SendersTest : public StubBridgeTest {};

TEST_F(SendersTest, EachSenderCallsItsCoreFunctionWithItsArgumentsInOrder) {
    auto bridge = makeBridge();
    // Calls recorded while the bridge was being created are skipped by comparing only from this
    // index on.
    const std::size_t before = stub().calls().size();
    const std::uint8_t image[] = {0x89, 'P', 'N', 'G'};
    bridge->sendClipboardText("h1", "文字");
    bridge->sendClipboardImage("h2", "image/png", image);
    bridge->sendNotification("com.example", "Title", "Sub", "Body", 1700000000123);
    bridge->sendBadgeUpdate("com.example", "3");
    // Only the kind is given here; the remaining arguments reach the core as null 0 0 0.
    bridge->sendCursorUpdate("ibeam");
    bridge->sendTextCommit(5, "你好😀");
    bridge->startRemoteSession("com.example", 9);
    // 0x108 is recorded in decimal as 264, and the fractions are exact in binary, so their text
    // has no rounding digits.
    bridge->sendMouse(5, 1.5f, 2.25f, 3, 1, 2, 0x108);
    bridge->sendScroll(5, 1, 2, -0.5f, 12, true, 4);
    bridge->sendKey(5, 13, true, false, 8);
    bridge->sendResizeWindow(5, 800, 600.5f);
    bridge->requestKeyframe(0x7fffff00);
    QuorviBridge::cancelIncomingBlob(StubCore::api(), "BLOB-1");
    const auto calls = stub().calls();
    // The whole tail is compared, so an extra, missing or reordered call fails as well as a wrong
    // argument.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              (std::vector<std::string>{
                  "send_clipboard_text h1 文字",
                  "send_clipboard_image h2 image/png ptr 4",
                  "send_notification com.example Title Sub Body 1700000000123",
                  "send_badge_update com.example 3",
                  "send_cursor_update ibeam null 0 0 0",
                  "send_text_commit 5 你好😀",
                  "start_remote_session com.example 9",
                  "send_mouse_event 5 1.5 2.25 3 1 2 264",
                  "send_scroll_event 5 1 2 -0.5 12 1 4",
                  "send_key_event 5 13 1 0 8",
                  "send_resize_window 5 800 600.5",
                  "request_keyframe 2147483392",
                  "cancel_file_blob BLOB-1",
              }));
}

TEST_F(SendersTest, AnEmptyImageReachesTheCoreAsAValidPointerWithLengthZero) {
    auto bridge = makeBridge();
    bridge->sendClipboardImage("h", "image/png", {});
    // The word ptr, where the cursor line above has null, shows that the pointer is not null
    // although there are no bytes.
    EXPECT_EQ(stub().callsOf("send_clipboard_image").back(), "send_clipboard_image h image/png ptr 0");
}

TEST_F(SendersTest, AFileGoesAsItsNameAndWholePathWithAFreshBlobIdEachTime) {
    auto bridge = makeBridge();
    bridge->sendFileBlob(0xfffffffe, 10, 20.5f, "/home/u/a/b/c/report 1.pdf");
    // The same arguments again, so the blob id is the only part of the line that may differ.
    bridge->sendFileBlob(0xfffffffe, 10, 20.5f, "/home/u/a/b/c/report 1.pdf");
    const auto calls = stub().callsOf("send_file_blob");
    ASSERT_EQ(calls.size(), 2u);
    // The id must be an uppercase version 4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, A or B. It is capture group 1. The window id 0xfffffffe must print as 4294967294,
    // not as -2.
    const std::regex line(
        R"(send_file_blob 4294967294 ([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}) )"
        R"(report 1\.pdf /home/u/a/b/c/report 1\.pdf 10 20\.5)");
    std::smatch first;
    std::smatch second;
    ASSERT_TRUE(std::regex_match(calls[0], first, line)) << calls[0];
    ASSERT_TRUE(std::regex_match(calls[1], second, line)) << calls[1];
    EXPECT_NE(first[1].str(), second[1].str());
}

TEST_F(SendersTest, ListsGoAsJsonArraysAndAnUnwritableListGoesNowhere) {
    auto bridge = makeBridge();
    bridge->sendAppList({});
    bridge->sendWindowTopology({});
    const WindowTopologyItem windows[] = {{1, 0, 0, 0, 0, 100, 50, "t", std::nullopt}};
    bridge->sendWindowTopology(windows);
    const WindowTopologyItem bad[] = {{1, 0, 0, std::numeric_limits<float>::infinity(), 0, 1, 1, "t", std::nullopt}};
    // Infinity has no JSON form, so this list makes no call: three topology sends leave two
    // recorded lines.
    bridge->sendWindowTopology(bad);
    EXPECT_EQ(stub().callsOf("send_app_list_json"), std::vector<std::string>{"send_app_list_json []"});
    EXPECT_EQ(stub().callsOf("send_window_topology_json"),
              (std::vector<std::string>{"send_window_topology_json []",
                                        R"(send_window_topology_json [{"window_id":1,"parent_window_id":0,"kind":0,)"
                                        R"("rel_x":0,"rel_y":0,"width":100,"height":50,"title":"t"}])"}));
}

TEST_F(SendersTest, WithoutASessionEverySenderReturnsNormally) {
    // Senders now get -3 from the core. The bridge must neither throw nor repeat the call, hence
    // exactly one recorded text commit below.
    stub().script().senderResult = -3;
    auto bridge = makeBridge();
    bridge->sendClipboardText("h", "t");
    bridge->sendTextCommit(1, "t");
    bridge->sendMouse(1, 0, 0, 0, 0, 0, 0);
    bridge->sendFileBlob(1, 0, 0, "/tmp/x");
    EXPECT_EQ(stub().callsOf("send_text_commit").size(), 1u);
}

TEST_F(SendersTest, TheBridgeIsAProxyInputSink) {
    auto bridge = makeBridge();
    // Calling through the base reference shows that the overrides are reached by virtual dispatch.
    ProxyInputSink& sink = *bridge;
    sink.sendTextCommit(2, "x");
    sink.requestKeyframe(2);
    EXPECT_EQ(stub().callsOf("send_text_commit").back(), "send_text_commit 2 x");
    EXPECT_EQ(stub().callsOf("request_keyframe").back(), "request_keyframe 2");
}

}  // namespace
}  // namespace quorvi::app::testing
