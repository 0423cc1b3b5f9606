// A decoded picture on its way to the screen: 32-bit opaque ARGB pixels (B, G, R, 0xff in memory,
// as Qt's Format_ARGB32 and Format_RGB32 read them on little-endian machines) with its presentation
// time.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvi::app::video {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;  // width x height, rows without padding
    // Seconds on the renderer's timebase.
    double presentationTime = 0;
    bool displayImmediately = false;
};

}  // namespace quorvi::app::video
