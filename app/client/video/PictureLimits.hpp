// What a stream may make the client hold: the largest picture it decodes, the reference pictures
// a level allows at a picture's size, and the memory a window's decoded pictures take. A host
// chooses the parameter sets; these bounds keep it from choosing the client's memory.
#pragma once

#include "app/client/video/SequenceParameterSet.hpp"

#include <cstdint>
#include <string>

namespace quorvi::app::video {

// A picture wider or taller than this, or with more pixels than maxPicturePixels, is refused.
constexpr std::int64_t maxPictureSide = 4096;
// HEVC level 5's largest picture: 4096 x 2176.
constexpr std::int64_t maxPicturePixels = 8'912'896;
// Decoded pictures on their way from a window's decoder to the screen, at most.
constexpr std::uint32_t picturesInFlight = 2;

// Why a stream with this SPS is not decoded, or empty when it is within the bounds: the picture
// too large, or more reference pictures than the SPS's level allows at its size (an unknown level
// allows none).
std::string pictureLimitRefusal(std::uint8_t codec, const SequenceParameterSet& sps);

// Bytes a window with this SPS holds in decoded pictures: the decoder's picture buffer and the
// picture it decodes into, the pictures in flight and the one on screen (32-bit pixels).
std::uint64_t decodedPictureBytes(const SequenceParameterSet& sps);

}  // namespace quorvi::app::video
