// What the display needs from a sequence parameter set: the picture size after cropping, the
// colour description of the VUI and what the decoder will hold (coded size, reference pictures).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quorvi::app::video {

struct SequenceParameterSet {
    // Profile bytes for the decoder configuration record.
    std::uint8_t profileIdc = 0;
    std::uint8_t constraintFlags = 0;  // H.264 only
    // H.264: level_idc (10 x the level; 9 or 11 with constraint_set3 for level 1b); HEVC:
    // general_level_idc (30 x the level).
    std::uint8_t levelIdc = 0;
    std::uint8_t chromaFormatIdc = 1;
    std::uint8_t bitDepthLuma = 8;
    std::uint8_t bitDepthChroma = 8;
    // Size in pixels after cropping (H.264) or the conformance window (HEVC).
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Size in luma samples of the decoded pictures before cropping.
    std::int64_t codedWidth = 0;
    std::int64_t codedHeight = 0;
    // Pictures the decoder must keep: H.264 max_num_ref_frames, HEVC
    // sps_max_dec_pic_buffering_minus1 + 1 of the highest sub-layer (the current picture included).
    std::uint32_t decodedPictureBuffer = 0;
    // ISO/IEC 23091-4 codes; absent when the VUI does not give them or says "unspecified" (2).
    std::optional<std::uint8_t> colourPrimaries;
    std::optional<std::uint8_t> transferCharacteristics;
    std::optional<std::uint8_t> matrixCoefficients;
    bool fullRange = false;
};

// Nothing when the unit is not a well-formed SPS of its codec.
std::optional<SequenceParameterSet> parseH264Sps(std::span<const std::uint8_t> nal);
std::optional<SequenceParameterSet> parseHevcSps(std::span<const std::uint8_t> nal);

}  // namespace quorvi::app::video
