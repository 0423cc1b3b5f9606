// The sharing manager's costs beside their goals (a plain program: build/bench/app/bench_sharing),
// over 50 windows of 5 applications (per application a primary, 7 other normal windows and 2
// popovers):
// - the topology build of the 50 classified windows: p50 and p99, goal 50 µs;
// - the change test of an unchanged list (the 50 records against the list sent last): p50 and
//   p99, goal 10 µs;
// - for reference, a whole publication of the unchanged windows (classification, titles, build,
//   change test, audio scope) on recording engines: p50 and p99, no goal.
#include "app/capture/FakeScreenCaptureEngine.hpp"
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "app/sharing/WindowTopologyBuilder.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

// Runs `fn` `rounds` times after a warm-up; each sample is the mean of `inner` calls, in µs.
Percentiles measure(int rounds, int inner, const std::function<void()>& fn) {
    for (int i = 0; i < inner * 10; ++i) fn();
    std::vector<double> samples;
    samples.reserve(rounds);
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        for (int i = 0; i < inner; ++i) fn();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / inner);
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

void report(const char* what, Percentiles p, double goalMicros) {
    if (goalMicros > 0) {
        std::printf("%-52s p50 %8.2f µs  p99 %8.2f µs  goal %5.0f µs  %s\n", what, p.p50, p.p99, goalMicros,
                    p.p50 <= goalMicros ? "met" : "MISSED");
    } else {
        std::printf("%-52s p50 %8.2f µs  p99 %8.2f µs\n", what, p.p50, p.p99);
    }
}

class SilentAudio final : public HostAudioScopeApi {
public:
    void updateScope(bool, std::set<std::string>) override {}
    void setNetworkTier(StreamNetworkTier) override {}
    void setOnEncodedAudio(std::function<void(EncodedAudioPacket)>) override {}
    void stop() override {}
};

// Window k of application a (k 0: its primary; 8 and 9: popovers near the primary).
sharing::ShareableWindow benchWindow(int a, int k) {
    platform::WindowInfo w;
    w.id = static_cast<std::uint32_t>(0x400000 + a * 0x1000 + k);
    w.pid = 2000 + a;
    const bool popover = k >= 8;
    w.layer = popover ? 3 : 0;
    w.bounds = popover ? platform::Rect{200.0 + a * 30 + k, 150.0 + k * 5, 180, 120}
                       : platform::Rect{100.0 + a * 30 + k * 12, 60.0 + k * 9, 900, 640};
    w.title = "Document " + std::to_string(k) + " of app " + std::to_string(a);
    w.appId = "org.bench.app" + std::to_string(a);
    w.managed = true;
    w.viewable = true;
    return {.info = w,
            .owner = sharing::OwningApplication{.bundleIdentifier = w.appId, .pid = *w.pid,
                                                .applicationName = "App " + std::to_string(a)}};
}

}  // namespace

int main() {
    std::vector<sharing::ShareableWindow> windows;
    std::map<std::string, std::uint32_t> primaries;
    std::unordered_map<std::uint32_t, platform::Point> insets;
    std::unordered_map<std::uint32_t, TopologySize> cropped;
    std::vector<TopologyWindow> classified;
    WindowRankTable ranks;
    for (int a = 0; a < 5; ++a) {
        for (int k = 0; k < 10; ++k) {
            const auto w = benchWindow(a, k);
            windows.push_back(w);
            if (k == 0) primaries[w.info.appId] = w.info.id;
            if (k >= 8) {
                insets[w.info.id] = {8, 6};
                cropped[w.info.id] = {164, 108};
            } else {
                ranks[w.info.id] = a * 10 + (9 - k);
            }
            classified.push_back({.id = w.info.id, .frame = w.info.bounds, .normal = k < 8, .appKey = w.info.appId,
                                  .title = w.info.title, .iconB64 = std::nullopt});
        }
    }

    TopologyContext context;
    context.primaryWindowByBundle = &primaries;
    context.contentInsets = &insets;
    context.croppedSizes = &cropped;
    context.lastInteractedWindowID = windows[3].info.id;
    const std::function<WindowRankTable()> rankTable = [&] { return ranks; };
    std::size_t sink = 0;
    report("topology build of 50 windows", measure(2000, 20, [&] {
               sink += buildWindowTopology(classified, context, rankTable).size();
           }), 50);

    const auto sent = buildWindowTopology(classified, context, rankTable);
    const auto again = buildWindowTopology(classified, context, rankTable);
    report("unchanged list of 50: change test", measure(2000, 200, [&] { sink += again != sent ? 1 : 0; }), 10);

    const auto logDir = std::filesystem::temp_directory_path() / ("bench-sharing-" + std::to_string(::getpid()));
    {
        QuorviLogger logger(logDir / "quorvi.log");
        ManualExecutor main;
        ManualTimers timers;
        FakeScreenCaptureEngineFactory engines;
        SilentAudio audio;
        platform::FakeWindowServer server;
        platform::FakeWindowControl control;
        std::vector<platform::WindowInfo> onScreen;
        for (const auto& w : windows) onScreen.push_back(w.info);
        server.setWindows(onScreen);
        sharing::AXWindowLookup accessibility(server, control);
        MultiWindowCaptureManager manager({.mainThread = main,
                                           .timers = timers,
                                           .engines = engines,
                                           .audio = audio,
                                           .windows = server,
                                           .accessibility = accessibility,
                                           .logger = logger,
                                           .hostName = "bench"});
        std::size_t sends = 0;
        manager.setOnTopologyChanged([&](const std::vector<WindowTopologyItem>&) { ++sends; });
        manager.primaryWindowByBundle() = primaries;
        for (int a = 0; a < 5; ++a) manager.sharedBundleIDs().insert("org.bench.app" + std::to_string(a));
        manager.publishTopology(windows, {}, false);
        report("unchanged publication of 50 (reference)",
               measure(500, 5, [&] { manager.publishTopology(windows, {}, false); }), 0);
        if (sends != 1) std::printf("unexpected: %zu sends of an unchanged list\n", sends);
    }
    std::filesystem::remove_all(logDir);
    return sink == 0 ? 1 : 0;
}
