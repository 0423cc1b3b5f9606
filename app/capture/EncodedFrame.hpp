// One encoded picture as it leaves the host: an Annex-B access unit with its header fields.
#pragma once

#include "app/capture/VideoCodec.hpp"

#include <cstdint>
#include <vector>

namespace quorvi::app {

struct EncodedFrame {
    VideoCodec codec = VideoCodec::h264;
    bool keyframe = false;
    std::uint32_t windowID = 0;
    // Capture time in microseconds.
    std::uint64_t timeMicros = 0;
    // The advertised size (twice the window's logical size in points), not the picture's.
    int advertisedWidth = 0;
    int advertisedHeight = 0;
    std::vector<std::uint8_t> data;
};

}  // namespace quorvi::app
