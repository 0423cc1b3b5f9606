// The link evaluator's costs, each beside its goal (a plain program:
// build/bench/app/bench_link_evaluator; --quick for a short run), in English and German:
// - evaluate of a relayed report with live telemetry: p99 of one call (the device rail runs one per
//   device and redraw);
// - the copyable report of that evaluation: p99;
// - the proxy direct rules of 20 relay URLs: p99.
#include "app/l10n/L10nLockStore.hpp"
#include "app/settingsviews/diagnosis/LinkDiagnosisEvaluator.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

constexpr double kNow = 800'000'000.0;

void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-52s %12.2f %-8s goal %-14s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

LinkDiagReportModel relayedReport() {
    LinkDiagReportModel r;
    r.ok = true;
    r.host_os = "macos";
    r.link_mode = "wan_relay";
    r.transport_protocol = "relay-quic";
    r.remote_addr = "198.51.100.20:443";
    r.local_nat_type = "symmetric";
    r.remote_nat_type = "cone";
    r.local_proxy_detected = true;
    r.local_proxy_detail = "HTTP 127.0.0.1:7890";
    r.rtt_min_ms = 80;
    r.rtt_avg_ms = 130;
    r.rtt_max_ms = 160;
    r.jitter_ms = 12;
    r.loss_percent = 0.4f;
    r.downlink_mbps = 6.5f;
    r.probe_supported = true;
    return r;
}

VideoStreamTelemetry telemetry() {
    VideoStreamTelemetry t;
    t.codecName = "HEVC";
    t.fps = 58;
    t.hostFPS = 60;
    t.maxGapMs = 220;
    t.bitrateMbps = 5.25;
    t.encodedWidth = 1920;
    t.encodedHeight = 1200;
    t.logicalWidth = 1440;
    t.logicalHeight = 900;
    t.scaleRatio = 1.33;
    t.avgDecodeMs = 6.5;
    t.updatedAt = kNow - 0.3;
    return t;
}

struct Percentiles {
    double p50;
    double p99;
};

// p50 and p99 of one call of `fn`, in microseconds, over `calls` calls.
Percentiles percentiles(int calls, const std::function<std::size_t()>& fn) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(calls));
    std::size_t total = 0;
    for (int i = 0; i < calls; ++i) {
        const auto before = Clock::now();
        total += fn();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    if (total == 0) std::puts("(nothing built)");
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

void report(const std::string& what, const Percentiles& value, double goal) {
    char goalText[32];
    std::snprintf(goalText, sizeof goalText, "<= %.0f us", goal);
    report(what.c_str(), value.p99, "us p99", goalText, value.p99 <= goal);
    report("  p50", value.p50, "us", "-", true);
}

void run(ResolvedLanguage language, const char* name, int calls) {
    L10nLockStore::shared().setSelection(static_cast<AppLanguage>(static_cast<int>(language) + 1));
    const LinkDiagReportModel r = relayedReport();
    const std::optional<VideoStreamTelemetry> t = telemetry();
    ManagedRemoteDevice device;
    device.alias = "Studio";
    device.target = "601550599";
    std::string relays;
    for (int i = 0; i < 20; ++i) relays += "https://relay" + std::to_string(i) + ".example.net:443, ";
    const DirectRouteSettings settings{"https://coord.example.net", relays, true};
    LinkDiagnosisEvaluator::evaluate(r, t, kNow);  // the text tables are built at first use

    report(std::string("evaluate, ") + name,
           percentiles(calls, [&] { return LinkDiagnosisEvaluator::evaluate(r, t, kNow).items.size(); }), 10.0);
    const EvaluatedLinkDiagnosis e = LinkDiagnosisEvaluator::evaluate(r, t, kNow);
    report(std::string("copyable report, ") + name,
           percentiles(calls, [&] { return LinkDiagnosisEvaluator::buildCopyableReport(device, r, t, e).size(); }), 25.0);
    report(std::string("direct rules of 20 relay URLs, ") + name,
           percentiles(calls, [&] { return LinkDiagnosisEvaluator::buildProxyDirectRulesSnippet(settings).size(); }),
           40.0);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int calls = quick ? 5'000 : 100'000;
    run(ResolvedLanguage::en, "English", calls);
    run(ResolvedLanguage::de, "German", calls);
    return 0;
}
