/*
 * Checks how a message is cut into pieces of at most 15000 payload bytes and how the nine-byte
 * header in front of each piece is read back. The header holds a kind byte, a four-byte number
 * given by the caller, then the piece index and the piece count in two bytes each, all big-endian.
 * Joining the payloads in index order must restore the message. The size limits per kind determine
 * how many pieces a message may have.
 */
#include "core/protocol/DcChunk.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace quorvi::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The piece must hold at least nine bytes, or the iterator runs past its end.
Bytes header_of(const SharedBytes& piece) { return {piece.begin(), piece.begin() + 9}; }

// The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0, index 256
// gives 1. Misplaced data then shows up in the comparison.
Bytes counting_bytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

// Even without data one piece goes out, with index 0 and count 1.
TEST(DcChunkTest, EmptyMessageIsOneBareHeader) {
    const auto pieces = chunk_dc_message(2, 0xA1B2C3D4, {});
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(Bytes(pieces[0].begin(), pieces[0].end()),
              (Bytes{0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00, 0x00, 0x01}));
}

// A full last piece is not followed by an empty one: 30000 bytes make two pieces, and 15001 make a
// second piece of one byte.
TEST(DcChunkTest, PieceCountsAtTheBoundaries) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> payloads;
    };
    const std::vector<Case> cases = {
        {1, {1}},
        {15000, {15000}},
        {15001, {15000, 1}},
        {30000, {15000, 15000}},
        {40000, {15000, 15000, 10000}},
    };
    for (const auto& c : cases) {
        const Bytes data = counting_bytes(c.size);
        const auto pieces = chunk_dc_message(0, 1, data);
        ASSERT_EQ(pieces.size(), c.payloads.size()) << c.size;
        Bytes joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto h = DcChunkHeader::parse(pieces[i]);
            ASSERT_TRUE(h.has_value());
            EXPECT_EQ(h->index, i);
            EXPECT_EQ(h->count, pieces.size());
            EXPECT_EQ(pieces[i].size(), 9 + c.payloads[i]) << c.size << " piece " << i;
            joined.insert(joined.end(), pieces[i].begin() + 9, pieces[i].end());
        }
        EXPECT_EQ(joined, data) << c.size;
    }
}

TEST(DcChunkTest, HeadersOfAThreePieceVideoMessage) {
    const auto pieces = chunk_dc_message(1, 7, counting_bytes(40000));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(header_of(pieces[0]), (Bytes{0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03}));
    EXPECT_EQ(header_of(pieces[1]), (Bytes{0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x03}));
    EXPECT_EQ(header_of(pieces[2]), (Bytes{0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x02, 0x00, 0x03}));
}

// Eight bytes are too short for a header. Bytes after the ninth are ignored, so a whole piece can
// be passed in.
TEST(DcChunkTest, HeaderParse) {
    EXPECT_FALSE(DcChunkHeader::parse(Bytes(8, 0)).has_value());
    EXPECT_EQ(DcChunkHeader::parse(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x12, 0x34, 0xAB, 0xCD, 0x00}),
              (DcChunkHeader{0xFF, 0xFFFFFFFE, 0x1234, 0xABCD}));
}

// An unknown kind such as 9 gets the smaller audio limit.
TEST(DcChunkTest, LimitsByKind) {
    EXPECT_EQ(dc_message_limit(kDcKindControl), 16u * 1024 * 1024);
    EXPECT_EQ(dc_message_limit(kDcKindVideo), 16u * 1024 * 1024);
    EXPECT_EQ(dc_message_limit(kDcKindAudio), 262144u);
    EXPECT_EQ(dc_message_limit(9), 262144u);
    EXPECT_EQ(dc_max_chunk_count(kDcKindVideo), 1119u);  // ceil(16 MiB / 15000)
    EXPECT_EQ(dc_max_chunk_count(kDcKindAudio), 18u);    // ceil(256 KiB / 15000)
}

}  // namespace
}  // namespace quorvi::protocol
