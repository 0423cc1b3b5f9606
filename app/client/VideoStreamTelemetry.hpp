// One remote window's receive statistics, as a client session reports them.
#pragma once

#include "app/support/Clock.hpp"

#include <cstdint>
#include <string>

namespace quorvi::app {

struct VideoStreamTelemetry {
    std::string codecName;
    double fps = 0;
    double hostFPS = 0;
    double maxGapMs = 0;
    double bitrateMbps = 0;
    std::int64_t encodedWidth = 0;
    std::int64_t encodedHeight = 0;
    std::int64_t logicalWidth = 0;
    std::int64_t logicalHeight = 0;
    double scaleRatio = 0;
    double avgDecodeMs = 0;
    std::int64_t lastFrameBytes = 0;
    bool isLastKeyframe = false;
    std::int64_t skippedBurstFrames = 0;
    WallTime updatedAt{};
};

}  // namespace quorvi::app
