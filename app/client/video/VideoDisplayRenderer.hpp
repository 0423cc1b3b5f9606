// Shows the video of one remote window: turns Annex-B packets into samples on its own serial
// queue, schedules them a small jitter lead ahead of the clock, keeps the packets since the last
// keyframe for a late start, asks for keyframes when it cannot show the stream, recovers from a
// failed surface and measures what it shows. A stream beyond the picture limits or the process's
// video memory budget is refused: the window keeps its placeholder and asks for no keyframe.
#pragma once

#include "app/bridge/MediaPackets.hpp"
#include "app/client/VideoStreamTelemetry.hpp"
#include "app/client/video/VideoMemoryBudget.hpp"
#include "app/client/video/VideoSurface.hpp"
#include "app/support/Clock.hpp"
#include "app/support/SerialQueue.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace quorvi::app::video {

using VideoPacketRef = std::shared_ptr<const EncodedVideoPacket>;

class VideoDisplayRenderer {
public:
    static constexpr double localJitterLeadSec = 0.038;
    static constexpr double wanJitterLeadSec = 0.075;
    static constexpr double keyframeRequestIntervalSec = 0.35;
    // A stream that gave the surface nothing for this long has gone quiet: the surface shows the
    // pictures it held back for later ones (a burst with nothing after it ends on its last picture).
    static constexpr std::chrono::milliseconds quietAfter{100};
    // The keyframe packet and the packets after it that a late start replays, as far as the
    // budget's cached packets hold them (a late start past them asks for a keyframe).
    static constexpr std::size_t gopCacheCapacity = 24;
    // Packets waiting for the queue, at most; beyond that, or beyond the budget's bytes of the
    // packets every window has queued, packets are dropped until a keyframe.
    static constexpr std::size_t maxWaitingPackets = 60;
    static constexpr std::size_t maxWaitingBytes = 32U << 20;

    // `steady` is the timebase of the schedule and of the rate limits; `wall` stamps telemetry.
    // Both outlive the renderer, as does `budget`, which the descriptions' decoded pictures are
    // reserved from and the queued packets' bytes taken from. `wanJitterMode` and `onRequestKeyframe` are the starting values of what
    // setWanJitterMode and setOnRequestKeyframe change later.
    VideoDisplayRenderer(const SteadyClock& steady, const WallClock& wall, bool wanJitterMode = false,
                         std::function<void()> onRequestKeyframe = {},
                         VideoMemoryBudget& budget = VideoMemoryBudget::process());
    // Work still queued does nothing.
    ~VideoDisplayRenderer();
    VideoDisplayRenderer(const VideoDisplayRenderer&) = delete;
    VideoDisplayRenderer& operator=(const VideoDisplayRenderer&) = delete;

    // The surface the samples go to; the first call starts display, replaying the cached packets.
    void configure(std::shared_ptr<VideoSurface> surface);
    // Schedules the packet; callable from any thread.
    void enqueue(VideoPacketRef packet);
    void setWanJitterMode(bool wan);
    // The most the schedule runs ahead of the clock now (seconds): a jitter mode set takes effect
    // in order with the packets queued before it.
    double jitterLeadSec() const;
    // Drops what waits for display and asks for a keyframe at once, without the rate limit.
    void flushAndRequestKeyframe();
    // Called on the render queue; neither may block it.
    void setOnRequestKeyframe(std::function<void()> fn);
    void setOnTelemetryUpdated(std::function<void(const VideoStreamTelemetry&)> fn);

    // Returns once everything scheduled before it has run.
    void waitUntilIdle();
    // Packets scheduled and not yet processed.
    std::size_t waitingPacketCount() const;

    struct State;

private:
    // The queue first: the state keeps its address, for the work it schedules itself.
    SerialQueue queue_;
    std::shared_ptr<State> state_;
};

}  // namespace quorvi::app::video
