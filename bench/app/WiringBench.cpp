// The store's wiring beside its goals (a plain program: build/bench/app/bench_wiring): the video
// forwarder, from the encoder's output to the core's send, against the bare call of the same
// function with the same frame. The core's send is a no-op here, so only the forwarding shows.
#include "app/support/ManualExecutor.hpp"
#include "bench/app/BenchStore.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

std::atomic<std::size_t> sentBytes{0};

int32_t countingSend(QuorviRuntime*, uint8_t, uint8_t, uint32_t, uint64_t, uint16_t, uint16_t, const uint8_t*,
                     size_t len) noexcept {
    sentBytes.fetch_add(len, std::memory_order_relaxed);
    return 0;
}

// p50 of one call in nanoseconds, over batches of calls (a single call is below the clock's grain).
template <typename Fn>
double p50Nanos(Fn&& fn) {
    constexpr int kBatches = 2000;
    constexpr int kPerBatch = 100;
    std::vector<double> perCall;
    perCall.reserve(kBatches);
    for (int b = 0; b < kBatches; ++b) {
        const auto start = Clock::now();
        for (int i = 0; i < kPerBatch; ++i) fn();
        perCall.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kPerBatch);
    }
    std::sort(perCall.begin(), perCall.end());
    return perCall[kBatches / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    CoreApi core = testing::StubCore::api();
    core.send_video_frame = &countingSend;
    ManualExecutor mainThread;
    {
        bench::BenchStore store("wiring", mainThread, core);
        FakeNeighbours& neighbours = store.neighbours;
        std::unique_ptr<AppState>& state = store.state;
        if (!state) return 1;
        // A 64 KiB frame, as an encoder hands it over.
        const std::vector<std::uint8_t> frame(64 * 1024, 0x42);
        QuorviRuntime* runtime = state->hostBridge().runtime();
        const auto& forwarder = neighbours.captureManager.onEncodedFrame;
        const double bare = p50Nanos([&] {
            core.send_video_frame(runtime, 1, 0, 7, 1000, 1920, 1080, frame.data(), frame.size());
        });
        const double forwarded = p50Nanos([&] { forwarder(1, 0, 7, 1000, 1920, 1080, frame); });
        const double over = (forwarded - bare) / 1000.0;
        std::printf("%-52s %12.3f us\n", "bare quorvi_send_video_frame p50", bare / 1000.0);
        std::printf("%-52s %12.3f us\n", "video forwarder p50", forwarded / 1000.0);
        std::printf("%-52s %12.3f %-8s goal %-14s %s\n", "video forwarder over the bare call", over, "us", "<= 2 us",
                    over <= 2.0 ? "met" : "MISSED");
    }
    return sentBytes.load() > 0 ? 0 : 1;
}
