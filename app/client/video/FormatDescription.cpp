/*
 * Builds the description a decoder is opened with from raw parameter sets. Each build function
 * parses the SPS and gives an empty result when a set is unusable, or a null description with the
 * reason when the picture limits refuse it. Otherwise it writes the avcC or hvcC record, and
 * describe joins that with the parsed values and fills in missing colours. The make functions pass
 * on the description alone, without the reason.
 */
#include "app/client/video/FormatDescription.hpp"

#include "app/client/video/BitReader.hpp"
#include "app/client/video/PictureLimits.hpp"
#include "app/client/video/SequenceParameterSet.hpp"

namespace quorvi::app::video {

namespace {

// High byte first: 0x0123 is written as 01 23. Larger values would lose their upper bits, which is
// why the build functions turn away units above 0xFFFF bytes.
void put16(ByteString& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void putUnit(ByteString& out, const ByteString& unit) {
    put16(out, unit.size());
    out.insert(out.end(), unit.begin(), unit.end());
}

// ISO/IEC 14496-15 AVCDecoderConfigurationRecord.
ByteString avcC(const SequenceParameterSet& info, const ByteString& sps, const ByteString& pps) {
    // Version 1, then profile, constraint flags and level copied from behind the SPS header byte.
    // 0xFF announces four-byte sample lengths and 0xE1 one SPS, both with their reserved bits set.
    // The SPS must have been parsed before, as its bytes are read here without a length check.
    ByteString out = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    putUnit(out, sps);
    out.push_back(1);
    putUnit(out, pps);
    // Baseline, Main and Extended end the record here; the other profiles add chroma format, bit
    // depths and a count of SPS extensions, here 0. Reserved bits are ones, so chroma format 1
    // gives 0xFD and a depth of 8 gives 0xF8.
    if (sps[1] != 66 && sps[1] != 77 && sps[1] != 88) {
        out.push_back(static_cast<std::uint8_t>(0xFC | info.chromaFormatIdc));
        out.push_back(static_cast<std::uint8_t>(0xF8 | (info.bitDepthLuma - 8)));
        out.push_back(static_cast<std::uint8_t>(0xF8 | (info.bitDepthChroma - 8)));
        out.push_back(0);
    }
    return out;
}

// ISO/IEC 14496-15 HEVCDecoderConfigurationRecord. Its profile fields are the 12 bytes of the
// SPS's general profile_tier_level, which follow the payload's first byte (VPS id, sub-layers,
// nesting), read without emulation-prevention bytes.
ByteString hvcC(const SequenceParameterSet& info, const ByteString& vps, const ByteString& sps, const ByteString& pps) {
    ByteString out = {1};
    const ByteString rbsp = unescapeRbsp(sps, 2);
    // Bytes missing from a short payload are written as zeros, so that the fields after them keep
    // their positions.
    for (std::size_t i = 1; i < 13; ++i) out.push_back(i < rbsp.size() ? rbsp[i] : 0);
    out.push_back(0xF0);  // reserved, min_spatial_segmentation_idc = 0
    out.push_back(0x00);
    out.push_back(0xFC);  // reserved, parallelismType = 0
    out.push_back(static_cast<std::uint8_t>(0xFC | info.chromaFormatIdc));
    out.push_back(static_cast<std::uint8_t>(0xF8 | (info.bitDepthLuma - 8)));
    out.push_back(static_cast<std::uint8_t>(0xF8 | (info.bitDepthChroma - 8)));
    put16(out, 0);        // avgFrameRate
    out.push_back(0x0F);  // constantFrameRate 0, numTemporalLayers 1, temporalIdNested 1, lengthSizeMinusOne 3
    out.push_back(3);
    const std::pair<std::uint8_t, const ByteString*> arrays[] = {{32, &vps}, {33, &sps}, {34, &pps}};
    for (const auto& [type, unit] : arrays) {
        // The top bit says that the array holds all units of its type, so the VPS array starts
        // with 0x80 | 32 = 0xA0. Each array has exactly one unit.
        out.push_back(static_cast<std::uint8_t>(0x80 | type));
        put16(out, 1);
        putUnit(out, *unit);
    }
    return out;
}

FormatDescriptionRef describe(std::uint8_t codec, const SequenceParameterSet& info, ByteString vps, ByteString sps,
                              ByteString pps, ByteString extradata) {
    auto description = std::make_shared<FormatDescription>();
    description->codec = codec;
    description->vps = std::move(vps);
    description->sps = std::move(sps);
    description->pps = std::move(pps);
    description->width = info.width;
    description->height = info.height;
    description->colourPrimaries = info.colourPrimaries;
    description->transferFunction = info.transferCharacteristics;
    description->matrix = info.matrixCoefficients;
    description->fullRange = info.fullRange;
    description->extradata = std::move(extradata);
    description->decodedPictureBytes = decodedPictureBytes(info);
    // Goes through the colour defaults last, so descriptions built here have primaries, transfer
    // function and matrix set.
    return ensureColorSpaceExtensions(std::move(description));
}

}  // namespace

DescriptionBuild buildH264FormatDescription(const ByteString& sps, const ByteString& pps) {
    const auto info = parseH264Sps(sps);
    // The sets are checked before the record is written, because it stores their lengths in 16
    // bits. The empty result carries no reason, unlike a refusal by the limits below.
    if (!info || pps.empty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF) return {};
    if (std::string refusal = pictureLimitRefusal(codecH264, *info); !refusal.empty()) return {nullptr, std::move(refusal)};
    ByteString extradata = avcC(*info, sps, pps);
    return {describe(codecH264, *info, {}, sps, pps, std::move(extradata)), {}};
}

DescriptionBuild buildHEVCFormatDescription(const ByteString& vps, const ByteString& sps, const ByteString& pps) {
    const auto info = parseHevcSps(sps);
    if (!info || vps.empty() || pps.empty() || vps.size() > 0xFFFF || sps.size() > 0xFFFF || pps.size() > 0xFFFF) {
        return {};
    }
    if (std::string refusal = pictureLimitRefusal(codecHEVC, *info); !refusal.empty()) return {nullptr, std::move(refusal)};
    ByteString extradata = hvcC(*info, vps, sps, pps);
    return {describe(codecHEVC, *info, vps, sps, pps, std::move(extradata)), {}};
}

FormatDescriptionRef makeH264FormatDescription(const ByteString& sps, const ByteString& pps) {
    return buildH264FormatDescription(sps, pps).description;
}

FormatDescriptionRef makeHEVCFormatDescription(const ByteString& vps, const ByteString& sps, const ByteString& pps) {
    return buildHEVCFormatDescription(vps, sps, pps).description;
}

// Fills each missing colour value by itself and keeps those the stream gave. A complete
// description comes back as the same object; otherwise a copy is changed, so other holders of the
// original see no difference. The pointer must not be null.
FormatDescriptionRef ensureColorSpaceExtensions(FormatDescriptionRef description) {
    if (description->colourPrimaries && description->transferFunction && description->matrix) {
        return description;
    }
    auto completed = std::make_shared<FormatDescription>(*description);
    if (!completed->colourPrimaries) completed->colourPrimaries = colourPrimariesBT709;
    if (!completed->transferFunction) completed->transferFunction = transferSRGB;
    if (!completed->matrix) completed->matrix = matrixBT709;
    return completed;
}

}  // namespace quorvi::app::video
