// The output unit made of an encoder's Annex-B packet.
#include "app/capture/AnnexBOutput.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvi::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One packet and what must come out of it; the name is printed when a check fails, since the cases
// share one loop.
struct Case {
    const char* name;
    VideoCodec codec;
    Bytes packet;
    Bytes want;
    bool keyframe;
};

TEST(AnnexBOutput, SplitsReordersAndDropsByNalType) {
    // Wanted units have four-byte start codes and parameter sets ahead of the slices. In the
    // second case the SEI (0x06) goes, and the slice 0x65 moves behind 0x67 and 0x68 although it
    // came before them. Zeros ahead of a start code or at the packet's end belong to no unit, so
    // 0x41, 9 comes out without them. Without any start code nothing is recognised: 0x65 alone
    // gives empty output and no keyframe.
    const Case cases[] = {
        {"h264 keyframe: AUD and SEI dropped, 3-byte codes made 4-byte",
         VideoCodec::h264,
         {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x06, 5, 5, 0, 0, 1, 0x65, 7, 0,
          0, 1, 0x65, 8},
         {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 7, 0, 0, 0, 1, 0x65, 8},
         true},
        {"h264 keyframe: parameter sets after an SEI move to the front",
         VideoCodec::h264,
         {0, 0, 1, 0x06, 9, 0, 0, 1, 0x65, 7, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 3},
         {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 7},
         true},
        {"h264 other frame: slices only, filler dropped",
         VideoCodec::h264,
         {0, 0, 0, 1, 0x41, 9, 0, 0, 1, 0x41, 10, 0, 0, 1, 0x0C, 0xFF, 0xFF},
         {0, 0, 0, 1, 0x41, 9, 0, 0, 0, 1, 0x41, 10},
         false},
        {"trailing zero bytes and bytes before the first start code",
         VideoCodec::h264,
         {0xAB, 0, 0, 0, 1, 0x41, 9, 0, 0, 0, 0, 0, 1, 0x41, 10, 0, 0},
         {0, 0, 0, 1, 0x41, 9, 0, 0, 0, 1, 0x41, 10},
         false},
        {"hevc keyframe: VPS, SPS, PPS in order, AUD and both SEI dropped",
         VideoCodec::hevc,
         {0, 0, 0, 1, 0x46, 1, 0x50, 0, 0, 0, 1, 0x40, 1, 1, 0, 0, 0, 1, 0x42, 1, 2, 0, 0, 0, 1, 0x44, 1, 3, 0, 0, 1,
          0x4E, 1, 4, 0, 0, 1, 0x50, 1, 4, 0, 0, 1, 0x26, 1, 5},
         {0, 0, 0, 1, 0x40, 1, 1, 0, 0, 0, 1, 0x42, 1, 2, 0, 0, 0, 1, 0x44, 1, 3, 0, 0, 0, 1, 0x26, 1, 5},
         true},
        {"hevc CRA is a keyframe", VideoCodec::hevc, {0, 0, 1, 0x2A, 1, 5}, {0, 0, 0, 1, 0x2A, 1, 5}, true},
        {"hevc trailing picture", VideoCodec::hevc, {0, 0, 1, 0x02, 1, 6}, {0, 0, 0, 1, 0x02, 1, 6}, false},
        {"hevc filler dropped", VideoCodec::hevc, {0, 0, 1, 0x02, 1, 6, 0, 0, 1, 0x4C, 1}, {0, 0, 0, 1, 0x02, 1, 6}, false},
        {"empty packet", VideoCodec::h264, {}, {}, false},
        {"no start code", VideoCodec::h264, {0x65, 1, 2}, {}, false},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails.
    for (const Case& c : cases) {
        const AnnexBOutput out = annexBOutputUnit(c.codec, c.packet);
        EXPECT_EQ(out.bytes, c.want) << c.name;
        EXPECT_EQ(out.keyframe, c.keyframe) << c.name;
    }
}

TEST(AnnexBOutput, NalTypesOfBothCodecs) {
    // H.264 keeps the type in the low five bits of the first byte: 0x67 & 0x1F is 7, a sequence
    // parameter set, and 0x65 gives 5, an IDR slice.
    EXPECT_EQ(nalUnitType(VideoCodec::h264, 0x67), 7);
    EXPECT_EQ(nalUnitType(VideoCodec::h264, 0x65), 5);
    // HEVC keeps it in the six bits above the lowest one, so the byte is shifted first: 0x40 >> 1
    // is 32 (VPS), 0x26 >> 1 is 19 (an IDR slice) and 0x4E >> 1 is 39 (a prefix SEI).
    EXPECT_EQ(nalUnitType(VideoCodec::hevc, 0x40), 32);
    EXPECT_EQ(nalUnitType(VideoCodec::hevc, 0x26), 19);
    EXPECT_EQ(nalUnitType(VideoCodec::hevc, 0x4E), 39);
}

}  // namespace
}  // namespace quorvi::app
