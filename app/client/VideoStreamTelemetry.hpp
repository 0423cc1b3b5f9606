// One remote window's receive statistics over a short window of time, as a proxy's renderer
// measures them and a client session reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::app {

struct VideoStreamTelemetry {
    std::string codecName;  // "HEVC" or "H.264"
    std::int64_t fps = 0;
    std::int64_t hostFPS = 0;
    std::int64_t maxGapMs = 0;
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
    // Seconds since 1 January 2001 UTC.
    double updatedAt = 0;

    bool operator==(const VideoStreamTelemetry&) const = default;
};

// A JSON object whose keys are the field names.
std::string toJson(const VideoStreamTelemetry& telemetry);
// Nothing unless the text is an object holding all 15 keys with values of their types.
std::optional<VideoStreamTelemetry> videoStreamTelemetryFromJson(std::string_view text);

}  // namespace quorvi::app
