// The description a sample names: codec, parameter sets, picture size and colour; built from the
// parameter sets of a stream, with the decoder configuration record (avcC / hvcC) a decoder opens with.
#pragma once

#include "app/client/video/AnnexBParser.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvi::app::video {

// Colour codes of ISO/IEC 23091-4 used as defaults.
constexpr std::uint8_t colourPrimariesBT709 = 1;
constexpr std::uint8_t transferSRGB = 13;
constexpr std::uint8_t matrixBT709 = 1;

struct FormatDescription {
    std::uint8_t codec = codecH264;  // codecH264 or codecHEVC
    ByteString vps;                  // HEVC only
    ByteString sps;
    ByteString pps;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<std::uint8_t> colourPrimaries;
    std::optional<std::uint8_t> transferFunction;
    std::optional<std::uint8_t> matrix;
    bool fullRange = false;
    // The decoder configuration record with 4-byte NAL lengths.
    ByteString extradata;
    // What a window showing this stream holds in decoded pictures (PictureLimits).
    std::uint64_t decodedPictureBytes = 0;

    bool operator==(const FormatDescription&) const = default;
};

using FormatDescriptionRef = std::shared_ptr<const FormatDescription>;

// A description, or why there is none: `refusal` names a stream beyond the client's picture
// limits (PictureLimits) and is empty when a parameter set does not parse.
struct DescriptionBuild {
    FormatDescriptionRef description;
    std::string refusal;
};
DescriptionBuild buildH264FormatDescription(const ByteString& sps, const ByteString& pps);
DescriptionBuild buildHEVCFormatDescription(const ByteString& vps, const ByteString& sps, const ByteString& pps);

// The description alone: nothing when a parameter set does not parse or the stream is beyond the
// picture limits.
FormatDescriptionRef makeH264FormatDescription(const ByteString& sps, const ByteString& pps);
FormatDescriptionRef makeHEVCFormatDescription(const ByteString& vps, const ByteString& sps, const ByteString& pps);

// The description itself when it names primaries, transfer function and matrix; else a copy with
// the missing ones set to BT.709 / sRGB / BT.709.
FormatDescriptionRef ensureColorSpaceExtensions(FormatDescriptionRef description);

}  // namespace quorvi::app::video
