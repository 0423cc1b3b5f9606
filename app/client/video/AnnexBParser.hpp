// Annex-B byte streams into access units: the start-code scan, NAL classes, grouping of slices
// into access units, and the parameter sets a packet carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvi::app::video {

// A NAL unit as [start, end) into the packet's bytes, start code excluded.
struct NalRange {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - start; }
    bool operator==(const NalRange&) const = default;
};

// The slices of one picture, in stream order.
struct AccessUnitSlices {
    std::vector<NalRange> ranges;
    // Bytes of the length-prefixed sample: each range's length + 4.
    std::int64_t totalAVCCLen = 0;
    // H.264: IDR slices (type 5); HEVC: IRAP slices (types 16 to 21).
    bool isIDR = false;
};

using ByteString = std::vector<std::uint8_t>;

// What one packet holds: its access units (never spanning packets) and its own parameter sets
// (a later one of the same kind replaces an earlier one).
struct ParsedAnnexB {
    std::vector<AccessUnitSlices> accessUnits;
    std::optional<ByteString> vps;
    std::optional<ByteString> sps;
    std::optional<ByteString> pps;
};

// Codec numbers of the packet header: 2 is HEVC, every other value H.264.
constexpr std::uint8_t codecH264 = 1;
constexpr std::uint8_t codecHEVC = 2;

std::vector<NalRange> splitAnnexBRanges(std::span<const std::uint8_t> data);

// Classifies the NAL units of `ranges` (from splitAnnexBRanges over `data`) and groups the slices.
ParsedAnnexB parseAnnexB(std::uint8_t codec, std::span<const std::uint8_t> data, const std::vector<NalRange>& ranges);

// Whether the packet holds a keyframe slice (IDR, or IRAP for HEVC); a cheap look at NAL headers.
bool containsKeyframeSlice(std::uint8_t codec, std::span<const std::uint8_t> data);

}  // namespace quorvi::app::video
