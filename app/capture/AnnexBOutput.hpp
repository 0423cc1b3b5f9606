// The unit that leaves the host for one encoded picture: its NAL units, each after the 4-byte
// start code 00 00 00 01; on a keyframe the parameter sets first (H.264: SPS, PPS; HEVC: VPS,
// SPS, PPS, in the encoder's order), then the slices. Access-unit delimiters, SEI and filler data
// are dropped.
#pragma once

#include "app/capture/VideoCodec.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace quorvi::app {

struct AnnexBOutput {
    std::vector<std::uint8_t> bytes;
    // An IDR slice (H.264) or an IRAP slice (HEVC) is present.
    bool keyframe = false;
};

// The NAL unit type of a NAL unit's first byte(s).
int nalUnitType(VideoCodec codec, std::uint8_t firstByte);

// Splits an encoder's Annex-B packet at its 3- and 4-byte start codes and writes the output unit.
AnnexBOutput annexBOutputUnit(VideoCodec codec, std::span<const std::uint8_t> packet);

// The NAL units of an Annex-B byte string, without their start codes and trailing zero bytes.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> data);

}  // namespace quorvi::app
