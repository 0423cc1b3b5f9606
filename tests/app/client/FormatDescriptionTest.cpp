// Access units, keyframes, sizes and colour of real streams against ffprobe; descriptions from
// parameter sets and their limits.
#include "app/client/video/BitReader.hpp"
#include "app/client/video/FormatDescription.hpp"
#include "app/client/video/SequenceParameterSet.hpp"
#include "tests/app/client/VideoStreams.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvi::app::video {
namespace {

using namespace testing;

// Checks how H.264 and HEVC streams are cut into access units and how their parameter sets become
// format descriptions. Real streams are read from files and compared with what ffprobe reports for
// them. The limits are tried with made-up H.264 sets and with a real HEVC set whose level is
// rewritten. The make functions return only a description or null, while the build functions also
// give a refusal text when a set was read but goes past a limit.
struct StreamCase {
    const char* file;
    std::uint8_t codec;
    // Colour the description must carry: defaults filled in where the stream names none.
    std::uint8_t primaries, transfer, matrix;
};

// Only the h264-all-colour row differs from the defaults, so it is the one that shows values being
// read from the stream. The h264-primaries stream names the same primaries as the default, so this
// table cannot tell kept from filled in; PrimariesOnlyKeepsThemAndGetsTheOtherTwo looks at the
// parsed set for that.
const StreamCase streams[] = {
    {"h264-aud-slices.h264", codecH264, colourPrimariesBT709, transferSRGB, matrixBT709},
    {"h264-primaries.h264", codecH264, colourPrimariesBT709, transferSRGB, matrixBT709},
    {"h264-all-colour.h264", codecH264, 5, 6, 6},
    {"h264-642x402.h264", codecH264, colourPrimariesBT709, transferSRGB, matrixBT709},
    {"hevc-open-gop.h265", codecHEVC, colourPrimariesBT709, transferSRGB, matrixBT709},
    {"hevc-642x402.h265", codecHEVC, colourPrimariesBT709, transferSRGB, matrixBT709},
};

TEST(RealStreams, AccessUnitsAndKeyframesMatchFfprobe) {
    for (const StreamCase& c : streams) {
        const ByteString data = readStream(c.file);
        ASSERT_FALSE(data.empty()) << c.file;
        const auto probed = probeFrames(c.file);
        ASSERT_FALSE(probed.empty()) << "ffprobe read no frames of " << c.file;
        const ParsedAnnexB parsed = parseAnnexB(c.codec, data, splitAnnexBRanges(data));
        EXPECT_EQ(parsed.accessUnits.size(), probed.size()) << c.file;
        const auto keyframes = std::ranges::count_if(parsed.accessUnits, &AccessUnitSlices::isIDR);
        const auto probedKeyframes = std::ranges::count_if(probed, &ProbedFrame::keyframe);
        EXPECT_EQ(keyframes, probedKeyframes) << c.file;
        // With a second keyframe in each stream, finding just the first one is not enough to pass.
        EXPECT_GE(keyframes, 2) << c.file;
    }
}

TEST(RealStreams, DescriptionsCarrySizeAndColour) {
    for (const StreamCase& c : streams) {
        const ParameterSets sets = parameterSetsOf(c.file, c.codec);
        const auto probed = probeFrames(c.file);
        ASSERT_FALSE(probed.empty()) << c.file;
        const FormatDescriptionRef description = c.codec == codecHEVC
                                                     ? makeHEVCFormatDescription(sets.vps, sets.sps, sets.pps)
                                                     : makeH264FormatDescription(sets.sps, sets.pps);
        ASSERT_TRUE(description) << c.file;
        // The size is the shown one, after cropping: H.264 codes whole macroblocks, so 642 x 402
        // is stored as 656 x 416.
        EXPECT_EQ(description->width, probed[0].width) << c.file;
        EXPECT_EQ(description->height, probed[0].height) << c.file;
        EXPECT_EQ(description->colourPrimaries, c.primaries) << c.file;
        EXPECT_EQ(description->transferFunction, c.transfer) << c.file;
        EXPECT_EQ(description->matrix, c.matrix) << c.file;
        EXPECT_EQ(description->codec, c.codec) << c.file;
        EXPECT_FALSE(description->extradata.empty()) << c.file;
    }
}

TEST(RealStreams, PrimariesOnlyKeepsThemAndGetsTheOtherTwo) {
    const ParameterSets sets = parameterSetsOf("h264-primaries.h264", codecH264);
    const auto sps = parseH264Sps(sets.sps);
    ASSERT_TRUE(sps);
    EXPECT_EQ(sps->colourPrimaries, colourPrimariesBT709);
    // The parser leaves a missing value empty instead of giving the default, which is how the
    // later step knows what to fill in.
    EXPECT_FALSE(sps->transferCharacteristics);
    EXPECT_FALSE(sps->matrixCoefficients);
    const auto bare = parseH264Sps(parameterSetsOf("h264-aud-slices.h264", codecH264).sps);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->colourPrimaries);
}

TEST(RealStreams, DecoderRecordsCarryTheProfileWithoutEscapes) {
    const ParameterSets h264 = parameterSetsOf("h264-aud-slices.h264", codecH264);
    const auto avc = makeH264FormatDescription(h264.sps, h264.pps);
    ASSERT_TRUE(avc);
    const ByteString& avcC = avc->extradata;
    ASSERT_GE(avcC.size(), 6U);
    EXPECT_EQ(avcC[0], 1);
    // Byte 0 of the set is its NAL header, so profile, constraints and level are bytes 1 to 3, at
    // the same places as in the record.
    EXPECT_EQ(avcC[1], h264.sps[1]) << "profile";
    EXPECT_EQ(avcC[3], h264.sps[3]) << "level";
    // The low two bits hold the length size less one, 3 for four bytes; the six bits above are
    // reserved ones. In the next byte three reserved ones stand above the count of sets, so 0xE1
    // is a count of 1.
    EXPECT_EQ(avcC[4], 0xFF) << "4-byte lengths";
    EXPECT_EQ(avcC[5], 0xE1) << "one SPS";

    // x265's SPS escapes the zero bytes of its compatibility and constraint flags (00 00 03): the
    // record holds them unescaped.
    const ParameterSets hevc = parameterSetsOf("hevc-open-gop.h265", codecHEVC);
    const auto hevcDescription = makeHEVCFormatDescription(hevc.vps, hevc.sps, hevc.pps);
    const auto sps = parseHevcSps(hevc.sps);
    ASSERT_TRUE(hevcDescription && sps);
    const ByteString& hvcC = hevcDescription->extradata;
    // The fixed part of the record is 23 bytes long; its last byte counts the arrays that follow,
    // here one each for VPS, SPS and PPS.
    ASSERT_GE(hvcC.size(), 23U);
    // The low five bits are the profile; the bits above them hold the profile space and the tier.
    EXPECT_EQ(hvcC[1] & 0x1F, 1) << "Main profile";
    // Flags count from the top bit, starting at profile 0, so 0x60 sets those of profiles 1 and 2.
    EXPECT_EQ((ByteString{hvcC.begin() + 2, hvcC.begin() + 6}), (ByteString{0x60, 0, 0, 0})) << "Main and Main 10 compatible";
    EXPECT_EQ(hvcC[12], sps->levelIdc) << "level";
    EXPECT_EQ(hvcC[21] & 3, 3) << "4-byte lengths";
    EXPECT_EQ(hvcC[22], 3) << "three arrays";
}

TEST(ColourDefaults, FillsOnlyWhatIsMissing) {
    FormatDescription full;
    full.colourPrimaries = 9;
    full.transferFunction = 16;
    full.matrix = 9;
    const auto fullRef = std::make_shared<const FormatDescription>(full);
    // Compares the pointers, so the same object has to come back, not an equal copy.
    EXPECT_EQ(ensureColorSpaceExtensions(fullRef), fullRef) << "a complete description comes back unchanged";

    FormatDescription primariesOnly;
    // A field that has nothing to do with colour, to show that the completed description keeps the
    // rest.
    primariesOnly.width = 64;
    primariesOnly.colourPrimaries = 9;
    const auto completed = ensureColorSpaceExtensions(std::make_shared<const FormatDescription>(primariesOnly));
    EXPECT_EQ(completed->colourPrimaries, 9);
    EXPECT_EQ(completed->transferFunction, transferSRGB);
    EXPECT_EQ(completed->matrix, matrixBT709);
    EXPECT_EQ(completed->width, 64);
}

TEST(DescriptionLimits, RefusesLargePicturesAndMoreReferencesThanTheLevelAllows) {
    const ByteString pps = {0x68, 0xCE, 0x38, 0x80};
    struct Case {
        std::uint32_t widthMbs, heightMbs;
        std::uint8_t level;
        std::uint32_t referenceFrames;
        bool builds;
        // Last and with a default, so that a row may leave it out; 0x10 is the constraint_set3
        // bit.
        std::uint8_t constraints = 0;
    };
    // The level is ten times its number. The references allowed are the level's macroblock store
    // divided by the picture, at most 16: at level 4, 32768 / (120 x 68) gives 4, and at 5.1,
    // 184320 / 8160 gives 22, cut to 16. The 257 x 16 and 16 x 257 rows have only 4112
    // macroblocks, fewer than the accepted 120 x 68, so it is the length of a side that refuses
    // them.
    const Case cases[] = {
        {20, 15, 40, 1, true},
        // 4096 x 2176 is the largest picture; one more row of macroblocks or column is too many.
        {256, 136, 51, 1, true},
        {256, 137, 51, 1, false},
        {257, 16, 51, 1, false},
        {16, 257, 51, 1, false},
        {512, 512, 62, 1, false},
        {1024, 1024, 62, 1, false},
        // 1920 x 1088: level 4 holds 4 frames of it, level 5.1 the full 16.
        {120, 68, 40, 4, true},
        {120, 68, 40, 5, false},
        {120, 68, 41, 16, false},
        {120, 68, 51, 16, true},
        {120, 68, 51, 17, false},
        // 176 x 144 at level 1b, written as 9 or as 11 with constraint_set3 (baseline), is 4
        // frames; plain level 1.1 is 9.
        {11, 9, 9, 4, true},
        {11, 9, 9, 5, false},
        {11, 9, 11, 5, false, 0x10},
        {11, 9, 11, 9, true},
        // A level that does not exist allows no reference picture.
        {20, 15, 0, 1, false},
        {20, 15, 0, 0, true},
        {20, 15, 63, 1, false},
    };
    for (const Case& c : cases) {
        const auto build = buildH264FormatDescription(
            baselineSps(c.widthMbs, c.heightMbs, c.level, c.referenceFrames, c.constraints), pps);
        const std::string what = std::to_string(c.widthMbs * 16) + "x" + std::to_string(c.heightMbs * 16) + " level " +
                                 std::to_string(c.level) + " refs " + std::to_string(c.referenceFrames);
        EXPECT_EQ(build.description != nullptr, c.builds) << what;
        // A set that can be read gives either a description or a reason, not both and not neither.
        EXPECT_EQ(build.refusal.empty(), c.builds) << what << ": " << build.refusal;
        if (build.description) {
            EXPECT_EQ(build.description->width, c.widthMbs * 16);
            EXPECT_EQ(build.description->height, c.heightMbs * 16);
        }
    }
    // A set that does not parse is no refusal.
    EXPECT_TRUE(buildH264FormatDescription(ByteString{0x67, 0x42}, pps).refusal.empty());
}

TEST(DescriptionLimits, HevcPictureBuffersFollowTheLevel) {
    // 642 x 402 (coded 648 x 408): level 3 keeps 12 pictures of it, level 2.1's pictures are smaller.
    const ParameterSets sets = parameterSetsOf("hevc-642x402.h265", codecHEVC);
    // The stream has to need between 1 and 12 pictures, or level 3 would refuse it as well and the
    // table below would not hold.
    const auto info = parseHevcSps(sets.sps);
    ASSERT_TRUE(info);
    ASSERT_GE(info->decodedPictureBuffer, 1U);
    ASSERT_LE(info->decodedPictureBuffer, 12U);
    // level_idc is 30 times the level: 90 is level 3, 186 is 6.2 and 63 is 2.1. The picture has
    // 648 x 408 = 264384 luma samples, more than the 245760 of level 2.1 and less than half of
    // level 3's 552960, which is what allows 12 pictures. 0 and 91 are no levels.
    const std::pair<std::uint8_t, bool> levels[] = {{90, true}, {186, true}, {63, false}, {30, false}, {0, false}, {91, false}};
    for (const auto& [level, builds] : levels) {
        const ByteString sps = withHevcLevel(sets.sps, level);
        // Reads the changed set again to show that the rewrite reached the level, so the result
        // below depends on nothing else.
        ASSERT_EQ(parseHevcSps(sps)->levelIdc, level);
        const auto build = buildHEVCFormatDescription(sets.vps, sps, sets.pps);
        EXPECT_EQ(build.description != nullptr, builds) << "level_idc " << int{level} << ": " << build.refusal;
        EXPECT_EQ(build.refusal.empty(), builds) << "level_idc " << int{level};
    }
}

TEST(DescriptionLimits, DecodedPictureBytesCountTheBufferAndThePicturesInFlight) {
    const ByteString pps = {0x68, 0xCE, 0x38, 0x80};
    const auto description = makeH264FormatDescription(baselineSps(120, 68, 40, 3), pps);
    ASSERT_TRUE(description);
    // Three references, the picture being decoded and two in flight, 4:2:0, and one 32-bit image.
    const std::uint64_t planes = 1920ULL * 1088 * 3 / 2;
    // One picture's planes take 3133440 bytes, so this is 6 x 3133440 + 8355840 = 27156480.
    EXPECT_EQ(description->decodedPictureBytes, 6 * planes + 1920ULL * 1088 * 4);
}

TEST(DescriptionLimits, TruncatedOrForeignParameterSetsBuildNothing) {
    // The parser reads up to the VUI's colour description: a cut through the picture size (the
    // first 9 bytes of this H.264 set, the first half of this HEVC one) removes bits it needs; any
    // cut must fail cleanly or build, never read past the end.
    const ParameterSets h264 = parameterSetsOf("h264-aud-slices.h264", codecH264);
    const ParameterSets hevc = parameterSetsOf("hevc-open-gop.h265", codecHEVC);
    // Starts with an empty set and stops one byte short of the whole one.
    for (std::size_t cut = 0; cut < h264.sps.size(); ++cut) {
        const ByteString truncated(h264.sps.begin(), h264.sps.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto description = makeH264FormatDescription(truncated, h264.pps);
        // A longer cut may lose only bits the parser does not need, so either result is accepted
        // there.
        if (cut < 9) {
            EXPECT_FALSE(description) << "SPS cut to " << cut << " bytes";
        }
    }
    for (std::size_t cut = 0; cut < hevc.sps.size(); ++cut) {
        const ByteString truncated(hevc.sps.begin(), hevc.sps.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto description = makeHEVCFormatDescription(hevc.vps, truncated, hevc.pps);
        if (cut < hevc.sps.size() / 2) {
            EXPECT_FALSE(description) << "SPS cut to " << cut << " bytes";
        }
    }
    // The other sets passed in belong to the right codec, so the foreign SPS alone has to make the
    // call fail.
    EXPECT_FALSE(makeH264FormatDescription(hevc.sps, h264.pps)) << "an HEVC SPS is no H.264 SPS";
    EXPECT_FALSE(makeHEVCFormatDescription(hevc.vps, h264.sps, hevc.pps)) << "an H.264 SPS is no HEVC SPS";
}

}  // namespace
}  // namespace quorvi::app::video
