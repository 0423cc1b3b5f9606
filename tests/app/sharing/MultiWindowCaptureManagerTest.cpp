// The sharing manager over recording capture engines on a manual main loop: quality pushes,
// keyframe, congestion and resize routing, mobile pauses, engine starts, inset reports and the
// topology's publication.
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "tests/app/sharing/ManagerRig.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using platform::WindowInfo;

// The audio streamer's side as the manager drives it.
class RecordingAudio final : public HostAudioScopeApi {
public:
    // Each call appends one entry, so the length of `scopes` counts how often the manager set the
    // audio scope, including publications whose topology was held back as unchanged.
    void updateScope(bool isFullDesktop, std::set<std::string> ids) override {
        scopes.emplace_back(isFullDesktop, std::move(ids));
    }
    void setNetworkTier(StreamNetworkTier tier) override { tiers.push_back(tier); }
    // The manager installs this handler while it is being constructed, so a test can take it from
    // here and push packets in as the streamer would.
    void setOnEncodedAudio(std::function<void(EncodedAudioPacket)> h) override { handler = std::move(h); }
    void stop() override { ++stops; }

    std::vector<std::pair<bool, std::set<std::string>>> scopes;
    std::vector<StreamNetworkTier> tiers;
    std::function<void(EncodedAudioPacket)> handler;
    int stops = 0;
};

// A window of process 4000; `app` empty: owned by a helper whose id is no shared application's.
sharing::ShareableWindow window(std::uint32_t id, platform::Rect bounds, std::int32_t layer = 0,
                                std::string app = "app.a") {
    // Every window gets process 4000, so a process map with that one key covers them all. With
    // `app` empty, `appId` stays empty while the owner becomes "helper.x", which leaves the
    // process map as the way to an application key.
    WindowInfo w;
    w.id = id;
    w.pid = 4000;
    w.layer = layer;
    w.bounds = bounds;
    w.title = "window " + std::to_string(id);
    w.appId = app;
    w.wmClass = "App";
    w.managed = true;
    w.viewable = true;
    const std::string owner = app.empty() ? "helper.x" : app;
    return {.info = w, .owner = sharing::OwningApplication{.bundleIdentifier = owner, .pid = 4000,
                                                            .applicationName = "App"}};
}

// Member order matters: `manager_` holds references into `rig_`, `server_` and `accessibility_`,
// and `accessibility_` refers to `server_` and `control_`. Declared after them, the manager is
// destroyed before any of them. Tests may also drop it early with `manager_.reset()` and go on
// using the rig.
class MultiWindowCaptureManagerTest : public ::testing::Test {
protected:
    MultiWindowCaptureManagerTest() { makeManager(); }
    // The topology callback stores a copy of every list sent, so `sent_.size()` counts sends and
    // `sent_.back()` is what a client would have seen last.
    void makeManager() {
        manager_ = std::make_unique<MultiWindowCaptureManager>(rig_.dependencies(server_, accessibility_, "studio"));
        manager_->setOnTopologyChanged(
            [this](const std::vector<WindowTopologyItem>& items) { sent_.push_back(items); });
    }
    // Runs the main loop until `done` holds (generous limit: starts are waited for on a queue).
    bool pumpUntil(const std::function<bool()>& done) { return rig_.pumpUntil(done); }
    // Starts an engine for `w` and waits for the result.
    CaptureStartResult start(const sharing::ShareableWindow& w, bool normal = true) {
        // The optional tells "not ended yet" from "ended with an error". If the wait runs out, the
        // fallback at the end turns it into a failed result, so a caller's ASSERT_TRUE stops the
        // test instead of reading an empty optional.
        std::optional<CaptureStartResult> result;
        manager_->startEngine(w.info, normal, [&](CaptureStartResult r) { result = std::move(r); });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); })) << "the start did not end";
        return result.value_or(std::unexpected(CaptureStartError{"test", 0}));
    }
    // The index is the order in which engines were built, not a window id: after starts for
    // windows 5 and 6, window 6 is `record(1)`. Engines whose start failed keep their record too,
    // and `at` throws for an index never built.
    std::shared_ptr<FakeCaptureEngineRecord> record(std::size_t i) { return rig_.engines.records().at(i); }
    // Matches a plain substring of the formatted line, from debug level up and within the latest
    // 2000 entries, so an expected count also proves that the line was not logged twice.
    std::vector<std::string> logLines(const std::string& containing) {
        std::vector<std::string> out;
        for (const auto& e : rig_.logger.recentEntries(QuorviLogLevel::debug, 2000)) {
            if (e.formatted.find(containing) != std::string::npos) out.push_back(e.formatted);
        }
        return out;
    }

    sharing::testing_support::ManagerRig<RecordingAudio> rig_;
    platform::FakeWindowServer server_;
    platform::FakeWindowControl control_;
    sharing::AXWindowLookup accessibility_{server_, control_};
    std::unique_ptr<MultiWindowCaptureManager> manager_;
    std::vector<std::vector<WindowTopologyItem>> sent_;
};

// ---- quality ----

TEST_F(MultiWindowCaptureManagerTest, FrameRateReachesEnginesClampedAndIsStoredAsSet) {
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    // Pairs of the value set and the value the engine must get: 10 is raised to 20, 120 is lowered
    // to 60 and 45 passes through. `targetFPS()` still returns 10, 120 and 45, because only the
    // push is clamped.
    for (const auto& [set, sent] : std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 20}, {120, 60}, {45, 45}}) {
        manager_->setTargetFPS(set);
        EXPECT_EQ(record(0)->calls().back(), "setTargetFPS(" + std::to_string(sent) + ")");
        EXPECT_EQ(manager_->targetFPS(), set);
    }
    // A new engine starts from the stored value, not the clamped one.
    manager_->setTargetFPS(10);
    ASSERT_TRUE(start(window(6, {0, 0, 800, 600})));
    EXPECT_EQ(record(1)->callsStartingWith("startCapture"),
              std::vector<std::string>{"startCapture(6,fps=10,scale=2,popover=0)"});
}

TEST_F(MultiWindowCaptureManagerTest, SameTierSendsNothingAndRoundTripDoesNotReachAudio) {
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    // The baseline is read after the start, since building an engine already pushes tier, link
    // time and quality. The three setters then repeat the values a new manager holds (lan, 0 and a
    // default config), so the count must not move.
    const auto before = record(0)->calls().size();
    manager_->setNetworkTier(StreamNetworkTier::lan);
    manager_->setLinkRTTMs(0);
    manager_->setClientQuality(ClientStreamQualityConfig{});
    EXPECT_EQ(record(0)->calls().size(), before);
    EXPECT_TRUE(rig_.audio.tiers.empty());

    manager_->setNetworkTier(StreamNetworkTier::wan_relay);
    manager_->setLinkRTTMs(80);
    // The first entry comes from the build. The tier change is pushed with the link time still at
    // 0, then the new link time is pushed with the tier just set, so engines always get the two as
    // a pair. Audio is told of the tier alone, hence its single entry.
    EXPECT_EQ(record(0)->callsStartingWith("setNetworkTier"),
              (std::vector<std::string>{"setNetworkTier(lan,0)", "setNetworkTier(wan_relay,0)",
                                        "setNetworkTier(wan_relay,80)"}));
    EXPECT_EQ(rig_.audio.tiers, std::vector{StreamNetworkTier::wan_relay});
}

TEST_F(MultiWindowCaptureManagerTest, DynamicResolutionIsPushedEvenWhenUnchanged) {
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    // Unlike the tier and quality setters, this one does not compare with the stored value. The
    // second call is certainly a repeat and must still reach the engine.
    manager_->setDynamicResolutionEnabled(true);
    manager_->setDynamicResolutionEnabled(true);
    EXPECT_EQ(record(0)->callsStartingWith("setDynamicResolutionEnabled").size(), 3u) << "one at build, two pushes";
}

TEST_F(MultiWindowCaptureManagerTest, QualityChangeReachesEveryEngineOnce) {
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    ASSERT_TRUE(start(window(6, {0, 0, 800, 600})));
    ClientStreamQualityConfig q;
    q.maxFPS = 30;
    manager_->setClientQuality(q);
    manager_->setClientQuality(q);
    // The prefix includes fps=30 to leave out the call made at build, which carries the default
    // fps=0. One match per engine then means that the first set arrived and the identical second
    // one was dropped.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(record(i)->callsStartingWith("setClientQuality(mode=0,edge=0,fps=30").size(), 1u) << i;
    }
}

// ---- engine start ----

TEST_F(MultiWindowCaptureManagerTest, EngineIsConfiguredBeforeItStarts) {
    // All settings are made before any engine exists, so they can reach this one only through its
    // build.
    manager_->setDynamicResolutionEnabled(false);
    manager_->setNetworkTier(StreamNetworkTier::wan_direct);
    manager_->setLinkRTTMs(150);
    ClientStreamQualityConfig q;
    q.maxLongEdge = 1280;
    q.preferHEVC = true;
    manager_->setClientQuality(q);
    ASSERT_TRUE(start(window(9, {10, 10, 150, 100}, 3), false));
    const auto calls = record(0)->calls();
    // The whole call list is compared, so order and absence count as well: settings and the inset
    // callback come first and `startCapture` last, so that nothing is encoded with defaults. No
    // pause call appears because no viewport was received. `normal` is false, which gives
    // popover=1, and 45 is the untouched target rate.
    const std::vector<std::string> expected{
        "setDynamicResolutionEnabled(0)", "setNetworkTier(wan_direct,150)",
        "setClientQuality(mode=0,edge=1280,fps=0,kbps=0,hevc=1,nohevc=0)", "setOnContentInsetDetected",
        "startCapture(9,fps=45,scale=2,popover=1)"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(manager_->engines().contains(9));
}

TEST_F(MultiWindowCaptureManagerTest, FailedStartLeavesNoTrace) {
    // The engine's own domain and code must arrive unchanged, and the engine must already be
    // destroyed when the result has been delivered. The second half scripts a factory that yields
    // no engine at all: the callback still has to run, with a failure.
    rig_.engines.scriptStart(std::unexpected(CaptureStartError{"QuorviCapture", 3}));
    const auto result = start(window(5, {0, 0, 800, 600}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, "QuorviCapture");
    EXPECT_EQ(result.error().code, 3);
    EXPECT_TRUE(manager_->engines().empty());
    EXPECT_TRUE(record(0)->destroyed());
    rig_.engines.scriptNoEngine();
    EXPECT_FALSE(start(window(6, {0, 0, 800, 600})));
    EXPECT_TRUE(manager_->engines().empty());
}

// A start still running when everything stops must not leave an engine streaming afterwards.
TEST_F(MultiWindowCaptureManagerTest, StartOvertakenByStopAllLeavesNoEngine) {
    // The held start stays open until `completeStart`, which gives `stopAll` a start in flight to
    // overtake. `startEngine` is called directly because the `start` helper would wait for a
    // result that cannot come yet.
    rig_.engines.scriptHeldStart();
    std::optional<CaptureStartResult> result;
    manager_->startEngine(window(5, {0, 0, 800, 600}).info, true, [&](CaptureStartResult r) { result = r; });
    manager_->stopAll();
    // The engine itself reports success here. The manager has to notice the stop in between, turn
    // the success into `kStoppedMeanwhileError` and keep the engine out of its map.
    ASSERT_TRUE(record(0)->completeStart({}));
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code, MultiWindowCaptureManager::kStoppedMeanwhileError);
    EXPECT_TRUE(manager_->engines().empty());
    // The engine may be torn down after the result is delivered, so its end is waited for
    // separately. `stopCapture` as the last call shows that it was stopped before it went.
    ASSERT_TRUE(pumpUntil([&] { return record(0)->destroyed(); }));
    EXPECT_EQ(record(0)->calls().back(), "stopCapture");
    // A start after the stop is wanted again.
    EXPECT_TRUE(start(window(6, {0, 0, 800, 600})));
    EXPECT_TRUE(manager_->engines().contains(6));
}

TEST_F(MultiWindowCaptureManagerTest, FramesGoToTheHandlerHeldWhenTheEngineWasBuilt) {
    // An engine keeps the frame handler that was set when it was built. Window 5's engine
    // therefore stays without one even after `setOnEncodedFrame`, and only window 6's engine,
    // built later, delivers. Set the handler before starting engines.
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));  // no handler yet: dropped
    std::vector<std::tuple<std::uint8_t, std::uint8_t, std::uint32_t, std::uint16_t, std::uint16_t, std::size_t>> got;
    manager_->setOnEncodedFrame([&](std::uint8_t codec, std::uint8_t flags, std::uint32_t id, std::uint64_t,
                                    std::uint16_t w, std::uint16_t h, std::span<const std::uint8_t> data) {
        got.emplace_back(codec, flags, id, w, h, data.size());
    });
    ASSERT_TRUE(start(window(6, {0, 0, 800, 600})));
    EXPECT_FALSE(record(0)->emitFrame(EncodedFrame{.windowID = 5, .data = {}}));
    // The height of 70000 does not fit the handler's 16 bits. It must arrive as 65535, not wrapped
    // round to 70000 - 65536 = 4464. HEVC travels as codec 2 and the keyframe as flag bit 1.
    EncodedFrame f{.codec = VideoCodec::hevc, .keyframe = true, .windowID = 6, .timeMicros = 9,
                   .advertisedWidth = 1600, .advertisedHeight = 70000, .data = {1, 2, 3}};
    ASSERT_TRUE(record(1)->emitFrame(f));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_tuple(std::uint8_t{2}, std::uint8_t{1}, 6u, std::uint16_t{1600}, std::uint16_t{65535},
                                      std::size_t{3}));
}

TEST_F(MultiWindowCaptureManagerTest, AudioPacketsLeaveThroughTheCurrentHandlerAndStopWithTheManager) {
    ASSERT_TRUE(rig_.audio.handler);
    int packets = 0;
    // The client's handler is set after the manager installed its forwarder, yet packets reach it:
    // unlike video frames, audio looks up the handler as each packet arrives.
    manager_->setOnEncodedAudio([&](std::uint8_t codec, std::uint8_t, std::uint8_t channels, std::uint32_t rate,
                                    std::uint64_t, std::span<const std::uint8_t>) {
        EXPECT_EQ(codec, 3);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(rate, 48000u);
        ++packets;
    });
    // The copy stands for a streamer that still holds the callback once the manager is destroyed.
    // Calling it then must neither touch the dead manager nor reach the client's handler.
    const auto forwarder = rig_.audio.handler;
    forwarder({.codec = 3, .channels = 2, .sampleRate = 48000, .data = {1}});
    EXPECT_EQ(packets, 1);
    manager_.reset();
    forwarder({.codec = 3, .channels = 2, .sampleRate = 48000, .data = {1}});
    EXPECT_EQ(packets, 1) << "a packet after the manager is gone is dropped";
}

// ---- routing ----

TEST_F(MultiWindowCaptureManagerTest, KeyframeCongestionAndResizeRouting) {
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    ASSERT_TRUE(start(window(6, {0, 0, 800, 600})));
    // `onFive` and `onSix` are how many further calls of `call` this one step must cause on the
    // engines of windows 5 and 6.
    struct Step {
        const char* name;
        std::function<void()> act;
        const char* call;
        int onFive, onSix;
    };
    // A known id reaches its own engine only. For keyframes and congestion, 0 and an unknown id
    // such as 77 both fall back to every engine; a resize has no such fallback and is ignored
    // unless the window has an engine.
    const std::vector<Step> steps{
        {"keyframe_known", [&] { manager_->requestKeyframe(6); }, "requestKeyframe", 0, 1},
        {"keyframe_zero", [&] { manager_->requestKeyframe(0); }, "requestKeyframe", 1, 1},
        {"keyframe_unknown", [&] { manager_->requestKeyframe(77); }, "requestKeyframe", 1, 1},
        {"congestion_known", [&] { manager_->handleCongestion(5); }, "handleCongestion", 1, 0},
        {"congestion_unknown", [&] { manager_->handleCongestion(77); }, "handleCongestion", 1, 1},
        {"congestion_zero", [&] { manager_->handleCongestion(0); }, "handleCongestion", 1, 1},
        {"resize_known", [&] { manager_->notifyWindowResized(6); }, "checkWindowSizeNow", 0, 1},
        {"resize_unknown", [&] { manager_->notifyWindowResized(77); }, "checkWindowSizeNow", 0, 0},
        {"resize_zero", [&] { manager_->notifyWindowResized(0); }, "checkWindowSizeNow", 0, 0},
    };
    // Engines and their records are shared by all steps, so each step is judged by the growth of
    // the counts, not by their totals.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const auto five = record(0)->callsStartingWith(s.call).size();
        const auto six = record(1)->callsStartingWith(s.call).size();
        s.act();
        EXPECT_EQ(record(0)->callsStartingWith(s.call).size() - five, static_cast<std::size_t>(s.onFive));
        EXPECT_EQ(record(1)->callsStartingWith(s.call).size() - six, static_cast<std::size_t>(s.onSix));
    }
}

TEST_F(MultiWindowCaptureManagerTest, KeyframeForAllResendsTheLastTopologyOnlyOnceOnePublished) {
    // With nothing published there is nothing to send again, and this request must not use up the
    // re-send interval either: the request right after the publication is answered at once,
    // although no time has passed on the manual timers.
    manager_->requestKeyframe(0);
    EXPECT_TRUE(sent_.empty()) << "nothing published yet";
    manager_->publishTopology({window(5, {0, 0, 800, 600})}, {}, false);
    ASSERT_EQ(sent_.size(), 1u);
    manager_->requestKeyframe(0);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[1], sent_[0]);
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    manager_->requestKeyframe(5);
    EXPECT_EQ(sent_.size(), 2u) << "a keyframe of one known window re-sends nothing";
}

// A client's keyframe requests cost it little; each re-send of the topology costs the host a
// list with icons. A flood is answered by one re-send at once and one at the interval's end.
TEST_F(MultiWindowCaptureManagerTest, FloodOfKeyframeRequestsIsAnsweredByTwoResends) {
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    manager_->publishTopology({window(5, {0, 0, 800, 600})}, {}, false);
    ASSERT_EQ(sent_.size(), 1u);
    // Even steps ask for 0 and odd ones for ids from 0x7001 up, which no engine has. Both kinds
    // address every engine and ask for the topology, so the one engine sees all 1000 requests
    // while the list goes out once: one publication plus one re-send makes 2.
    for (int i = 0; i < 1000; ++i) manager_->requestKeyframe(i % 2 == 0 ? 0 : 0x7000 + i);
    EXPECT_EQ(sent_.size(), 2u);
    EXPECT_EQ(record(0)->callsStartingWith("requestKeyframe").size(), 1000u) << "every engine is still asked";
    // Time moves only through `advance`, and the main loop must run afterwards for the delayed
    // re-send to be seen.
    rig_.timers.advance(MultiWindowCaptureManager::kTopologyResendInterval);
    rig_.main.runPending();
    EXPECT_EQ(sent_.size(), 3u) << "the flood's last request is answered";
    // Ten more intervals without a request add nothing: the delayed re-send happens once and does
    // not repeat itself.
    rig_.timers.advance(10 * MultiWindowCaptureManager::kTopologyResendInterval);
    rig_.main.runPending();
    EXPECT_EQ(sent_.size(), 3u);
    manager_->requestKeyframe(0);
    EXPECT_EQ(sent_.size(), 4u) << "a request after a quiet interval is answered at once";
}

// ---- mobile pause ----

TEST_F(MultiWindowCaptureManagerTest, MobileViewportPausesEveryNormalEngineButTheTarget) {
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    ASSERT_TRUE(start(window(6, {0, 0, 800, 600})));
    ASSERT_TRUE(start(window(7, {0, 0, 120, 90}, 3), false));
    // Records 0, 1 and 2 belong to windows 5, 6 and 7. Only window 6 is a normal engine other than
    // the target, hence paused=1 of 3 in the log; the popover gets an explicit resume.
    manager_->onMobileViewportTargetReceived(true, 5);
    EXPECT_EQ(record(0)->calls().back(), "setStreamPaused(0)");
    EXPECT_EQ(record(1)->calls().back(), "setStreamPaused(1)");
    EXPECT_EQ(record(2)->calls().back(), "setStreamPaused(0)") << "popovers are never paused";
    EXPECT_EQ(logLines("mobile_focus active_win=5 total_engines=3 paused=1").size(), 1u);

    // The desktop shared and the active id already 5: a viewport naming 0 changes nothing.
    manager_->setSharingFullDesktop(true, {1920, 1080});
    // Window 6 is the paused one, so any renewed pass over the engines would add a call to its
    // record. An unchanged count shows that neither the two viewports naming 0 nor the repeated
    // target 5 caused one.
    const auto before = record(1)->calls().size();
    manager_->onMobileViewportTargetReceived(true, 0);
    manager_->onMobileViewportTargetReceived(false, 0);
    manager_->onMobileViewportTargetReceived(true, 5);
    EXPECT_EQ(manager_->mobileActiveWindowID(), 5u);
    EXPECT_EQ(record(1)->calls().size(), before);
}

TEST_F(MultiWindowCaptureManagerTest, MobileTargetZeroWithNothingSharedPausesLaterNormalEngines) {
    // Without a shared desktop, 0 is stored as the active id. It matches no window, so each normal
    // engine started later is paused until a viewport names its window. A stored 0 is not the same
    // as no id, with which nothing is paused.
    manager_->onMobileViewportTargetReceived(true, 0);
    EXPECT_EQ(manager_->mobileActiveWindowID(), 0u);
    EXPECT_EQ(logLines("mobile_focus active_win=0 total_engines=0 paused=0").size(), 1u);
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    ASSERT_TRUE(start(window(7, {0, 0, 120, 90}, 3), false));
    EXPECT_EQ(record(0)->calls().back(), "setStreamPaused(1)");
    EXPECT_TRUE(record(1)->callsStartingWith("setStreamPaused").empty()) << "a popover starts unpaused";
    manager_->onMobileViewportTargetReceived(true, 5);
    EXPECT_EQ(record(0)->calls().back(), "setStreamPaused(0)");
}

TEST_F(MultiWindowCaptureManagerTest, MobileTargetZeroWithTheDesktopSelectsIt) {
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    manager_->setSharingFullDesktop(true, {1920, 1080});
    // The desktop is shared and no window is active yet, so 0 is taken to mean the desktop's own
    // id, even with the viewport disabled. Window 5 is then not the target and gets paused.
    manager_->onMobileViewportTargetReceived(false, 0);
    EXPECT_EQ(manager_->mobileActiveWindowID(), MultiWindowCaptureManager::fullDesktopWindowID);
    EXPECT_EQ(record(0)->calls().back(), "setStreamPaused(1)");
    // Without the desktop a disabled viewport leaves the id as it is.
    manager_->setSharingFullDesktop(false, {});
    manager_->onMobileViewportTargetReceived(false, 0);
    EXPECT_EQ(manager_->mobileActiveWindowID(), MultiWindowCaptureManager::fullDesktopWindowID);
}

TEST_F(MultiWindowCaptureManagerTest, WithoutAViewportPauseStateResumesEverythingSilently) {
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    // No viewport has been received, so there is no active id: the pass resumes the engines and
    // writes no mobile_focus line.
    manager_->applyMobileWindowPauseState();
    EXPECT_EQ(record(0)->calls().back(), "setStreamPaused(0)");
    EXPECT_TRUE(logLines("mobile_focus").empty());
}

// ---- content insets ----

TEST_F(MultiWindowCaptureManagerTest, InsetIsStoredPassedOnAndRepublishedWithForce) {
    std::vector<std::tuple<std::uint32_t, double, double>> insets;
    manager_->setOnWindowContentInset([&](std::uint32_t id, double x, double y) { insets.emplace_back(id, x, y); });
    ASSERT_TRUE(start(window(5, {100, 40, 800, 600})));
    // An inset report re-publishes from this kept list. Naming window 5 as the primary of app.a
    // makes window 6 its child, so 6 is placed relative to 5.
    manager_->lastAppWindows() = {window(5, {100, 40, 800, 600}), window(6, {110, 52, 340, 240})};
    manager_->primaryWindowByBundle()["app.a"] = 5;
    manager_->publishTopology(manager_->lastAppWindows(), {}, false);
    ASSERT_EQ(sent_.size(), 1u);

    // Joining the thread first makes the next check meaningful: the report has certainly been
    // made, so the map is empty because the work is only queued for the main loop, which has not
    // run yet.
    std::thread reporter([&] { record(0)->emitInset(6, {10, 12, 300, 200}); });
    reporter.join();
    EXPECT_TRUE(manager_->windowContentInsets().empty()) << "the report waits for the main thread";
    ASSERT_TRUE(pumpUntil([&] { return sent_.size() == 2; }));
    EXPECT_EQ(manager_->windowContentInsets().at(6), (platform::Point{10, 12}));
    EXPECT_EQ(manager_->windowCroppedSizes().at(6), (TopologySize{300, 200}));
    EXPECT_EQ(insets, (std::vector<std::tuple<std::uint32_t, double, double>>{{6, 10, 12}}));
    // Window 6 lies at (110, 52) and its parent at (100, 40), an offset of (10, 12). The inset
    // (10, 12) is added, giving (20, 24). The size is the reported 300 x 200, not the window's 340
    // x 240.
    const auto& child = sent_[1][1];
    EXPECT_EQ(std::make_tuple(child.rel_x, child.rel_y, child.width, child.height),
              std::make_tuple(20.0f, 24.0f, 300.0f, 200.0f));

    // The same report again changes nothing but is still published: forced.
    record(0)->emitInset(6, {10, 12, 300, 200});
    ASSERT_TRUE(pumpUntil([&] { return sent_.size() == 3; }));
}

TEST_F(MultiWindowCaptureManagerTest, InsetWithoutKeptWindowsIsStoredButNotPublished) {
    ASSERT_TRUE(start(window(5, {100, 40, 800, 600})));
    record(0)->emitInset(5, {4, 4, 700, 500});
    // The stored inset is what is waited for, since no publication will come: the kept list is
    // empty here.
    ASSERT_TRUE(pumpUntil([&] { return manager_->windowContentInsets().contains(5); }));
    EXPECT_TRUE(sent_.empty());
}

TEST_F(MultiWindowCaptureManagerTest, InsetArrivingAfterTheManagerIsGoneIsIgnored) {
    ASSERT_TRUE(start(window(5, {100, 40, 800, 600})));
    // The engine reports on its own thread while the manager goes: the hop finds nobody.
    auto rec = record(0);
    // The kept window gives the report something to publish. Without it, an empty `sent_` at the
    // end would prove nothing.
    manager_->lastAppWindows() = {window(5, {100, 40, 800, 600})};
    bool called = false;
    manager_->setOnWindowContentInset([&](std::uint32_t, double, double) { called = true; });
    rec->emitInset(5, {1, 1, 10, 10});  // queued on the main loop
    manager_.reset();
    rig_.main.runPending();
    EXPECT_FALSE(called);
    EXPECT_TRUE(sent_.empty());
}

// ---- publication ----

TEST_F(MultiWindowCaptureManagerTest, UnforcedRepeatSendsOnceAndScopesTwice) {
    manager_->sharedBundleIDs() = {"app.a"};
    const std::vector<sharing::ShareableWindow> windows{window(5, {0, 0, 800, 600})};
    // Each publication updates the audio scope, even when the list equals the last one and is not
    // sent. The scope carries the shared bundle ids and whether the desktop is shared.
    manager_->publishTopology(windows, {}, false);
    manager_->publishTopology(windows, {}, false);
    EXPECT_EQ(sent_.size(), 1u);
    ASSERT_EQ(rig_.audio.scopes.size(), 2u);
    EXPECT_EQ(rig_.audio.scopes[1], std::make_pair(false, std::set<std::string>{"app.a"}));
    manager_->publishTopology(windows, {}, true);
    EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(MultiWindowCaptureManagerTest, EmptyListIsSentOnlyAfterANonEmptyOneOrWithForce) {
    // The last topology starts out empty, so an unforced empty list counts as unchanged and is
    // held back, though the scope is still updated. After window 5 was sent, the same empty list
    // is a change and goes out, which tells the client that the window is gone.
    manager_->publishTopology({}, {}, false);
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(rig_.audio.scopes.size(), 1u);
    manager_->publishTopology({}, {}, true);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_TRUE(sent_[0].empty());
    manager_->publishTopology({window(5, {0, 0, 800, 600})}, {}, false);
    manager_->publishTopology({}, {}, false);
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_TRUE(sent_[2].empty());
}

TEST_F(MultiWindowCaptureManagerTest, DesktopRecordCarriesTheHostsTitle) {
    manager_->setSharingFullDesktop(true, {2560, 1440});
    // The window list is empty, but the shared desktop adds a record of its own, so the topology
    // is not empty and goes out without force. "studio" is the host name given to the manager in
    // `makeManager`.
    manager_->publishTopology({}, {}, false);
    ASSERT_EQ(sent_.size(), 1u);
    ASSERT_EQ(sent_[0].size(), 1u);
    EXPECT_EQ(sent_[0][0].title, "Remote Desktop - studio");
    EXPECT_EQ(sent_[0][0].width, 2560.0f);
    EXPECT_EQ(rig_.audio.scopes.back().first, true);
}

TEST_F(MultiWindowCaptureManagerTest, IconStateGivesTheIconAndTheDockTitle) {
    auto untitled = window(5, {0, 0, 800, 600});
    // With the window's own title and `lastTitle` both empty, the dock title is the one left to
    // use.
    untitled.info.title.clear();
    manager_->windowIconStates()[5] = WindowIconState{.iconB64 = "aWNv", .dockTitle = "Docked", .lastTitle = ""};
    manager_->publishTopology({untitled}, {}, false);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0][0].title, "Docked");
    EXPECT_EQ(sent_[0][0].icon_png_b64, "aWNv");
}

TEST_F(MultiWindowCaptureManagerTest, ProcessMapGivesTheAppKeyOfWindowsWithoutOne) {
    auto main = window(5, {0, 0, 800, 600}, 0, "");
    auto child = window(6, {50, 60, 400, 300}, 0, "");
    // Both windows have an empty `appId`. The map passed below takes process 4000 to app.mapped,
    // whose primary is window 5, and so window 6 becomes its child with kind 1.
    manager_->primaryWindowByBundle()["app.mapped"] = 5;
    manager_->publishTopology({main, child}, {{4000, "app.mapped"}}, false);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0][1].parent_window_id, 5u);
    EXPECT_EQ(sent_[0][1].kind, 1);
}

// A window the client stopped must not come back through a kept list: not in the inset's
// re-publish, not in the re-send of every keyframe request.
TEST_F(MultiWindowCaptureManagerTest, StoppedWindowStaysOutOfRepublishAndResend) {
    ASSERT_TRUE(start(window(5, {100, 40, 800, 600})));
    manager_->lastAppWindows() = {window(5, {100, 40, 800, 600}), window(6, {110, 52, 340, 240})};
    manager_->publishTopology(manager_->lastAppWindows(), {}, false);
    ASSERT_EQ(sent_.back().size(), 2u);
    // Suppressed only after the publication, window 6 is still in both the kept window list and
    // the last topology. Each path therefore has to filter when it sends: the keyframe request
    // works from the last topology, the inset report from the window list.
    manager_->suppressedWindows()[6] = SuppressedWindowState{.bundleID = "app.a", .lastFrame = {}, .lastTitle = ""};

    manager_->requestAllKeyframes();
    ASSERT_EQ(sent_.size(), 2u);
    ASSERT_EQ(sent_.back().size(), 1u);
    EXPECT_EQ(sent_.back()[0].window_id, 5u);

    record(0)->emitInset(5, {2, 2, 790, 590});
    ASSERT_TRUE(pumpUntil([&] { return sent_.size() == 3; }));
    ASSERT_EQ(sent_.back().size(), 1u);
    EXPECT_EQ(sent_.back()[0].window_id, 5u);
}

TEST_F(MultiWindowCaptureManagerTest, NonFiniteInsetDropsThatRecordOnly) {
    ASSERT_TRUE(start(window(6, {110, 52, 340, 240})));
    manager_->lastAppWindows() = {window(5, {100, 40, 800, 600}), window(6, {110, 52, 340, 240})};
    manager_->primaryWindowByBundle()["app.a"] = 5;
    // The NaN spoils window 6's own position only, so its record is dropped and its parent, window
    // 5, is still sent.
    record(0)->emitInset(6, {std::numeric_limits<double>::quiet_NaN(), 0, 300, 200});
    ASSERT_TRUE(pumpUntil([&] { return sent_.size() == 1; }));
    ASSERT_EQ(sent_[0].size(), 1u);
    EXPECT_EQ(sent_[0][0].window_id, 5u);
    EXPECT_TRUE(encodeWindowTopology(sent_[0])) << "the bridge can send what is left";
    EXPECT_EQ(logLines("topology_drop_non_finite windows=6").size(), 1u);
    // The same list again is unchanged: nothing more is sent.
    manager_->publishTopology(manager_->lastAppWindows(), {}, false);
    // This holds only if the record is dropped before the lists are compared. NaN is unequal even
    // to itself, so a kept record would make every repeat look like a change and send it again.
    EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(MultiWindowCaptureManagerTest, StopAllForgetsEverything) {
    ASSERT_TRUE(start(window(5, {0, 0, 800, 600})));
    manager_->sharedBundleIDs() = {"app.a"};
    manager_->onMobileViewportTargetReceived(true, 5);
    manager_->publishTopology({window(5, {0, 0, 800, 600})}, {}, false);
    manager_->stopAll();
    EXPECT_TRUE(manager_->engines().empty());
    EXPECT_TRUE(manager_->sharedBundleIDs().empty());
    // The id must be absent, not 0: a stored 0 would pause every normal engine started after the
    // stop.
    EXPECT_FALSE(manager_->mobileActiveWindowID());
    EXPECT_TRUE(manager_->lastTopology().empty());
    EXPECT_EQ(rig_.audio.stops, 1);
    // The map is empty as soon as `stopAll` returns, but the engine may finish stopping later, so
    // its destruction is waited for.
    ASSERT_TRUE(pumpUntil([&] { return record(0)->destroyed(); }));
    EXPECT_EQ(record(0)->calls().back(), "stopCapture");
}

}  // namespace
}  // namespace quorvi::app
