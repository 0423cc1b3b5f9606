/*
 * Checks the picture size and buffer count a parsed SPS claims, and works out the memory its
 * pictures take. pictureLimitRefusal tests the cropped size first, then compares the SPS's
 * reference pictures with what its level allows at the coded size. decodedPictureBytes does no
 * checks of its own and also counts the coded size, because decoder buffers hold the uncropped
 * picture.
 */
#include "app/client/video/PictureLimits.hpp"

#include "app/client/video/AnnexBParser.hpp"

#include <algorithm>

namespace quorvi::app::video {

namespace {

// H.264 MaxDpbMbs by level_idc (Table A-1); 0 for a level that does not exist.
std::int64_t h264MaxDpbMbs(const SequenceParameterSet& sps) {
    const bool constraintSet3 = (sps.constraintFlags & 0x10) != 0;
    // A levelIdc of 11 means level 1b only with this flag and profile 66, 77 or 88; otherwise it
    // is level 1.1, which allows 900 instead of 396.
    const bool level1b = sps.levelIdc == 9 ||
                         (sps.levelIdc == 11 && constraintSet3 &&
                          (sps.profileIdc == 66 || sps.profileIdc == 77 || sps.profileIdc == 88));
    if (level1b) return 396;
    switch (sps.levelIdc) {
        case 10: return 396;
        case 11: return 900;
        case 12: case 13: case 20: return 2376;
        case 21: return 4752;
        case 22: case 30: return 8100;
        case 31: return 18000;
        case 32: return 20480;
        case 40: case 41: return 32768;
        case 42: return 34816;
        case 50: return 110400;
        case 51: case 52: return 184320;
        case 60: case 61: case 62: return 696320;
        default: return 0;
    }
}

// HEVC MaxLumaPs by general_level_idc (Table A.8); 0 for a level that does not exist.
std::int64_t hevcMaxLumaPs(std::uint8_t levelIdc) {
    switch (levelIdc) {
        case 30: return 36864;
        case 60: return 122880;
        case 63: return 245760;
        case 90: return 552960;
        case 93: return 983040;
        case 120: case 123: return 2228224;
        case 150: case 153: case 156: return 8912896;
        case 180: case 183: case 186: return 35651584;
        default: return 0;
    }
}

// The largest decoded picture buffer the level allows at the SPS's size.
std::int64_t allowedPictureBuffer(std::uint8_t codec, const SequenceParameterSet& sps) {
    if (codec == codecHEVC) {
        // A.4.2: maxDpbPicBuf 6, more for pictures well below the level's largest.
        const std::int64_t maxLumaPs = hevcMaxLumaPs(sps.levelIdc);
        const std::int64_t picture = sps.codedWidth * sps.codedHeight;
        if (maxLumaPs == 0 || picture > maxLumaPs) return 0;
        // At level_idc 123 the limit is 2228224: 1280x720 = 921600 lies between a quarter and a
        // half of it and gets 12, while 1920x1088 = 2088960 is above three quarters and gets 6.
        if (picture <= maxLumaPs >> 2) return 16;
        if (picture <= maxLumaPs >> 1) return 12;
        if (picture <= (3 * maxLumaPs) >> 2) return 8;
        return 6;
    }
    // A.3.1: MaxDpbFrames = min(MaxDpbMbs / (PicWidthInMbs * FrameHeightInMbs), 16).
    const std::int64_t frameMbs = (sps.codedWidth / 16) * (sps.codedHeight / 16);
    // A coded side below 16 gives 0 macroblocks, which must not reach the division.
    if (frameMbs <= 0) return 0;
    // Level 4 at 1920x1088 has 120 * 68 = 8160 macroblocks, so 32768 / 8160 gives 4 frames. An
    // unknown level gives 0.
    return std::min<std::int64_t>(h264MaxDpbMbs(sps) / frameMbs, 16);
}

std::string sizeText(const SequenceParameterSet& sps) {
    return std::to_string(sps.width) + "x" + std::to_string(sps.height);
}

}  // namespace

std::string pictureLimitRefusal(std::uint8_t codec, const SequenceParameterSet& sps) {
    // The sides are tested first, so the product is taken only of values up to 4096.
    if (sps.width > maxPictureSide || sps.height > maxPictureSide || sps.width * sps.height > maxPicturePixels) {
        return "a " + sizeText(sps) + " picture is larger than the client decodes (" + std::to_string(maxPictureSide) +
               " a side, " + std::to_string(maxPicturePixels) + " pixels)";
    }
    const std::int64_t allowed = allowedPictureBuffer(codec, sps);
    if (sps.decodedPictureBuffer > allowed) {
        return std::to_string(sps.decodedPictureBuffer) + " reference pictures at " + sizeText(sps) + " exceed the " +
               std::to_string(allowed) + " that level_idc " + std::to_string(sps.levelIdc) + " allows";
    }
    return {};
}

std::uint64_t decodedPictureBytes(const SequenceParameterSet& sps) {
    const auto width = static_cast<std::uint64_t>(std::max<std::int64_t>(sps.codedWidth, 0));
    const auto height = static_cast<std::uint64_t>(std::max<std::int64_t>(sps.codedHeight, 0));
    // Luma and the two chroma planes of 4:0:0, 4:2:0, 4:2:2 and 4:4:4, in quarter samples.
    static constexpr std::uint64_t quarterSamples[] = {4, 6, 8, 12};
    const std::uint64_t sampleBytes = std::max(sps.bitDepthLuma, sps.bitDepthChroma) > 8 ? 2 : 1;
    const std::uint64_t planes = width * height * quarterSamples[std::min<std::uint8_t>(sps.chromaFormatIdc, 3)] / 4 * sampleBytes;
    // For 1920x1088 in 8-bit 4:2:0 with 4 reference pictures, one picture takes 3133440 bytes, 4 +
    // 1 + 2 of them 21934080, and the screen's copy adds 8355840: 30289920 bytes.
    const std::uint64_t decoderPictures = std::uint64_t{sps.decodedPictureBuffer} + 1 + picturesInFlight;
    return decoderPictures * planes + width * height * 4;
}

}  // namespace quorvi::app::video
