// Access units, keyframes, sizes and colour of real streams against ffprobe; descriptions from
// parameter sets and their limits.
#include "app/client/video/FormatDescription.hpp"
#include "app/client/video/SequenceParameterSet.hpp"
#include "tests/app/client/VideoStreams.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvi::app::video {
namespace {

using namespace testing;

struct StreamCase {
    const char* file;
    std::uint8_t codec;
    // Colour the description must carry: defaults filled in where the stream names none.
    std::uint8_t primaries, transfer, matrix;
};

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
    EXPECT_EQ(avcC[1], h264.sps[1]) << "profile";
    EXPECT_EQ(avcC[3], h264.sps[3]) << "level";
    EXPECT_EQ(avcC[4], 0xFF) << "4-byte lengths";
    EXPECT_EQ(avcC[5], 0xE1) << "one SPS";

    // x265's SPS escapes the zero bytes of its compatibility and constraint flags (00 00 03): the
    // record holds them unescaped.
    const ParameterSets hevc = parameterSetsOf("hevc-open-gop.h265", codecHEVC);
    const auto hevcDescription = makeHEVCFormatDescription(hevc.vps, hevc.sps, hevc.pps);
    const auto sps = parseHevcSps(hevc.sps);
    ASSERT_TRUE(hevcDescription && sps);
    const ByteString& hvcC = hevcDescription->extradata;
    ASSERT_GE(hvcC.size(), 23U);
    EXPECT_EQ(hvcC[1] & 0x1F, 1) << "Main profile";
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
    EXPECT_EQ(ensureColorSpaceExtensions(fullRef), fullRef) << "a complete description comes back unchanged";

    FormatDescription primariesOnly;
    primariesOnly.width = 64;
    primariesOnly.colourPrimaries = 9;
    const auto completed = ensureColorSpaceExtensions(std::make_shared<const FormatDescription>(primariesOnly));
    EXPECT_EQ(completed->colourPrimaries, 9);
    EXPECT_EQ(completed->transferFunction, transferSRGB);
    EXPECT_EQ(completed->matrix, matrixBT709);
    EXPECT_EQ(completed->width, 64);
}

// Writes an SPS bit by bit (with emulation prevention) for sizes no encoder here makes.
class SpsWriter {
public:
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1U) != 0);
    }
    void ue(std::uint32_t value) {
        const std::uint64_t v = std::uint64_t{value} + 1;
        int length = 0;
        while ((v >> length) > 1) ++length;
        bits(0, length);
        bits(static_cast<std::uint32_t>(v), length + 1);
    }
    ByteString nal(std::uint8_t header) {
        bits(1, 1);  // rbsp_stop_one_bit
        while (bits_.size() % 8 != 0) bits_.push_back(false);
        ByteString out = {header};
        int zeros = 0;
        for (std::size_t i = 0; i < bits_.size(); i += 8) {
            std::uint8_t byte = 0;
            for (int b = 0; b < 8; ++b) byte = static_cast<std::uint8_t>((byte << 1) | (bits_[i + b] ? 1 : 0));
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            out.push_back(byte);
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

ByteString baselineSps(std::uint32_t widthMbs, std::uint32_t heightMbs) {
    SpsWriter w;
    w.bits(66, 8);  // profile_idc: baseline
    w.bits(0, 8);
    w.bits(40, 8);  // level_idc
    w.ue(0);        // seq_parameter_set_id
    w.ue(0);        // log2_max_frame_num_minus4
    w.ue(2);        // pic_order_cnt_type
    w.ue(1);        // max_num_ref_frames
    w.bits(0, 1);
    w.ue(widthMbs - 1);
    w.ue(heightMbs - 1);
    w.bits(1, 1);  // frame_mbs_only_flag
    w.bits(1, 1);  // direct_8x8_inference_flag
    w.bits(0, 1);  // frame_cropping_flag
    w.bits(0, 1);  // vui_parameters_present_flag
    return w.nal(0x67);
}

TEST(DescriptionLimits, RefusesPicturesAbove8192PixelsASide) {
    const ByteString pps = {0x68, 0xCE, 0x38, 0x80};
    struct Case {
        std::uint32_t widthMbs, heightMbs;
        bool builds;
    };
    const Case cases[] = {{20, 15, true}, {512, 512, true}, {513, 16, false}, {16, 513, false}, {1024, 1024, false}};
    for (const Case& c : cases) {
        const auto description = makeH264FormatDescription(baselineSps(c.widthMbs, c.heightMbs), pps);
        EXPECT_EQ(description != nullptr, c.builds) << c.widthMbs * 16 << "x" << c.heightMbs * 16;
        if (description) {
            EXPECT_EQ(description->width, c.widthMbs * 16);
            EXPECT_EQ(description->height, c.heightMbs * 16);
        }
    }
}

TEST(DescriptionLimits, TruncatedOrForeignParameterSetsBuildNothing) {
    // The parser reads up to the VUI's colour description: a cut through the picture size (the
    // first 9 bytes of this H.264 set, the first half of this HEVC one) removes bits it needs; any
    // cut must fail cleanly or build, never read past the end.
    const ParameterSets h264 = parameterSetsOf("h264-aud-slices.h264", codecH264);
    const ParameterSets hevc = parameterSetsOf("hevc-open-gop.h265", codecHEVC);
    for (std::size_t cut = 0; cut < h264.sps.size(); ++cut) {
        const ByteString truncated(h264.sps.begin(), h264.sps.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto description = makeH264FormatDescription(truncated, h264.pps);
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
    EXPECT_FALSE(makeH264FormatDescription(hevc.sps, h264.pps)) << "an HEVC SPS is no H.264 SPS";
    EXPECT_FALSE(makeHEVCFormatDescription(hevc.vps, h264.sps, hevc.pps)) << "an H.264 SPS is no HEVC SPS";
}

}  // namespace
}  // namespace quorvi::app::video
