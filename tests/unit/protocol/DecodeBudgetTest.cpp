// What decoding a control frame may allocate: frames of empty list elements, which would decode
// into a hundred times their size, are refused with a bounded peak of heap memory; legitimate
// messages up to the frame limit still decode.
#include "ProtocolTestUtil.hpp"

#include "core/protocol/AllocationBudget.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "tests/unit/protocol/HeapPeak.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvi::protocol {
namespace {

using testing::HeapPeak;
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kMiB = 1024 * 1024;

void put_varint(Bytes& out, std::size_t n) {
    for (; n >= 0x80; n >>= 7) out.push_back(static_cast<std::uint8_t>(n | 0x80));
    out.push_back(static_cast<std::uint8_t>(n));
}

// An envelope body of one member (`key` bytes) whose message is `element` repeated as often as
// fits into `size` bytes (the member's length takes at most 4 bytes at these sizes).
Bytes repeated_member(const Bytes& key, const Bytes& element, std::size_t size) {
    const std::size_t count = (size - key.size() - 4) / element.size();
    Bytes body = key;
    put_varint(body, count * element.size());
    body.reserve(body.size() + count * element.size());
    for (std::size_t i = 0; i < count; ++i) body.insert(body.end(), element.begin(), element.end());
    return body;
}

struct AmplifyingCase {
    const char* name;
    Bytes key;
    Bytes element;
    std::size_t size;
    std::string expected;  // the error text after the fixed opening
};

TEST(DecodeBudget, AmplifyingFramesAreRefusedWithBoundedPeakMemory) {
    const Bytes apps = {0x6a};            // ListAppsResp
    const Bytes topology = {0xa2, 0x01};  // WindowTopology
    const std::vector<AmplifyingCase> cases = {
        {"16 MiB of empty apps", apps, {0x0a, 0x00}, kMaxControlFrameLen,
         "ListAppsResponse.apps: ControlEnvelope.payload: repeated element limit reached"},
        {"16 MiB of apps with one empty window each", apps, {0x0a, 0x02, 0x42, 0x00}, kMaxControlFrameLen,
         "ListAppsResponse.apps: ControlEnvelope.payload: repeated element limit reached"},
        {"16 MiB of empty windows", topology, {0x0a, 0x00}, kMaxControlFrameLen,
         "WindowTopologyUpdate.windows: ControlEnvelope.payload: repeated element limit reached"},
        {"1 MiB of empty apps", apps, {0x0a, 0x00}, kMiB,
         "ListAppsResponse.apps: ControlEnvelope.payload: allocation limit reached"},
        {"1 MiB of empty windows", topology, {0x0a, 0x00}, kMiB,
         "WindowTopologyUpdate.windows: ControlEnvelope.payload: allocation limit reached"},
        {"64 KiB of apps with one empty window each", apps, {0x0a, 0x02, 0x42, 0x00}, 64 * 1024,
         "AppInfo.windows: ListAppsResponse.apps: ControlEnvelope.payload: allocation limit reached"},
    };
    for (const auto& c : cases) {
        const Bytes body = repeated_member(c.key, c.element, c.size);
        ASSERT_LE(body.size(), c.size) << c.name;
        const HeapPeak peak;
        const auto decoded = decode_control_payload(body);
        ASSERT_FALSE(decoded.has_value()) << c.name;
        EXPECT_EQ(decoded.error().to_string(),
                  "protobuf decode error: failed to decode Protobuf message: " + c.expected)
            << c.name;
        // What is charged stays within the budget; the lists' storage holds up to twice that while
        // they grow (and, for a moment, the old block besides). Whatever the frame's size, the peak
        // stays far below what its elements would take (about 1.5 GB for the first case).
        const std::size_t charged = kDecodeAllocationFactor * body.size() + kDecodeAllocationSlack;
        EXPECT_LE(peak.bytes(), 3 * charged) << c.name;
        EXPECT_LE(peak.bytes(), 32 * kMiB) << c.name;
    }
}

// A window with a long title, so that the budget's bytes allow every element that follows.
Bytes topology_of(std::size_t empty_windows, std::size_t title_len) {
    Bytes window = {0x4a};  // title
    put_varint(window, title_len);
    window.resize(window.size() + title_len, 'a');
    Bytes message = {0x0a};
    put_varint(message, window.size());
    message.insert(message.end(), window.begin(), window.end());
    for (std::size_t i = 0; i < empty_windows; ++i) message.insert(message.end(), {0x0a, 0x00});
    Bytes body = {0xa2, 0x01};
    put_varint(body, message.size());
    body.insert(body.end(), message.begin(), message.end());
    return body;
}

TEST(DecodeBudget, AtMost65536ElementsPerFrame) {
    const std::size_t title_len = kMaxDecodedElements * sizeof(WindowInfo);
    const auto at_bound = decode_control_payload(topology_of(kMaxDecodedElements - 1, title_len));
    ASSERT_TRUE(at_bound.has_value()) << at_bound.error().to_string();
    EXPECT_EQ(std::get<WindowTopologyUpdate>(at_bound->payload).windows.size(), kMaxDecodedElements);

    const auto beyond = decode_control_payload(topology_of(kMaxDecodedElements, title_len));
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().detail(),
              "failed to decode Protobuf message: WindowTopologyUpdate.windows: ControlEnvelope.payload: "
              "repeated element limit reached");
}

TEST(DecodeBudget, ClipboardImageAtTheFrameLimitDecodes) {
    ClipboardSync clip;
    clip.content_hash = std::string(64, 'f');
    clip.kind = ClipboardKind::Image;
    clip.mime_type = "image/png";
    ControlEnvelope envelope{42, clip};
    auto& image = std::get<ClipboardSync>(envelope.payload).image_data;
    image.assign(kMaxControlFrameLen - encoded_len(envelope), 0x89);
    image.resize(image.size() - (encoded_len(envelope) - kMaxControlFrameLen));  // keys and lengths
    ASSERT_EQ(encoded_len(envelope), kMaxControlFrameLen);
    const auto frame = encode_control(envelope);
    ASSERT_TRUE(frame.has_value());

    const HeapPeak peak;
    const auto decoded = decode_control_payload(frame->span().subspan(4));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, envelope);
    EXPECT_LE(peak.bytes(), kMaxControlFrameLen + 64 * 1024);  // the image, copied once
}

TEST(DecodeBudget, LargeApplicationListDecodes) {
    ListAppsResponse list;
    for (std::uint32_t i = 0; i < 5000; ++i) {
        AppInfo app;
        app.bundle_id = "com.example.app" + std::to_string(i);
        app.name = "App";
        app.pid = 100 + i;
        for (std::uint32_t w = 0; w < 4; ++w) {
            AppWindowBrief window;
            window.window_id = i * 4 + w;
            window.title = "Untitled";
            app.windows.push_back(window);
        }
        list.apps.push_back(std::move(app));
    }
    const ControlEnvelope envelope{7, std::move(list)};
    const auto frame = encode_control(envelope);
    ASSERT_TRUE(frame.has_value());
    const auto decoded = decode_control_payload(frame->span().subspan(4));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, envelope);
}

}  // namespace
}  // namespace quorvi::protocol
