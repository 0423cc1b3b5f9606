/*
 * Pins the wire form of a blob stream's header: the exact bytes of one encoding, the decoding of
 * its leading fields, and the refusal of texts longer than a 16-bit length can state.
 */
#include "core/session/files/BlobStreamHeader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvi::session::files {
namespace {

TEST(BlobStreamHeader, EncodesKindByteAndBigEndianFields) {
    BlobStreamHeader h{0x01020304, 1.5f, -2.0f, "id", "a.txt", 0x0102030405060708ull};
    auto bytes = h.encode_stream_start();
    ASSERT_TRUE(bytes);
    // After the kind byte 3, numbers go high byte first, floats as their IEEE 754 bits (1.5f is 3F
    // C0 00 00), and each text follows its two-byte length.
    const std::vector<std::uint8_t> expected{3,    1,    2,    3,    4,    0x3F, 0xC0, 0,   0,   0xC0, 0,   0,   0,
                                             0,    2,    'i',  'd',  0,    5,    'a',  '.', 't', 'x',  't', 1,   2,
                                             3,    4,    5,    6,    7,    8};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), expected);
    // The fixed part is 1 + 4 + 4 + 4 + 2 + 2 + 8 = 25 bytes.
    EXPECT_EQ(bytes->size(), 25u + 2 + 5);

    // The lead decoder expects the window id first, so the kind byte is cut off.
    const auto lead = decode_blob_header_lead(bytes->span().subspan(1));
    EXPECT_EQ(lead.window_id, 0x01020304u);
    EXPECT_EQ(lead.x, 1.5f);
    EXPECT_EQ(lead.y, -2.0f);
    EXPECT_EQ(lead.id_len, 2);
}

TEST(BlobStreamHeader, RefusesTextsThatDoNotFitTheirLength) {
    BlobStreamHeader h;
    h.blob_id = std::string(65535, 'i');
    h.filename = std::string(65535, 'n');
    EXPECT_TRUE(h.encode_stream_start());
    h.blob_id.push_back('i');
    auto r = h.encode_stream_start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "protocol error: blob id too long: 65536");
    // With the id back at 65535, only the name can cause the next error.
    h.blob_id.pop_back();
    h.filename.push_back('n');
    r = h.encode_stream_start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "protocol error: blob file name too long: 65536");
}

}  // namespace
}  // namespace quorvi::session::files
