#include "app/client/VideoStreamTelemetry.hpp"

#include "app/support/JsonStrict.hpp"

namespace quorvi::app {

std::string toJson(const VideoStreamTelemetry& t) {
    const json::Json out = {{"codecName", t.codecName},         {"fps", t.fps},
                            {"hostFPS", t.hostFPS},             {"maxGapMs", t.maxGapMs},
                            {"bitrateMbps", t.bitrateMbps},     {"encodedWidth", t.encodedWidth},
                            {"encodedHeight", t.encodedHeight}, {"logicalWidth", t.logicalWidth},
                            {"logicalHeight", t.logicalHeight}, {"scaleRatio", t.scaleRatio},
                            {"avgDecodeMs", t.avgDecodeMs},     {"lastFrameBytes", t.lastFrameBytes},
                            {"isLastKeyframe", t.isLastKeyframe}, {"skippedBurstFrames", t.skippedBurstFrames},
                            {"updatedAt", t.updatedAt}};
    return out.dump();
}

std::optional<VideoStreamTelemetry> videoStreamTelemetryFromJson(std::string_view text) {
    const auto value = json::parse(text);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    VideoStreamTelemetry t;
    const json::Json& o = *value;
    const bool ok = json::required(o, "codecName", t.codecName) && json::required(o, "fps", t.fps) &&
                    json::required(o, "hostFPS", t.hostFPS) && json::required(o, "maxGapMs", t.maxGapMs) &&
                    json::required(o, "bitrateMbps", t.bitrateMbps) &&
                    json::required(o, "encodedWidth", t.encodedWidth) &&
                    json::required(o, "encodedHeight", t.encodedHeight) &&
                    json::required(o, "logicalWidth", t.logicalWidth) &&
                    json::required(o, "logicalHeight", t.logicalHeight) &&
                    json::required(o, "scaleRatio", t.scaleRatio) && json::required(o, "avgDecodeMs", t.avgDecodeMs) &&
                    json::required(o, "lastFrameBytes", t.lastFrameBytes) &&
                    json::required(o, "isLastKeyframe", t.isLastKeyframe) &&
                    json::required(o, "skippedBurstFrames", t.skippedBurstFrames) &&
                    json::required(o, "updatedAt", t.updatedAt);
    if (!ok) {
        return std::nullopt;
    }
    return t;
}

}  // namespace quorvi::app
