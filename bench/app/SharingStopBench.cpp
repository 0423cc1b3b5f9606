// bench_sharing's stop figure: from stopWindow to the last frame of that window's real capture
// engine (an xwin window painting 60 frames a second), p50 and p99 over 20 stops, goal 100 ms.
#include "app/capture/ScreenCaptureEngineFactory.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/sharing/CountingAudio.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace quorvi::app::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Works on a copy, so the caller's order stays. The rank is cut down to a whole index: with 20
// values p50 is index 9 (0.5 * 19 = 9.5) and p99 is index 18 (18.81), the second largest, so a
// single slowest stop does not show in p99. The list must not be empty, as size() - 1 would wrap.
double percentileOf(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

// Gives false when the setup or a round cannot be carried out, and true once the figures are
// printed, even if a goal was missed: that verdict is only in the output.
bool stopToLastFrame() {
    auto conn = platform::XConnection::open();
    if (!conn) return false;
    quorvi::nettest::LineProcess painter({QUORVI_XWIN, "--title", "stop-bench", "--bars", "--counter", "/dev/null",
                                          "--geometry", "640x480+100+100"});
    if (!painter.expect("mapped ", 10s)) return false;
    platform::X11WindowServer server(*conn);
    platform::FakeWindowControl control;  // nothing is raised here
    sharing::AXWindowLookup accessibility(server, control);
    ManualExecutor main;
    ManualTimers timers;
    X11ScreenCaptureEngineFactory engines;
    sharing::testing_support::CountingAudio audio;
    const auto logDir = std::filesystem::temp_directory_path() / ("bench-sharing-stop-" + std::to_string(getpid()));
    QuorviLogger logger(logDir / "quorvi.log");
    MultiWindowCaptureManager manager(MultiWindowCaptureManager::Dependencies{.mainThread = main,
                                                                               .timers = timers,
                                                                               .engines = engines,
                                                                               .audio = audio,
                                                                               .windows = server,
                                                                               .accessibility = accessibility,
                                                                               .logger = logger,
                                                                               .hostName = "bench"});
    // Guards frames and lastFrame, which the frame callback writes and the rounds read.
    std::mutex mutex;
    std::size_t frames = 0;
    Clock::time_point lastFrame;
    // Only the arrival matters here, not the frame's contents. The time is taken when the encoded
    // frame is handed over, so the encoding counts in the latency.
    manager.setOnEncodedFrame([&](std::uint8_t, std::uint8_t, std::uint32_t, std::uint64_t, std::uint16_t,
                                  std::uint16_t, std::span<const std::uint8_t>) {
        std::lock_guard lock(mutex);
        ++frames;
        lastFrame = Clock::now();
    });
    std::optional<platform::WindowInfo> target;
    for (const auto& w : server.snapshot({})) {
        if (w.title == "stop-bench") target = w;
    }
    if (!target) return false;
    // Keeps main's pending work running while this thread waits; a plain sleep would leave it
    // lying until the next runPending.
    const auto pumpFor = [&](Clock::duration d) {
        const auto until = Clock::now() + d;
        while (Clock::now() < until) {
            main.runPending();
            std::this_thread::sleep_for(1ms);
        }
    };
    constexpr int kStops = 20;
    std::vector<double> latencies;
    int framesAfterStop = 0;
    for (int round = 0; round < kStops; ++round) {
        bool started = false;
        manager.startEngine(*target, true, [&](CaptureStartResult r) { started = r.has_value(); });
        const auto startLimit = Clock::now() + 10s;
        while (!manager.engines().contains(target->id) && Clock::now() < startLimit) pumpFor(5ms);
        if (!started) return false;
        // Streaming steadily before the stop.
        const std::size_t before = [&] { std::lock_guard lock(mutex); return frames; }();
        const auto streamLimit = Clock::now() + 10s;
        // frames runs on across the rounds, so progress is measured against before: if 240 had
        // come by then, the loop waits for 250, or for 10 s to pass.
        while ([&] { std::lock_guard lock(mutex); return frames; }() < before + 10 && Clock::now() < streamLimit)
            pumpFor(5ms);
        // The loop may also have ended on its time limit, so the count is read again to tell the
        // two apart.
        if ([&] { std::lock_guard lock(mutex); return frames; }() < before + 10) {
            std::fprintf(stderr, "bench_sharing: the window's engine sent no frames\n");
            return false;
        }
        // Taken before the call, so the time spent inside stopWindow is part of the figure.
        const auto stopAt = Clock::now();
        manager.stopWindow(target->id);
        pumpFor(400ms);  // far longer than any frame interval: the last frame has come
        std::lock_guard lock(mutex);
        // 0 when no frame came after the call at all.
        const double after = std::chrono::duration<double, std::milli>(lastFrame - stopAt).count();
        // A last frame 12 ms after the call gives 12 and is counted; one 5 ms before it gives -5,
        // is not counted and is stored as 0.
        if (after > 0) ++framesAfterStop;
        latencies.push_back(std::max(0.0, after));
        // The next round starts the window afresh.
        manager.suppressedWindows().clear();
    }
    const double p50 = percentileOf(latencies, 0.5), p99 = percentileOf(latencies, 0.99);
    std::printf("%-52s %12.3f ms   goal <= 100 ms  %s\n", "stopWindow to its last frame, p50", p50,
                p50 <= 100 ? "met" : "MISSED");
    std::printf("%-52s %12.3f ms   goal <= 100 ms  %s\n", "stopWindow to its last frame, p99", p99,
                p99 <= 100 ? "met" : "MISSED");
    // Helps to read the percentiles: p50 is 0 only when at least ten of the 20 stops had no later
    // frame.
    std::printf("%-52s %9d of %d\n", "  stops with a frame after the call", framesAfterStop, kStops);
    painter.finish(10s);
    // The error code takes a failed removal, so it does not turn a finished run into a failed one.
    std::error_code ignored;
    std::filesystem::remove_all(logDir, ignored);
    return true;
}

}  // namespace quorvi::app::bench
