// A client session's costs beside their goals (Google Benchmark: build/bench/app/bench_session).
// Each case's median over its repetitions stands for its p50.
//
//   routed frame → channel   p50 ≤ 1 µs   (one video frame of a bound window, from the session's
//                                          video path through the proxies' route table to the
//                                          proxy's channel)
#include "app/proxy/ProxyRouteTable.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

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

}  // namespace

BENCHMARK_MAIN();
