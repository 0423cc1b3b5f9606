// The host's routing costs beside their goals (a plain program: build/bench/app/bench_routing).
// A "core" thread hands control events and status texts to the host bridge's entry points, as the
// core does, while the main thread runs its event loop:
// - core thread -> fake manager, for a type handled on the main thread and for an input event
//   (which reaches the injector on the core's thread);
// - status text -> statusLog (the store's change signal on the main thread).
#include "app/platform/linux/QtMainExecutor.hpp"
#include "bench/app/BenchStore.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5000;
constexpr auto kRoundDeadline = std::chrono::seconds(2);

void report(const char* what, double value, double goal) {
    std::printf("%-56s %10.2f us   goal <= %6.0f us   %s\n", what, value, goal, value <= goal ? "met" : "MISSED");
}

double percentile(std::vector<double> micros, int p) {
    std::sort(micros.begin(), micros.end());
    return micros[micros.size() * p / 100];
}

// Fires each event from this thread and waits (spinning) until the fake manager has recorded a
// call; the microseconds of each round. Empty when a round missed its deadline.
std::vector<double> controlRounds(FakeNeighbours& neighbours, QuorviRuntime* runtime, const std::string& json) {
    std::vector<double> micros;
    for (int i = 0; i < kRounds; ++i) {
        neighbours.log.clear();
        const auto start = Clock::now();
        testing::StubCore::instance().fireControl(runtime, json.c_str());
        while (neighbours.log.calls().empty()) {
            if (Clock::now() - start > kRoundDeadline) return {};
            std::this_thread::yield();
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return micros;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int status = 0;
    platform::QtMainExecutor mainThread(&application);
    {
        bench::BenchStore store("routing", mainThread);
        FakeNeighbours& neighbours = store.neighbours;
        std::unique_ptr<AppState>& state = store.state;
        if (!state || !state->startHost()) return 1;
        QuorviRuntime* runtime = state->hostBridge().runtime();

        // Status texts: the time from the core's call to the store's statusLog change.
        std::atomic<std::int64_t> statusSent{0};
        std::vector<double> statusMicros;
        QObject::connect(state.get(), &AppState::changed, &application, [&](AppState::Field field) {
            if (field != AppState::Field::statusLog || statusSent.load() == 0) return;
            const auto sent = Clock::time_point(Clock::duration(statusSent.exchange(0)));
            statusMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        });

        std::vector<double> mainTypeMicros;
        std::vector<double> inputMicros;
        bool missed = false;
        std::thread core([&] {
            mainTypeMicros = controlRounds(neighbours, runtime, R"({"type":"request_keyframe","window_id":3})");
            inputMicros = controlRounds(neighbours, runtime, R"({"type":"mouse","window_id":3,"x":1,"y":2})");
            for (int i = 0; i < kRounds && !missed; ++i) {
                const std::string text = "client connected: bench-" + std::to_string(i % 2) + " (LAN/IP)";
                statusSent = Clock::now().time_since_epoch().count();
                testing::StubCore::instance().fireStatus(runtime, text.c_str());
                const auto start = Clock::now();
                while (statusSent.load() != 0) {
                    if (Clock::now() - start > kRoundDeadline) missed = true;
                    if (missed) break;
                    std::this_thread::yield();
                }
                if (i % 256 == 0) neighbours.log.clear();
            }
            QMetaObject::invokeMethod(&application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        QCoreApplication::exec();
        core.join();
        if (missed || mainTypeMicros.empty() || inputMicros.empty() || statusMicros.empty()) {
            std::printf("a round waited more than 2 s: no figures\n");
            status = 1;
        } else {
            report("core thread -> fake manager, main-thread type, p50", percentile(mainTypeMicros, 50), 200);
            report("core thread -> fake manager, input event, p50", percentile(inputMicros, 50), 20);
            report("status text -> statusLog, p99", percentile(statusMicros, 99), 1000);
        }
    }
    return status;
}
