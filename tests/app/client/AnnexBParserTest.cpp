// The start-code scan, NAL classes and access-unit grouping, by byte tables.
#include "app/client/video/AnnexBParser.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::video {
namespace {

struct ScanCase {
    const char* name;
    ByteString data;
    // Each range is half open: the first number is the offset of the NAL header, just past the
    // start code, and the second is one past the last byte.
    std::vector<NalRange> ranges;
};

TEST(AnnexBScan, FindsTheNalUnitsBetweenStartCodes) {
    // In the case with an extra zero, offsets 5 to 8 form the four-byte start code, so the zero at
    // offset 4 belongs to the unit before it, which gives {3, 5}. A start code with nothing behind
    // it, at the end or before another one, gives no range. Zeros followed by a 2 are payload, so
    // that unit runs on to offset 8.
    const ScanCase cases[] = {
        {"three-byte start code", {0, 0, 1, 0x65, 0xAA}, {{3, 5}}},
        {"four-byte start code", {0, 0, 0, 1, 0x65, 0xAA}, {{4, 6}}},
        {"no start code", {0x65, 0xAA, 0x00, 0x12}, {}},
        {"two bytes or fewer", {0, 0}, {}},
        {"ends right after a start code", {0, 0, 1, 0x65, 0, 0, 0, 1}, {{3, 4}}},
        {"bytes before the first start code are ignored", {0x12, 0x34, 0, 0, 1, 0x41}, {{5, 6}}},
        {"one extra zero stays with the previous unit", {0, 0, 1, 0x65, 0, 0, 0, 0, 1, 0x41}, {{3, 5}, {9, 10}}},
        {"mixed lengths", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0, 0, 1, 0x65}, {{4, 6}, {9, 10}, {13, 14}}},
        {"00 00 02 is no start code", {0, 0, 1, 0x65, 0, 0, 2, 0x01}, {{3, 8}}},
        {"00 00 00 02 is no start code", {0, 0, 1, 0x65, 0, 0, 0, 2}, {{3, 8}}},
        {"back to back start codes give no empty unit", {0, 0, 1, 0, 0, 1, 0x41}, {{6, 7}}},
    };
    for (const ScanCase& c : cases) {
        EXPECT_EQ(splitAnnexBRanges(c.data), c.ranges) << c.name;
    }
}

ByteString annexB(std::initializer_list<ByteString> nals) {
    ByteString out;
    for (const ByteString& nal : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

ParsedAnnexB parse(std::uint8_t codec, const ByteString& data) {
    // The ranges are offsets into the data, so both arguments have to come from the same buffer.
    return parseAnnexB(codec, data, splitAnnexBRanges(data));
}

struct UnitShape {
    std::size_t slices;
    bool keyframe;
};

std::vector<UnitShape> shapes(const ParsedAnnexB& parsed) {
    std::vector<UnitShape> out;
    // Only slices are counted in a unit's ranges; parameter sets and SEI are not, which is why
    // SPS, PPS, SEI and IDR together give a shape of one slice.
    for (const auto& unit : parsed.accessUnits) out.push_back({unit.ranges.size(), unit.isIDR});
    return out;
}

struct GroupCase {
    const char* name;
    std::uint8_t codec;
    ByteString data;
    std::vector<UnitShape> units;
};

// The byte after an H.264 header starts with the slice's first macroblock as an Exp-Golomb number,
// in which a leading 1 bit means 0. So 0x88 and 0x9A open a picture, while 0x20 (bits 00100) reads
// as 3 and continues one. A change between IDR and non-IDR opens a unit even with 0x20, and a
// slice too short to hold that byte counts as a new picture.
TEST(AnnexBGrouping, GroupsSlicesIntoAccessUnitsByCodec) {
    // An HEVC header is two bytes with the type in bits 1 to 6 of the first, so 0x2A is type 21
    // and 0x46 is type 35. The top bit of the third byte marks the first slice of a picture: 0x80
    // opens one and 0x40 continues it.
    const GroupCase cases[] = {
        {"H.264 SPS, PPS, SEI, IDR", codecH264, annexB({{0x67, 1}, {0x68, 2}, {0x06, 5}, {0x65, 0x88, 1}}), {{1, true}}},
        {"H.264 two slices of one picture", codecH264, annexB({{0x65, 0x88}, {0x65, 0x20}}), {{2, true}}},
        {"H.264 first_mb 0 opens a new picture", codecH264, annexB({{0x41, 0x9A}, {0x41, 0x9A}}), {{1, false}, {1, false}}},
        {"H.264 IDR after non-IDR opens a new unit", codecH264, annexB({{0x41, 0x9A}, {0x65, 0x20}}), {{1, false}, {1, true}}},
        {"H.264 non-IDR after IDR opens a new unit", codecH264, annexB({{0x65, 0x88}, {0x41, 0x20}}), {{1, true}, {1, false}}},
        {"H.264 one-byte slice opens a new unit", codecH264, annexB({{0x41, 0x9A}, {0x41}}), {{1, false}, {1, false}}},
        {"H.264 AUD, filler, partitions dropped", codecH264, annexB({{0x09, 0xF0}, {0x0C, 0xFF}, {0x02, 1}, {0x03, 1}, {0x04, 1}}), {}},
        {"HEVC CRA (21) is a keyframe", codecHEVC, annexB({{0x2A, 0x01, 0x80}}), {{1, true}}},
        {"HEVC BLA (16) is a keyframe", codecHEVC, annexB({{0x20, 0x01, 0x80}}), {{1, true}}},
        {"HEVC IDR (19, 20) are keyframes", codecHEVC, annexB({{0x26, 0x01, 0x80}, {0x28, 0x01, 0x80}}), {{1, true}, {1, true}}},
        {"HEVC types 17 and 18 are keyframes", codecHEVC, annexB({{0x22, 0x01, 0x80}, {0x24, 0x01, 0x80}}), {{1, true}, {1, true}}},
        {"HEVC trailing slices (1) of one picture", codecHEVC, annexB({{0x02, 0x01, 0x80}, {0x02, 0x01, 0x40}}), {{2, false}}},
        {"HEVC RASL (9) is a slice", codecHEVC, annexB({{0x12, 0x01, 0x80}}), {{1, false}}},
        {"HEVC AUD (35), SEI (39), reserved (10, 22) dropped", codecHEVC,
         annexB({{0x46, 0x01, 0x50}, {0x4E, 0x01, 5}, {0x14, 0x01, 0x80}, {0x2C, 0x01, 0x80}}), {}},
        {"HEVC IRAP slice after trailing slice opens a unit", codecHEVC, annexB({{0x02, 0x01, 0x80}, {0x2A, 0x01, 0x40}}),
         {{1, false}, {1, true}}},
        {"HEVC two-byte slice opens a new unit", codecHEVC, annexB({{0x02, 0x01, 0x80}, {0x02, 0x01}}), {{1, false}, {1, false}}},
        {"any codec other than 2 is H.264", 7, annexB({{0x65, 0x88}}), {{1, true}}},
    };
    for (const GroupCase& c : cases) {
        const auto got = shapes(parse(c.codec, c.data));
        // A differing count stops the test here, because the loop indexes both lists by the same
        // position.
        ASSERT_EQ(got.size(), c.units.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].slices, c.units[i].slices) << c.name << " unit " << i;
            EXPECT_EQ(got[i].keyframe, c.units[i].keyframe) << c.name << " unit " << i;
        }
    }
}

TEST(AnnexBGrouping, LengthCountsEachSliceWithItsPrefix) {
    const ByteString data = annexB({{0x67, 1, 2}, {0x68, 3}, {0x06, 5, 5}, {0x65, 0x88, 1, 2, 3}, {0x65, 0x10, 9}});
    const ParsedAnnexB parsed = parse(codecH264, data);
    ASSERT_EQ(parsed.accessUnits.size(), 1U);
    // The two slices have 5 and 3 bytes, and each gets a 4-byte length prefix, 16 in total. SPS,
    // PPS and SEI add nothing. The second slice's 0x10 doesn't begin with a 1 bit, so it stays in
    // the same unit.
    EXPECT_EQ(parsed.accessUnits[0].totalAVCCLen, (5 + 4) + (3 + 4));
    EXPECT_EQ(parsed.sps, (ByteString{0x67, 1, 2}));
    EXPECT_EQ(parsed.pps, (ByteString{0x68, 3}));
    EXPECT_FALSE(parsed.vps);
}

TEST(AnnexBGrouping, KeepsTheLastParameterSetOfEachKind) {
    const ByteString h264 = annexB({{0x67, 1}, {0x68, 1}, {0x67, 2}, {0x68, 2}});
    const ParsedAnnexB a = parse(codecH264, h264);
    EXPECT_EQ(a.sps, (ByteString{0x67, 2}));
    EXPECT_EQ(a.pps, (ByteString{0x68, 2}));
    // The first bytes 0x40, 0x42 and 0x44 are types 32, 33 and 34: VPS, SPS and PPS. The second
    // VPS replaces only the first one and leaves the SPS and PPS as they were. Parameter sets
    // without a slice make no access unit.
    const ByteString hevc = annexB({{0x40, 0x01, 1}, {0x42, 0x01, 1}, {0x44, 0x01, 1}, {0x40, 0x01, 2}});
    const ParsedAnnexB b = parse(codecHEVC, hevc);
    EXPECT_EQ(b.vps, (ByteString{0x40, 0x01, 2}));
    EXPECT_EQ(b.sps, (ByteString{0x42, 0x01, 1}));
    EXPECT_EQ(b.pps, (ByteString{0x44, 0x01, 1}));
    EXPECT_TRUE(b.accessUnits.empty());
}

}  // namespace
}  // namespace quorvi::app::video
