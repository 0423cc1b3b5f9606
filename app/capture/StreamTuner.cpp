/*
 * Keeps the inputs of one stream and tells the engine when a change to them calls for new
 * settings. Setters store the value before calling the engine, and skip the call when nothing
 * relevant changed. Congestion reports raise a level that timers lower again, and a relay link
 * also starts under a bit-rate cap lifted in timed steps. The timer callbacks use this object, so
 * it must not go away while they are pending.
 */
#include "app/capture/StreamTuner.hpp"

#include <cmath>

namespace quorvi::app {

StreamTuner::StreamTuner(Timers& timers, StreamTunerEngine& engine) : timers_(timers), engine_(engine) {}

void StreamTuner::setNetworkTier(StreamNetworkTier tier, std::int64_t rttMs) {
    // Compared before the old values are overwritten. Going from 70 to 120 ms stays in one band
    // and is only stored; 120 to 150 ms re-tunes.
    const bool matters = tier != inputs_.tier || rttBand(rttMs) != rttBand(inputs_.rttMs);
    inputs_.tier = tier;
    inputs_.rttMs = rttMs;
    if (matters) engine_.retune();
}

void StreamTuner::setClientQuality(const ClientStreamQualityConfig& request) {
    if (request == inputs_.request) return;
    inputs_.request = request;
    engine_.retune();
    engine_.requestKeyframe();
}

void StreamTuner::setTargetFPS(std::int64_t fps) {
    if (fps == inputs_.baseFPS) return;
    inputs_.baseFPS = fps;
    engine_.applyFrameInterval();
}

void StreamTuner::setDynamicResolutionEnabled(bool enabled) {
    if (enabled == inputs_.dynamicResolution) return;
    inputs_.dynamicResolution = enabled;
    engine_.redimension(true);
}

// Only stored, as is the popover flag below: neither setter calls the engine.
void StreamTuner::setCaptureScaleFactor(double factor) { inputs_.captureScaleFactor = factor; }

void StreamTuner::setFloatingPopover(bool isPopover) { inputs_.isPopover = isPopover; }

void StreamTuner::handleCongestion() {
    if (!inputs_.isPopover && inputs_.congestion < maxCongestionLevel(inputs_.tier)) {
        ++inputs_.congestion;
        engine_.retune();
    }
    // Done even when the level was not raised, so a report at the top level or for a popover also
    // starts a wait and asks for a keyframe.
    scheduleDecay();
    requestCongestionKeyframe();
}

void StreamTuner::scheduleDecay() {
    const Duration delay = inputs_.tier == StreamNetworkTier::wan_relay ? relayDecayDelay : decayDelay;
    decay_ = timers_.after(delay, [this] { decayStep(); });
}

// Each step lowers the level by one and, while it is still above 0, schedules the next: the
// stream returns to its full rate once the link has been quiet long enough.
void StreamTuner::decayStep() {
    decay_.detach();
    // Level 0 is possible here, since a popover's reports schedule this step without raising the
    // level.
    if (inputs_.congestion <= 0) return;
    --inputs_.congestion;
    engine_.retune();
    if (inputs_.congestion > 0) scheduleDecay();
}

void StreamTuner::requestCongestionKeyframe() {
    if (inputs_.tier != StreamNetworkTier::wan_relay) {
        engine_.requestKeyframe();
        return;
    }
    const SteadyTime now = timers_.now();
    // On a relay the first report gets its keyframe at once. Later ones inside the spacing share a
    // single deferred keyframe.
    if (!lastCongestionKeyframe_ || now - *lastCongestionKeyframe_ >= relayKeyframeSpacing) {
        deferredKeyframe_.cancel();
        lastCongestionKeyframe_ = now;
        engine_.requestKeyframe();
        return;
    }
    if (deferredKeyframe_.pending()) return;
    const Duration remaining = relayKeyframeSpacing - (now - *lastCongestionKeyframe_);
    const auto millis = std::chrono::milliseconds(
        std::llround(std::chrono::duration<double, std::milli>(remaining).count()));
    // Rounding to whole milliseconds can bring a tiny remainder to 0; the minimum keeps the
    // request deferred.
    const Duration delay = std::max<Duration>(millis, minimumKeyframeDeferral);
    deferredKeyframe_ = timers_.after(delay, [this] {
        deferredKeyframe_.detach();
        // The spacing then counts from the deferred keyframe as well.
        lastCongestionKeyframe_ = timers_.now();
        engine_.requestKeyframe();
    });
}

// Reads the tier and the popover flag, so both must be set before the call. A ramp already running
// is cancelled and starts over.
void StreamTuner::beginRelaySlowStartIfNeeded() {
    relayRamp_.cancel();
    if (inputs_.tier != StreamNetworkTier::wan_relay || inputs_.isPopover) {
        inputs_.relayRampCapBps.reset();
        return;
    }
    inputs_.relayRampCapBps = relayRampStartBps;
    relayRamp_ = timers_.after(relayRampFirstStep, [this] { relayRampMiddle(); });
}

void StreamTuner::relayRampMiddle() {
    relayRamp_.detach();
    if (inputs_.tier != StreamNetworkTier::wan_relay) {
        // The ramp stops; its cap must not hold the stream down should the link return to a relay.
        inputs_.relayRampCapBps.reset();
        return;
    }
    // Under congestion the start cap stays in place, but the last step is still scheduled.
    if (inputs_.congestion == 0) {
        inputs_.relayRampCapBps = relayRampMiddleBps;
        engine_.retune();
    }
    relayRamp_ = timers_.after(relayRampLastStep, [this] { relayRampEnd(); });
}

void StreamTuner::relayRampEnd() {
    relayRamp_.detach();
    // This cap stays set until stop or the next slow start.
    inputs_.relayRampCapBps = relayRampEndBps;
    engine_.retune();
}

// Ends all pending timers and clears what they drive. Tier, round trip, client request and base
// frame rate are kept.
void StreamTuner::stop() {
    decay_.cancel();
    relayRamp_.cancel();
    deferredKeyframe_.cancel();
    inputs_.congestion = 0;
    inputs_.relayRampCapBps.reset();
}

}  // namespace quorvi::app
