// The state that shapes one running stream over time: the link, the client's request, the base
// frame rate, the congestion level with its decay, the relay slow start and the spacing of the
// keyframes congestion asks for. It lives on the capture queue: every call, and every callback of
// the timers it is given, runs there. It reaches the capture engine through StreamTunerEngine.
#pragma once

#include "app/capture/StreamInputs.hpp"
#include "app/support/Timers.hpp"

#include <optional>

namespace quorvi::app {

// What the tuner asks of the capture engine that owns it (on the capture queue).
class StreamTunerEngine {
public:
    virtual ~StreamTunerEngine() = default;
    // Applies the tuner's current inputs to the running stream: the frame interval, and the rate
    // properties of the encoder when its size and codec still fit, else a new encoder.
    virtual void retune() = 0;
    // Builds the encoder anew for the last window size seen (`force`: even at an unchanged size).
    virtual void redimension(bool force) = 0;
    // Sets the stream's frame interval and the encoder's rate properties for a new base frame rate.
    virtual void applyFrameInterval() = 0;
    // Makes the next frame a keyframe.
    virtual void requestKeyframe() = 0;
};

class StreamTuner {
public:
    // The congestion level falls one step this long after the last signal, and again after each
    // step while it is above 0.
    static constexpr Duration decayDelay = std::chrono::seconds(8);
    static constexpr Duration relayDecayDelay = std::chrono::seconds(10);
    // Keyframes that congestion asks for on a relay are at least this far apart.
    static constexpr Duration relayKeyframeSpacing = std::chrono::seconds(3);
    static constexpr Duration minimumKeyframeDeferral = std::chrono::milliseconds(200);
    // The relay slow start: 1.2 Mbit/s, 2.6 after 1.5 s (only without congestion), 4.9 after 2 s more.
    static constexpr Duration relayRampFirstStep = std::chrono::milliseconds(1500);
    static constexpr Duration relayRampLastStep = std::chrono::seconds(2);
    static constexpr std::int64_t relayRampStartBps = 1'200'000;
    static constexpr std::int64_t relayRampMiddleBps = 2'600'000;
    static constexpr std::int64_t relayRampEndBps = 4'900'000;

    // `timers` run their callbacks on the capture queue; both outlive the tuner.
    StreamTuner(Timers& timers, StreamTunerEngine& engine);
    StreamTuner(const StreamTuner&) = delete;
    StreamTuner& operator=(const StreamTuner&) = delete;

    const StreamInputs& inputs() const { return inputs_; }

    // Re-tunes only when the tier changes or the round-trip time moves to another band.
    void setNetworkTier(StreamNetworkTier tier, std::int64_t rttMs);
    // A request unequal to the one held re-tunes, then asks for a keyframe.
    void setClientQuality(const ClientStreamQualityConfig& request);
    // A new base frame rate goes to the stream's frame interval and the encoder's rate.
    void setTargetFPS(std::int64_t fps);
    // A change builds the encoder anew.
    void setDynamicResolutionEnabled(bool enabled);
    // What the capture engine learns of its window (used from the next re-tune on).
    void setCaptureScaleFactor(double factor);
    void setFloatingPopover(bool isPopover);

    // One congestion signal: the level rises (not for popovers), its decay starts anew, and a
    // keyframe is asked for (on a relay at most one every 3 s).
    void handleCongestion();
    // Run by every start once the sizes are set, before the encoder is built: on a relay (not for
    // a popover) the bit rate starts at 1.2 Mbit/s and ramps up.
    void beginRelaySlowStartIfNeeded();
    // Cancels all pending work; the level returns to 0 and the ramp's cap is cleared.
    void stop();

private:
    void scheduleDecay();
    void decayStep();
    void requestCongestionKeyframe();
    void relayRampMiddle();
    void relayRampEnd();

    Timers& timers_;
    StreamTunerEngine& engine_;
    StreamInputs inputs_;
    TimerHandle decay_;
    TimerHandle relayRamp_;
    TimerHandle deferredKeyframe_;
    std::optional<SteadyTime> lastCongestionKeyframe_;
};

}  // namespace quorvi::app
