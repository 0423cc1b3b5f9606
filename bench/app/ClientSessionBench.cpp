// A client session's costs beside their goals (Google Benchmark: build/bench/app/bench_session).
// Each case's median over its repetitions stands for its p50.
//
//   routed frame → channel   p50 ≤ 1 µs   (one video frame of a bound window, from the session's
//                                          video path through the proxies' route table to the
//                                          proxy's channel)
//   50-window topology       ≤ 5 ms       (a topology the session already knows; the first one,
//                                          with its 50 icons decoded and badged: ≤ 40 ms)
//   event → main             p99 ≤ 1 ms   (a control event from the core's thread to its effect
//                                          on the main thread: a cursor shape at the proxy)
#include "app/client/session/RemotePeerSession.hpp"
#include "app/proxy/ProxyRouteTable.hpp"
#include "app/services/IconCompositor.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"
#include "tests/app/fixtures/stub_core/StubCore.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvi::app;

// Takes each frame as a channel's queue would (one reference kept, the last one let go).
class SinkChannel final : public ChildChannel {
public:
    void sendControl(const ParentToProxyControl&) override { ++controls; }
    void sendVideo(const SharedVideoPacket& packet) override { last = packet; }
    void close() override {}
    SharedVideoPacket last;
    std::uint64_t controls = 0;
};

// Four sessions of 50 bound windows each, every window's proxy connected.
struct RoutedTable {
    RoutedTable() {
        for (int s = 0; s < 4; ++s) {
            const std::string session = "device-" + std::to_string(s);
            for (std::uint32_t window = 1; window <= 50; ++window) {
                const std::string appKey = session + "::win-" + std::to_string(window);
                table.attachChannel(appKey, std::make_shared<SinkChannel>(), 1, 100 + window);
                table.bindWindowRoute(session, window, appKey);
            }
        }
    }
    ProxyRouteTable table;
};

SharedVideoPacket makeFrame(std::uint32_t windowID) {
    auto packet = std::make_shared<EncodedVideoPacket>();
    packet->windowID = windowID;
    packet->data.assign(20000, 0x42);
    return packet;
}

void BM_RoutedFrameToChannel(benchmark::State& state) {
    RoutedTable routed;
    const std::string session = "device-2";
    const SharedVideoPacket frame = makeFrame(17);
    for (auto _ : state) {
        benchmark::DoNotOptimize(routed.table.routeVideoPacket(session, frame));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["goal_ns"] = 1000;
}
BENCHMARK(BM_RoutedFrameToChannel)->Repetitions(9)->ReportAggregatesOnly(true);

// The same while main binds and unbinds other windows of the session all along.
void BM_RoutedFrameToChannelWhileMainBinds(benchmark::State& state) {
    RoutedTable routed;
    const std::string session = "device-2";
    std::atomic<bool> running{true};
    std::thread main([&] {
        for (std::uint32_t n = 0; running.load(std::memory_order_relaxed); ++n) {
            const std::uint32_t window = 30 + n % 20;
            routed.table.unbindWindowRoute(session, window);
            routed.table.bindWindowRoute(session, window, session + "::win-" + std::to_string(window));
            std::this_thread::yield();
        }
    });
    const SharedVideoPacket frame = makeFrame(17);
    for (auto _ : state) {
        benchmark::DoNotOptimize(routed.table.routeVideoPacket(session, frame));
    }
    running = false;
    main.join();
    state.SetItemsProcessed(state.iterations());
    state.counters["goal_ns"] = 1000;
}
BENCHMARK(BM_RoutedFrameToChannelWhileMainBinds)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

// A connected session over the stand-in core, with its proxies' table and a main thread the case
// runs by hand.
struct BenchSession {
    BenchSession() {
        testing::StubCore::instance().reset();
        session = RemotePeerSession::create(
            RemotePeerSessionInit{.id = "S", .alias = "Bench", .target = "127.0.0.1"},
            RemotePeerSessionServices{.core = testing::StubCore::api(),
                                      .dockProxyManager = manager,
                                      .mainThread = mainThread,
                                      .timers = timers,
                                      .clock = timers,
                                      .logger = logger,
                                      .icons = icons,
                                      .inboxDir = std::filesystem::temp_directory_path(),
                                      .hostName = "bench",
                                      .audioPlayer = nullptr,
                                      .desktopImage = std::nullopt});
        session->connect("", false);
        testing::StubCore::instance().fireStatus(session->bridge()->runtime(), "connected to host: Box");
        mainThread.runPending();
    }
    ~BenchSession() {
        session.reset();
        testing::StubCore::instance().reset();
    }

    CallLog log;
    FakeDockProxyManager manager{log};
    ManualExecutor mainThread;
    ManualTimers timers;
    QuorviLogger logger{std::filesystem::temp_directory_path() / "quorvi-bench-session" / "quorvi.log"};
    IconCompositor icons{std::nullopt, std::nullopt, QImage(64, 64, QImage::Format_ARGB32)};
    std::shared_ptr<RemotePeerSession> session;
};

std::string iconText(std::uint32_t colour = 0x3366cc) {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(0xff000000 | colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// Fifty windows from `first` on; with `ownIcons` each has an icon no earlier window had.
std::vector<WindowTopologyItem> fiftyWindows(std::uint32_t first, bool ownIcons = false) {
    static const std::string icon = iconText();
    std::vector<WindowTopologyItem> windows;
    for (std::uint32_t i = 0; i < 50; ++i)
        windows.push_back(WindowTopologyItem{.window_id = first + i, .kind = i % 5 == 0 ? 0 : 1, .width = 800,
                                             .height = 600, .title = "Window " + std::to_string(i),
                                             .icon_png_b64 = ownIcons ? iconText(first + i) : icon});
    return windows;
}

void BM_TopologyOf50KnownWindows(benchmark::State& state) {
    BenchSession bench;
    const auto windows = fiftyWindows(1);
    bench.session->reconcileRemoteWindows(windows);
    for (auto _ : state) bench.session->reconcileRemoteWindows(windows);
    state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_TopologyOf50KnownWindows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FirstTopologyOf50Windows(benchmark::State& state) {
    BenchSession bench;
    std::uint32_t first = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const auto windows = fiftyWindows(first, true);
        first += 50;
        state.ResumeTiming();
        bench.session->reconcileRemoteWindows(windows);
        state.PauseTiming();
        bench.session->reconcileRemoteWindows({});
        state.ResumeTiming();
    }
    state.counters["goal_ms"] = 40;
}
BENCHMARK(BM_FirstTopologyOf50Windows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Records when the last control message reached the proxy.
class StampChannel final : public ChildChannel {
public:
    void sendControl(const ParentToProxyControl&) override {
        at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
    }
    void sendVideo(const SharedVideoPacket&) override {}
    void close() override {}
    std::atomic<std::int64_t> at{0};
};

void BM_EventToMain(benchmark::State& state) {
    BenchSession bench;
    bench.session->reconcileRemoteWindows({WindowTopologyItem{.window_id = 7, .kind = 0, .width = 800, .height = 600}});
    auto channel = std::make_shared<StampChannel>();
    bench.manager.ipcServer().attachChannel("S::win-7", channel, 1, 4242);
    QuorviRuntime* runtime = bench.session->bridge()->runtime();
    std::vector<double> micros;
    // The core's thread fires one event each time the case asks.
    std::atomic<std::uint64_t> asked{0};
    std::atomic<bool> running{true};
    std::thread core([&] {
        std::uint64_t fired = 0;
        while (running.load(std::memory_order_acquire)) {
            if (asked.load(std::memory_order_acquire) == fired) continue;
            ++fired;
            testing::StubCore::instance().fireControl(runtime, R"({"type":"cursor","kind":"arrow"})");
        }
    });
    for (auto _ : state) {
        channel->at.store(0);
        const auto start = std::chrono::steady_clock::now();
        asked.fetch_add(1, std::memory_order_release);
        while (channel->at.load(std::memory_order_acquire) == 0) bench.mainThread.runPending();
        const std::chrono::steady_clock::time_point done{std::chrono::steady_clock::duration(channel->at.load())};
        micros.push_back(std::chrono::duration<double, std::micro>(done - start).count());
    }
    running = false;
    core.join();
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    state.counters["goal_p99_us"] = 1000;
}
BENCHMARK(BM_EventToMain)->Iterations(2000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
