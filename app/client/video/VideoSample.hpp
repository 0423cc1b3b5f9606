// One access unit ready for display: length-prefixed NAL units, the description they follow and
// the presentation time the renderer gave them.
#pragma once

#include "app/client/video/AnnexBParser.hpp"
#include "app/client/video/FormatDescription.hpp"

#include <span>

namespace quorvi::app::video {

struct VideoSample {
    FormatDescriptionRef description;
    // Each NAL unit with a 4-byte big-endian length in front, back to back.
    ByteString data;
    // Seconds on the renderer's timebase.
    double presentationTime = 0;
    bool keyframe = false;
    // Show at once, whatever the schedule.
    bool displayImmediately = false;
};

// The sample of one access unit of `packetData`; its size is the unit's totalAVCCLen.
VideoSample makeVideoSample(const AccessUnitSlices& unit, std::span<const std::uint8_t> packetData,
                            FormatDescriptionRef description, double presentationTime);

}  // namespace quorvi::app::video
