// The app-wide services' costs, each beside its goal (a plain program: build/bench/app/bench_services):
// - log() from 4 threads at once: p50 and p99 of one call;
// - lines per second to disk (logged, then flushed);
// - SettingsStore::set, one call;
// - the badged icon of a proxy application;
// - a password read from the Secret Service, when one is on the session bus (reported only; run
//   `tests/app/support/session_env --keyring build/bench/app/bench_services` for one of its own).
// Files go to a temporary folder that is removed at the end.
#include "app/platform/linux/SecretServiceStore.hpp"
#include "app/services/IconCompositor.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/services/SettingsStore.hpp"

#include <QPainter>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Works on a copy, so the caller's order is kept. The index is cut down to a whole number: 200,000
// samples at 0.99 give 197,999.01, so element 197,999. `values` must hold at least one sample,
// since `size() - 1` wraps round on an empty vector.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-52s %12.2f %-8s goal %-14s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

// Each thread fills a vector of its own, so recording takes no lock that would add to the
// contention being measured. The vectors are merged only after the threads have joined.
void logLatency(const std::filesystem::path& dir) {
    QuorviLogger logger(dir / "latency.log");
    constexpr int kThreads = 4;
    constexpr int kLines = 50'000;
    std::vector<std::vector<double>> samples(kThreads);
    // Releases the four threads together once each has built its message and reserved its room, so
    // that setup does not thin out the contention at the start.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string message = "encoder frame " + std::to_string(t) + " sent 123456 bytes in 3 ms";
            samples[static_cast<std::size_t>(t)].reserve(kLines);
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i) {
                const auto before = Clock::now();
                logger.log(QuorviLogLevel::debug, "CAPTURE", message);
                // The elapsed time is worked out before `push_back` runs, so storing the sample is
                // not part of it.
                samples[static_cast<std::size_t>(t)].push_back(micros(Clock::now() - before));
            }
        });
    }
    for (auto& th : threads) th.join();
    logger.flush();
    std::vector<double> all;
    for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
    const double p50 = percentile(all, 0.5);
    const double p99 = percentile(all, 0.99);
    report("log(), 4 threads, p50", p50, "us", "<= 2 us", p50 <= 2);
    report("log(), 4 threads, p99", p99, "us", "<= 20 us", p99 <= 20);
}

// The flush is inside the timed span, so the rate counts the lines as written and not just queued.
// 400,000 lines in 2 s give 200,000 lines/s, which just meets the goal.
void diskThroughput(const std::filesystem::path& dir) {
    QuorviLogger logger(dir / "throughput.log");
    constexpr int kLines = 400'000;
    const std::string message(80, 'm');
    const auto begin = Clock::now();
    for (int i = 0; i < kLines; ++i) logger.info("APP", message);
    logger.flush();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double rate = kLines / seconds;
    report("lines to disk", rate, "lines/s", ">= 200000", rate >= 200'000);
}

void settingsSet(const std::filesystem::path& dir) {
    QuorviLogger logger(dir / "settings-bench.log");
    SettingsStore store(dir / "settings.json", logger);
    constexpr int kSets = 20'000;
    std::vector<double> samples;
    samples.reserve(kSets);
    for (int i = 0; i < kSets; ++i) {
        const auto before = Clock::now();
        // The values run 30, 60, 60, 30, 60, 60, so about two calls in three change the setting
        // and the third repeats it. The median covers both kinds.
        store.set("quorvi.host.targetFPS", static_cast<std::int64_t>(i % 3 == 0 ? 30 : 60));
        samples.push_back(micros(Clock::now() - before));
    }
    store.flush();
    const double p50 = percentile(samples, 0.5);
    report("SettingsStore::set, p50", p50, "us", "<= 5 us", p50 <= 5);
}

void badge() {
    QImage icon(512, 512, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(0, 0, 255));
    const IconCompositor compositor(icon, std::nullopt);
    QImage remote(256, 256, QImage::Format_ARGB32_Premultiplied);
    remote.fill(QColor(0, 200, 0));
    constexpr int kRounds = 30;
    std::vector<double> samples;
    for (int i = 0; i < kRounds; ++i) {
        const auto before = Clock::now();
        const QImage out = compositor.compositeWithQuorviBadge(remote);
        samples.push_back(micros(Clock::now() - before) / 1000);
        // A null image would mean that no composite was made, and its time would pass for a fast
        // one, so the run ends at once.
        if (out.isNull()) std::abort();
    }
    const double p50 = percentile(samples, 0.5);
    report("badge composite, p50", p50, "ms", "<= 20 ms", p50 <= 20);
}

void keyringRead() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        std::printf("%-52s no session bus\n", "keyring read");
        return;
    }
    platform::SecretServiceStore store;
    // Writes the entry that the timed reads ask for. A failed write also tells that no service can
    // be used, and the figure is then left out without failing the program.
    if (!store.store("bench-account", "bench-secret")) {
        std::printf("%-52s no usable Secret Service\n", "keyring read");
        return;
    }
    std::vector<double> samples;
    for (int i = 0; i < 50; ++i) {
        const auto before = Clock::now();
        (void)store.read("bench-account");
        samples.push_back(micros(Clock::now() - before) / 1000);
    }
    std::printf("%-52s %12.2f ms (p50, reported)\n", "keyring read", percentile(samples, 0.5));
}

}  // namespace

int main() {
    // `mkdtemp` needs the six trailing X characters and writes the real name over them in place,
    // so `dir` is taken from `pattern` only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvi-bench-services-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path dir = pattern;
    logLatency(dir);
    diskThroughput(dir);
    settingsSet(dir);
    badge();
    keyringRead();
    // The loggers and the settings store are locals of the functions above, so they are already
    // destroyed when their folder is removed.
    std::filesystem::remove_all(dir);
    return 0;
}
