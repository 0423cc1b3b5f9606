/*
 * Round-trips a DCEP open message through encoder and parser, then checks that damaged variants
 * are refused and that an ack with a trailing byte is not taken for one.
 */
#include "core/webrtc/DcepMessage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::webrtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(WebRtcSctpDcep, OpenRoundTripsAndRefusesMalformed) {
    DcepOpen open;
    // The high bit, 0x80, marks the channel unordered.
    open.channel_type = 0x81;
    open.priority = 256;
    open.reliability = 3;
    open.label = "quorvi-media";
    open.protocol = "p";
    const auto bytes = encode_dcep_open(open);
    const auto back = parse_dcep_open(bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->unordered());
    EXPECT_EQ(back->reliability, 3u);
    EXPECT_EQ(back->label, "quorvi-media");
    EXPECT_EQ(back->protocol, "p");
    // Comparing the bytes also covers the priority, which has no check of its own above.
    EXPECT_EQ(encode_dcep_open(*back), bytes);

    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = bytes;
        b[at] = value;
        return b;
    };
    // Byte 9 is the low byte of the label length, 12 in this 25-byte message: 40 would need 53
    // bytes, while 2 accounts for 15 and leaves 10 over.
    const std::vector<std::pair<std::string, Bytes>> refused = {
        {"empty", {}},
        {"ack", encode_dcep_ack()},
        {"short header", Bytes(bytes.begin(), bytes.begin() + 11)},
        {"label past the end", with(9, 40)},
        {"label short of the end", with(9, 2)},
        {"unknown channel type", with(1, 0x03)},
        {"not an open", with(0, 0x04)},
    };
    for (const auto& [name, message] : refused) EXPECT_FALSE(parse_dcep_open(message)) << name;
    EXPECT_TRUE(is_dcep_ack(encode_dcep_ack()));
    EXPECT_FALSE(is_dcep_ack(Bytes{0x02, 0x00}));
}

}  // namespace
}  // namespace quorvi::webrtc
