/*
 * Converts a telemetry record to JSON text and back, with both directions expanded from one field
 * list, so that a name added to the list is both written and demanded on reading.
 */
#include "app/client/VideoStreamTelemetry.hpp"

#include "app/support/JsonStrict.hpp"

// The 15 fields, each its own key, once for the encoder and the decoder: X(name) for each.
#define QUORVI_TELEMETRY_FIELDS(X)                                                                  \
    X(codecName) X(fps) X(hostFPS) X(maxGapMs) X(bitrateMbps) X(encodedWidth) X(encodedHeight)      \
    X(logicalWidth) X(logicalHeight) X(scaleRatio) X(avgDecodeMs) X(lastFrameBytes) X(isLastKeyframe) \
    X(skippedBurstFrames) X(updatedAt)

namespace quorvi::app {

std::string toJson(const VideoStreamTelemetry& t) {
    json::Json out = json::Json::object();
// The key is the member's own name, so renaming a member changes the text on both sides.
#define QUORVI_TELEMETRY_WRITE(name) out[#name] = t.name;
    QUORVI_TELEMETRY_FIELDS(QUORVI_TELEMETRY_WRITE)
#undef QUORVI_TELEMETRY_WRITE
    return out.dump();
}

std::optional<VideoStreamTelemetry> videoStreamTelemetryFromJson(std::string_view text) {
    const auto value = json::parse(text);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    VideoStreamTelemetry t;
    const json::Json& o = *value;
#define QUORVI_TELEMETRY_READ(name) && json::required(o, #name, t.name)
    // Expands to `true && required(...) && ...`, which stops at the first field that fails and may
    // leave `t` partly filled.
    const bool ok = true QUORVI_TELEMETRY_FIELDS(QUORVI_TELEMETRY_READ);
#undef QUORVI_TELEMETRY_READ
    if (!ok) {
        return std::nullopt;
    }
    return t;
}

}  // namespace quorvi::app
