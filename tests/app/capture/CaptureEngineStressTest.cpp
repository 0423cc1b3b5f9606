// The capture engine used from four threads at once while frames flow: starts and stops, pauses
// and keyframe requests, size and quality changes, congestion. Run under ThreadSanitizer for its
// verdict; QUORVI_CAPTURE_STRESS_SECONDS sets the length (1 s by default).
#include "tests/app/capture/CaptureEngineRig.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using testing::i420Picture;
using testing::windowInfo;

// Text that is no number reads as 0 under atoi and is raised to 1 s. Values above 60 are cut to
// 60, so a mistyped length cannot hold up the run.
Duration stressLength() {
    const char* text = std::getenv("QUORVI_CAPTURE_STRESS_SECONDS");
    const int seconds = text ? std::atoi(text) : 1;
    return std::chrono::seconds(std::clamp(seconds, 1, 60));
}

TEST(CaptureEngineStress, FourThreadsWhileFramesFlow) {
    platform::FakeScreenCaptureSource source;
    platform::FakeWindowServer windows;
    LibavEncoderFactory factory;
    std::atomic<std::size_t> units{0};
    std::atomic<bool> foreign{false};
    auto engine = std::make_unique<ScreenCaptureEngine>(source, windows, factory, nullptr, 1);
    engine->setOnEncodedFrame([&](EncodedFrame f) {
        ++units;
        if (f.windowID != 0x10 && f.windowID != 0x11) foreign = true;
    });
    const auto end = std::chrono::steady_clock::now() + stressLength();
    const auto running = [&] { return std::chrono::steady_clock::now() < end; };
    std::atomic<bool> startTimedOut{false};

    // Each pass swaps the window ID, and only every third pass stops. The passes between therefore
    // start a capture over one that was not stopped: i = 1 and 2 both do so before the stop at i =
    // 3. A timeout sets a flag and the loop goes on, so the other threads still end on time.
    std::thread starter([&] {
        for (int i = 0; running(); ++i) {
            auto started = engine->startCapture(windowInfo(i % 2 ? 0x11 : 0x10, 160, 120), 60, 2.0, std::nullopt);
            if (started.wait_for(10s) != std::future_status::ready) startTimedOut = true;
            std::this_thread::sleep_for(20ms);
            if (i % 3 == 0) {
                auto stopped = engine->stopCapture();
                if (stopped.wait_for(10s) != std::future_status::ready) startTimedOut = true;
            }
        }
    });
    std::thread producer([&] {
        for (std::int64_t t = 1; running(); t += 2) {
            source.emit(i420Picture(t % 10 ? 160 : 200, 120, static_cast<std::uint8_t>(t), t, t % 7 == 0));
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread pauser([&] {
        for (int i = 0; running(); ++i) {
            engine->setStreamPaused(i % 4 == 1);
            engine->requestKeyframe();
            std::this_thread::sleep_for(3ms);
        }
        // The pauses end here, so the silence checked after the last stop cannot come from a pause
        // left on.
        engine->setStreamPaused(false);
    });
    std::thread tuner([&] {
        for (int i = 0; running(); ++i) {
            engine->updateWindowLogicalSize(i % 2 ? 200 : 160, 120);
            ClientStreamQualityConfig q;
            q.maxFPS = i % 2 ? 30 : 0;
            engine->setClientQuality(q);
            engine->handleCongestion();
            engine->checkWindowSizeNow();
            (void)engine->state();
            std::this_thread::sleep_for(5ms);
        }
    });
    // The threads use the engine and the flags by reference, so all four must end before the
    // results are read and the engine is destroyed.
    for (auto* t : {&starter, &producer, &pauser, &tuner}) t->join();
    EXPECT_FALSE(startTimedOut) << "a start or stop did not end within 10 s";
    EXPECT_FALSE(foreign);
    EXPECT_GT(units.load(), 0u) << "frames flowed";

    // The starter may leave a capture running, since two of its three passes do not stop. The
    // count is taken only once this stop has ended.
    auto stopped = engine->stopCapture();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the last stop did not end";
    const std::size_t atStop = units;
    // At 1,000,000 ms this picture is later than those of the producer, so an old timestamp cannot
    // be why it is ignored. The empty sync lets work already queued run before the count is
    // compared.
    source.emit(i420Picture(160, 120, 1, 1'000'000));
    engine->requestKeyframe();
    engine->captureQueue().sync([] {});
    EXPECT_EQ(units.load(), atStop) << "nothing after the stop";
    const auto s = engine->state();
    EXPECT_EQ(s.congestionLevel, 0);
    EXPECT_TRUE(s.encoderCacheKeys.empty());
    engine.reset();
}

}  // namespace
}  // namespace quorvi::app
