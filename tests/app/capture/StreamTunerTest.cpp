// The tuner on manual timers: relay slow start, congestion level and its decay, keyframe spacing,
// and which setter re-tunes what.
#include "app/capture/StreamTuner.hpp"
#include "app/support/ManualTimers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using Tier = StreamNetworkTier;

// Records each call with the time since the test began and the bit rate the tuner's inputs give
// a 2880 x 1800 stream at that moment.
class RecordingEngine final : public StreamTunerEngine {
public:
    struct Call {
        std::string what;
        Duration at;
        std::int64_t bps;
    };
    // The start time is taken once from the manual clock, so the recorded times are offsets such
    // as 1500 ms and can be compared directly.
    explicit RecordingEngine(const ManualTimers& timers) : timers_(timers), start_(timers.now()) {}
    // The tuner takes the engine in its constructor, so the engine has to exist first and learns
    // of the tuner afterwards. This must happen before the first recorded call, because record
    // dereferences the pointer.
    void attach(const StreamTuner& tuner) { tuner_ = &tuner; }

    void retune() override { record("retune"); }
    // Forced and plain calls get different names, so a test can tell which one the tuner made.
    void redimension(bool force) override { record(force ? "redimension(force)" : "redimension"); }
    void applyFrameInterval() override { record("applyFrameInterval"); }
    void requestKeyframe() override { record("keyframe"); }

    std::vector<Call> calls;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Call& c : calls) out.push_back(c.what);
        return out;
    }
    // Times come in call order, and the list is empty if the call was not made.
    std::vector<Duration> timesOf(const std::string& what) const {
        std::vector<Duration> out;
        for (const Call& c : calls)
            if (c.what == what) out.push_back(c.at);
        return out;
    }

private:
    // The inputs are read during the call, so the recorded rate is right only if the tuner stores
    // a new value before it calls the engine.
    void record(std::string what) {
        const StreamInputs& in = tuner_->inputs();
        const std::int64_t fps = effectiveTargetFPS(in, in.baseFPS);
        calls.push_back({std::move(what), timers_.now() - start_, computeTargetBitrate(in, 2880, 1800, fps)});
    }
    const ManualTimers& timers_;
    SteadyTime start_;
    const StreamTuner* tuner_ = nullptr;
};

// Member order matters: the engine refers to the timers, and the tuner to both. Destruction runs
// the other way, so the tuner goes while what it refers to is still alive.
struct TunerRig {
    ManualTimers timers;
    RecordingEngine engine{timers};
    StreamTuner tuner{timers, engine};
    TunerRig() { engine.attach(tuner); }
    std::int64_t bps() const {
        const StreamInputs& in = tuner.inputs();
        return computeTargetBitrate(in, 2880, 1800, effectiveTargetFPS(in, in.baseFPS));
    }
    // A stream started on `tier`: the setter's own re-tune is not part of what the test looks at.
    void startOn(Tier tier, std::int64_t rtt = 20) {
        // The tier is set first because slow start depends on it. The clock does not move here, so
        // ramp steps are counted from the start of the test.
        tuner.setNetworkTier(tier, rtt);
        tuner.beginRelaySlowStartIfNeeded();
        engine.calls.clear();
    }
};

TEST(StreamTunerRelayRamp, StepsUpAtOneAndAHalfAndThreeAndAHalfSeconds) {
    TunerRig rig;
    rig.startOn(Tier::wan_relay);
    // A stream of this size would use the relay's full 4.9 Mbit/s, so the rate seen during the
    // ramp is the ramp's own cap.
    EXPECT_EQ(rig.bps(), 1'200'000);
    // One millisecond before the step nothing may happen; the next advance lands on it exactly.
    // The second step is tested the same way, at 3499 and 3500 ms.
    rig.timers.advance(1499ms);
    EXPECT_TRUE(rig.engine.calls.empty());
    rig.timers.advance(1ms);
    ASSERT_EQ(rig.engine.calls.size(), 1u);
    EXPECT_EQ(rig.engine.calls[0].bps, 2'600'000);
    rig.timers.advance(1999ms);
    EXPECT_EQ(rig.engine.calls.size(), 1u);
    rig.timers.advance(1ms);
    ASSERT_EQ(rig.engine.calls.size(), 2u);
    EXPECT_EQ(rig.engine.calls[1].at, 3500ms);
    EXPECT_EQ(rig.engine.calls[1].bps, 4'900'000);
    // The ramp ends with its second step and leaves no timer behind.
    EXPECT_EQ(rig.timers.pendingCount(), 0u);
}

TEST(StreamTunerRelayRamp, CongestionAtTheFirstStepHoldsTheStartRateUntilTheLast) {
    TunerRig rig;
    rig.startOn(Tier::wan_relay);
    rig.timers.advance(1000ms);
    rig.tuner.handleCongestion();
    // Removes the re-tune and keyframe that the signal itself caused, so that just the ramp's
    // calls are counted.
    rig.engine.calls.clear();
    rig.timers.advance(500ms);
    EXPECT_TRUE(rig.engine.timesOf("retune").empty()) << "no step to 2.6 Mbit/s under congestion";
    EXPECT_EQ(rig.tuner.inputs().relayRampCapBps, 1'200'000);
    // This reaches 3500 ms. The last step lifts the cap even though the level is still 1, so
    // congestion delays the ramp but does not hold it down for good.
    rig.timers.advance(2000ms);
    ASSERT_EQ(rig.engine.timesOf("retune").size(), 1u);
    EXPECT_EQ(rig.tuner.inputs().relayRampCapBps, 4'900'000);
    // The relay's level falls after 10 s, so level 1 still applies and the rate is 3,822,000.
    EXPECT_EQ(rig.engine.calls.back().bps, static_cast<std::int64_t>(4'900'000 * 0.78));
}

TEST(StreamTunerRelayRamp, StopsWhenTheTierLeavesTheRelay) {
    TunerRig rig;
    rig.startOn(Tier::wan_relay);
    // Leaving the relay has to cancel the pending steps and also clear the cap. A cap left behind
    // would limit the stream on its next return to a relay.
    rig.tuner.setNetworkTier(Tier::wan_direct, 20);
    rig.engine.calls.clear();
    rig.timers.advance(10s);
    EXPECT_TRUE(rig.engine.calls.empty());
    EXPECT_EQ(rig.timers.pendingCount(), 0u);
    // Back on a relay, the stopped ramp's cap does not hold the stream at 1.2 Mbit/s.
    rig.tuner.setNetworkTier(Tier::wan_relay, 20);
    // Setting the tier does not begin a ramp by itself; that takes beginRelaySlowStartIfNeeded.
    EXPECT_FALSE(rig.tuner.inputs().relayRampCapBps.has_value());
    EXPECT_EQ(rig.bps(), 4'900'000);
}

TEST(StreamTunerRelayRamp, NoneOffTheRelayNorForPopovers) {
    TunerRig lan;
    lan.startOn(Tier::lan);
    EXPECT_FALSE(lan.tuner.inputs().relayRampCapBps.has_value());
    EXPECT_EQ(lan.timers.pendingCount(), 0u);
    TunerRig popover;
    // The flag must be set before startOn, since slow start checks it when it begins.
    popover.tuner.setFloatingPopover(true);
    popover.startOn(Tier::wan_relay);
    EXPECT_FALSE(popover.tuner.inputs().relayRampCapBps.has_value());
    EXPECT_EQ(popover.timers.pendingCount(), 0u);
}

TEST(StreamTunerCongestion, LevelRisesPerSignalThenDecaysStepByStepToZero) {
    // The step is the quiet time before the level falls by one, and the top is the level at which
    // further signals stop raising it.
    struct Case {
        Tier tier;
        Duration step;
        int top;
    } cases[] = {{Tier::wan_direct, 8s, 2}, {Tier::lan, 8s, 2}, {Tier::wan_relay, 10s, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(streamNetworkTierRaw(c.tier)));
        TunerRig rig;
        rig.tuner.setNetworkTier(c.tier, 20);  // no slow start: its steps would re-tune too
        rig.engine.calls.clear();
        rig.tuner.handleCongestion();
        EXPECT_EQ(rig.tuner.inputs().congestion, 1);
        rig.timers.advance(1s);
        // With the one above this makes five signals, more than any tier's top. On a relay the
        // level goes 1, 2, 3 and stays there. The decay counts from the last signal, at 1 s, so it
        // falls at 11, 21 and 31 s.
        for (int i = 0; i < 4; ++i) rig.tuner.handleCongestion();
        EXPECT_EQ(rig.tuner.inputs().congestion, c.top) << "capped at the tier's maximum";
        // Signals that arrive at the top level do not re-tune again.
        EXPECT_EQ(rig.engine.timesOf("retune").size(), static_cast<std::size_t>(c.top)) << "a re-tune per rise";
        for (int level = c.top - 1; level >= 0; --level) {
            rig.timers.advance(c.step - 1ms);
            EXPECT_EQ(rig.tuner.inputs().congestion, level + 1);
            rig.timers.advance(1ms);
            EXPECT_EQ(rig.tuner.inputs().congestion, level) << "a step every " << c.step.count();
        }
        // Each fall re-tunes once, just as each rise did, which doubles the count.
        EXPECT_EQ(rig.engine.timesOf("retune").size(), static_cast<std::size_t>(2 * c.top));
        EXPECT_EQ(rig.timers.pendingCount(), 0u);
    }
}

TEST(StreamTunerCongestion, TwoSignalsOnADirectPathGoOneTwoOneZero) {
    TunerRig rig;
    rig.startOn(Tier::wan_direct, 40);
    // Kept to show that the decay brings back exactly the earlier rate, not one close to it.
    const std::int64_t full = rig.bps();
    rig.tuner.handleCongestion();
    rig.timers.advance(1s);
    rig.tuner.handleCongestion();
    EXPECT_EQ(rig.tuner.inputs().congestion, 2);
    // The second signal came at 1 s, so the falls are due at 9 s and 17 s.
    rig.timers.advance(8s);
    EXPECT_EQ(rig.tuner.inputs().congestion, 1);
    rig.timers.advance(8s);
    EXPECT_EQ(rig.tuner.inputs().congestion, 0) << "the link is quiet: the stream returns to its full rate";
    EXPECT_EQ(rig.bps(), full);
    EXPECT_EQ(effectiveTargetFPS(rig.tuner.inputs(), 60), 45);
}

TEST(StreamTunerCongestion, ASignalDuringTheDecayStartsItAnew) {
    TunerRig rig;
    rig.startOn(Tier::wan_direct);
    rig.tuner.handleCongestion();
    rig.tuner.handleCongestion();
    rig.timers.advance(8s);
    EXPECT_EQ(rig.tuner.inputs().congestion, 1);
    rig.timers.advance(7s);
    // This signal comes at 15 s, one second before the running decay would lower the level again.
    // It raises the level to 2 and moves the next fall to 23 s.
    rig.tuner.handleCongestion();
    EXPECT_EQ(rig.tuner.inputs().congestion, 2);
    // At 22 s the level must still be 2. Had the old timer survived, it would have fired at 16 s.
    rig.timers.advance(7s);
    EXPECT_EQ(rig.tuner.inputs().congestion, 2);
    rig.timers.advance(1s);
    EXPECT_EQ(rig.tuner.inputs().congestion, 1);
}

TEST(StreamTunerCongestion, ThreeRelaySignalsInOneSecondGiveTwoKeyframesThreeSecondsApart) {
    TunerRig rig;
    rig.startOn(Tier::wan_relay);
    rig.tuner.handleCongestion();
    rig.timers.advance(400ms);
    rig.tuner.handleCongestion();
    rig.timers.advance(500ms);
    // The signal at 400 ms already has a keyframe waiting for 3000 ms. This one joins it and does
    // not add another.
    rig.tuner.handleCongestion();
    EXPECT_EQ(rig.engine.timesOf("keyframe"), std::vector<Duration>{0ms});
    rig.timers.advance(5s);
    EXPECT_EQ(rig.engine.timesOf("keyframe"), (std::vector<Duration>{0ms, 3000ms}));
}

TEST(StreamTunerCongestion, DeferredKeyframeWaitsAtLeastTwoHundredMilliseconds) {
    TunerRig rig;
    rig.startOn(Tier::wan_relay);
    rig.tuner.handleCongestion();
    // At 2.9 s the three-second spacing has 100 ms left, but a deferred keyframe waits at least
    // 200 ms, so it comes at 3.1 s.
    rig.timers.advance(2900ms);
    rig.tuner.handleCongestion();
    rig.timers.advance(1s);
    EXPECT_EQ(rig.engine.timesOf("keyframe"), (std::vector<Duration>{0ms, 3100ms}));
    // Spacing counts from the deferred keyframe: a signal 3.1 s after it gets one at once.
    rig.timers.advance(2300ms);
    rig.tuner.handleCongestion();
    EXPECT_EQ(rig.engine.timesOf("keyframe"), (std::vector<Duration>{0ms, 3100ms, 6200ms}));
}

// The three-second spacing belongs to the relay. Here signals 100 ms apart each get their keyframe
// at once.
TEST(StreamTunerCongestion, OtherTiersAskAKeyframePerSignal) {
    for (const Tier tier : {Tier::lan, Tier::wan_direct}) {
        TunerRig rig;
        rig.startOn(tier);
        for (int i = 0; i < 3; ++i) {
            rig.tuner.handleCongestion();
            rig.timers.advance(100ms);
        }
        EXPECT_EQ(rig.engine.timesOf("keyframe"), (std::vector<Duration>{0ms, 100ms, 200ms}))
            << streamNetworkTierRaw(tier);
    }
}

TEST(StreamTunerCongestion, PopoversKeepNoLevel) {
    TunerRig rig;
    rig.tuner.setFloatingPopover(true);
    rig.startOn(Tier::wan_direct);
    rig.tuner.handleCongestion();
    rig.tuner.handleCongestion();
    EXPECT_EQ(rig.tuner.inputs().congestion, 0);
    EXPECT_TRUE(rig.engine.timesOf("retune").empty());
    EXPECT_EQ(rig.engine.timesOf("keyframe").size(), 2u) << "the client still gets its keyframe";
    // Longer than two decay steps of 8 s, so a decay timer started by mistake would show up as a
    // re-tune.
    rig.timers.advance(20s);
    EXPECT_TRUE(rig.engine.timesOf("retune").empty());
}

TEST(StreamTunerSetters, NetworkTierReTunesOnATierOrBandChangeOnly) {
    struct Step {
        Tier tier;
        std::int64_t rtt;
        bool retunes;
    } steps[] = {
        {Tier::wan_direct, 60, true},   // tier changed
        {Tier::wan_direct, 70, true},   // 0-64 to 65-139
        {Tier::wan_direct, 120, false}, // same band, though the frame-rate rule changes at 95
        {Tier::wan_direct, 139, false}, {Tier::wan_direct, 140, true}, {Tier::wan_direct, 900, false},
        {Tier::wan_relay, 900, true},   {Tier::wan_relay, 10, true},
    };
    TunerRig rig;
    // One rig serves all the steps, so each is judged against the tier and rtt left by the step
    // before, and their order matters.
    for (const Step& s : steps) {
        rig.engine.calls.clear();
        rig.tuner.setNetworkTier(s.tier, s.rtt);
        EXPECT_EQ(rig.engine.names(), s.retunes ? std::vector<std::string>{"retune"} : std::vector<std::string>{})
            << streamNetworkTierRaw(s.tier) << " " << s.rtt;
        // The newest rtt has to be kept because frame rate and bit rate are worked out from the
        // inputs when they are next read.
        EXPECT_EQ(rig.tuner.inputs().rttMs, s.rtt) << "stored even without a re-tune";
    }
}

TEST(StreamTunerSetters, ANewRequestReTunesThenAsksAKeyframe) {
    TunerRig rig;
    ClientStreamQualityConfig request;
    rig.tuner.setClientQuality(request);
    EXPECT_TRUE(rig.engine.calls.empty()) << "the request held already";
    request.preferHEVC = true;
    rig.tuner.setClientQuality(request);
    // The order is part of the check: the keyframe is asked for after the re-tune, not before it.
    EXPECT_EQ(rig.engine.names(), (std::vector<std::string>{"retune", "keyframe"}));
    EXPECT_EQ(rig.tuner.inputs().request, request);
    rig.tuner.setClientQuality(request);
    EXPECT_EQ(rig.engine.calls.size(), 2u);
}

TEST(StreamTunerSetters, FrameRateAndDynamicResolution) {
    TunerRig rig;
    rig.tuner.setTargetFPS(45);
    rig.tuner.setDynamicResolutionEnabled(true);
    EXPECT_TRUE(rig.engine.calls.empty()) << "45 fps and dynamic resolution are the defaults";
    rig.tuner.setTargetFPS(60);
    rig.tuner.setDynamicResolutionEnabled(false);
    // A new frame rate changes just the frame interval, while switching dynamic resolution forces
    // a new encode size. Neither asks for a full re-tune.
    EXPECT_EQ(rig.engine.names(), (std::vector<std::string>{"applyFrameInterval", "redimension(force)"}));
    EXPECT_EQ(rig.tuner.inputs().baseFPS, 60);
    EXPECT_FALSE(rig.tuner.inputs().dynamicResolution);
}

TEST(StreamTunerStop, CancelsEverythingPending) {
    TunerRig rig;
    rig.startOn(Tier::wan_relay);
    rig.tuner.handleCongestion();
    rig.timers.advance(1s);
    // The second signal comes inside the three-second spacing, so a deferred keyframe now waits
    // beside the ramp steps and the decay. Stop has to cancel all three kinds.
    rig.tuner.handleCongestion();
    EXPECT_GT(rig.timers.pendingCount(), 0u);
    rig.tuner.stop();
    EXPECT_EQ(rig.timers.pendingCount(), 0u);
    // Stop also clears the state that the cancelled timers would have wound down. Otherwise the
    // level and the ramp cap would stay in the inputs with nothing left to lift them.
    EXPECT_EQ(rig.tuner.inputs().congestion, 0);
    EXPECT_FALSE(rig.tuner.inputs().relayRampCapBps.has_value());
    rig.engine.calls.clear();
    // Far beyond the last ramp step, the deferred keyframe and a full decay, so any timer that
    // survived would have fired.
    rig.timers.advance(60s);
    EXPECT_TRUE(rig.engine.calls.empty());
}

}  // namespace
}  // namespace quorvi::app
