// Measures the packets a renderer shows in windows of at least 0.45 s and makes one
// VideoStreamTelemetry per window. Used only on the renderer's queue.
#pragma once

#include "app/bridge/MediaPackets.hpp"
#include "app/client/VideoStreamTelemetry.hpp"

#include <cstdint>
#include <optional>

namespace quorvi::app::video {

class VideoTelemetryRecorder {
public:
    static constexpr double minWindowSec = 0.45;
    static constexpr std::int64_t ignoredGapMs = 1500;

    // Counts one packet shown with a description of `encodedWidth` x `encodedHeight`; `now` on the
    // renderer's monotonic clock in seconds, `wallNow` seconds since 1 January 2001. Returns the
    // snapshot when the packet closed a window.
    std::optional<VideoStreamTelemetry> record(const EncodedVideoPacket& packet, std::int64_t encodedWidth,
                                               std::int64_t encodedHeight, double processingMs, double now,
                                               double wallNow);
    const std::optional<VideoStreamTelemetry>& lastSnapshot() const { return lastTelemetrySnapshot_; }

private:
    std::optional<double> statsWindowStartAt_;
    std::int64_t statsFramesInWindow_ = 0;
    std::int64_t statsBytesInWindow_ = 0;
    double statsDecodeMsSum_ = 0;
    std::optional<double> lastFrameArrivalAt_;
    std::int64_t maxGapMsInWindow_ = 0;
    std::uint64_t windowFirstHostPTSUS_ = 0;
    std::uint64_t windowLastHostPTSUS_ = 0;
    std::optional<VideoStreamTelemetry> lastTelemetrySnapshot_;
};

}  // namespace quorvi::app::video
