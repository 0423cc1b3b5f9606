// The central store's costs beside their goals (a plain program: build/bench/app/bench_store):
// one setter with its observers (a setting: persisted, passed to the capture stand-in and to the
// stand-in core), p50 and p99 of one call.
#include "app/support/ManualExecutor.hpp"
#include "bench/app/BenchStore.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-52s %12.2f %-8s goal %-14s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

template <typename Fn>
void latency(const char* what, Fn&& fn) {
    constexpr int kCalls = 20000;
    std::vector<double> micros;
    micros.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        const auto start = Clock::now();
        fn(i);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    const double p50 = micros[kCalls / 2];
    const double p99 = micros[kCalls * 99 / 100];
    char line[128];
    std::snprintf(line, sizeof line, "%s p50", what);
    report(line, p50, "us", "<= 10 us", p50 <= 10);
    std::snprintf(line, sizeof line, "%s p99", what);
    report(line, p99, "us", "(shown)", true);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ManualExecutor mainThread;
    bench::BenchStore store("store", mainThread);
    AppState* state = store.state.get();
    if (!state) return 1;
    latency("setTargetFPS (persist, capture, core push)", [&](int i) {
        state->setTargetFPS(i % 2 ? 30 : 60);
        if (i % 256 == 0) store.neighbours.log.clear();
    });
    latency("setShowingAntiFraudSheet (no observer)", [&](int i) { state->setShowingAntiFraudSheet(i % 2); });
    return 0;
}
