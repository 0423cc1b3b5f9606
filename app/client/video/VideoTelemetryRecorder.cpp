/*
 * Accumulates counts, bytes, decode times, arrival gaps and packet timestamps over successive
 * calls, and derives the rates when a packet closes the window. The closing packet still belongs
 * to the window it closes, and its arrival time starts the next one. Both frame rates come from
 * the same count: one over the arrival clock, one over the timestamps the packets carry.
 */
#include "app/client/video/VideoTelemetryRecorder.hpp"

#include "app/client/video/AnnexBParser.hpp"

#include <algorithm>
#include <cmath>

namespace quorvi::app::video {

std::optional<VideoStreamTelemetry> VideoTelemetryRecorder::record(const EncodedVideoPacket& packet,
                                                                   std::int64_t encodedWidth,
                                                                   std::int64_t encodedHeight, double processingMs,
                                                                   double now, double wallNow) {
    if (!statsWindowStartAt_) {
        statsWindowStartAt_ = now;
    }
    if (lastFrameArrivalAt_) {
        // A clock that steps back counts as a gap of 0, not a negative one.
        const auto gap = static_cast<std::int64_t>(std::round(std::max(0.0, (now - *lastFrameArrivalAt_) * 1000)));
        // Gaps of ignoredGapMs or more are left out of the maximum, so a long pause does not show
        // as jitter.
        if (gap < ignoredGapMs) {
            maxGapMsInWindow_ = std::max(maxGapMsInWindow_, gap);
        }
    }
    lastFrameArrivalAt_ = now;
    if (packet.timestampUS != 0) {
        // Zero stands for "no timestamp yet", which is why packets stamped 0 are passed over.
        if (windowFirstHostPTSUS_ == 0) {
            windowFirstHostPTSUS_ = packet.timestampUS;
        }
        windowLastHostPTSUS_ = packet.timestampUS;
    }
    ++statsFramesInWindow_;
    statsBytesInWindow_ += static_cast<std::int64_t>(packet.data.size());
    statsDecodeMsSum_ += std::max(0.0, processingMs);

    const double elapsed = now - *statsWindowStartAt_;
    if (elapsed < minWindowSec) {
        return std::nullopt;
    }
    const auto frames = static_cast<double>(statsFramesInWindow_);
    VideoStreamTelemetry t;
    t.codecName = packet.codec == codecHEVC ? "HEVC" : "H.264";
    t.fps = std::llround(frames / elapsed);
    t.hostFPS = t.fps;
    // n frames span n - 1 intervals: 31 frames whose timestamps span 0.5 s give 30 / 0.5 = 60.
    // Without a usable span the arrival rate stands.
    if (windowLastHostPTSUS_ > windowFirstHostPTSUS_ && statsFramesInWindow_ >= 2) {
        const double span = static_cast<double>(windowLastHostPTSUS_ - windowFirstHostPTSUS_) / 1e6;
        if (span > 0.05) {
            t.hostFPS = std::llround((frames - 1) / span);
        }
    }
    t.maxGapMs = maxGapMsInWindow_;
    // 625000 bytes in 0.5 s are 5000000 bits, so 10 Mbit/s.
    t.bitrateMbps = static_cast<double>(statsBytesInWindow_) * 8 / (elapsed * 1e6);
    t.encodedWidth = encodedWidth;
    t.encodedHeight = encodedHeight;
    // The floor of 2 keeps the logical size at 1 or more, so the ratio below never divides by
    // zero.
    t.logicalWidth = std::max<std::int64_t>(packet.width, 2) / 2;
    t.logicalHeight = std::max<std::int64_t>(packet.height, 2) / 2;
    t.scaleRatio = static_cast<double>(t.encodedWidth) / static_cast<double>(t.logicalWidth);
    t.avgDecodeMs = statsDecodeMsSum_ / frames;
    t.lastFrameBytes = static_cast<std::int64_t>(packet.data.size());
    t.isLastKeyframe = (packet.flags & 1U) != 0;
    t.skippedBurstFrames = 0;
    t.updatedAt = wallNow;

    lastTelemetrySnapshot_ = t;
    // lastFrameArrivalAt_ is not reset, so the gap between this packet and the next counts in the
    // new window.
    statsWindowStartAt_ = now;
    statsFramesInWindow_ = 0;
    statsBytesInWindow_ = 0;
    statsDecodeMsSum_ = 0;
    windowFirstHostPTSUS_ = 0;
    windowLastHostPTSUS_ = 0;
    maxGapMsInWindow_ = 0;
    return t;
}

}  // namespace quorvi::app::video
