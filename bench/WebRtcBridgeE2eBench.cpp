// The browser path end to end (a plain program, needs root and chromium:
// build/bench/bench_webrtc_e2e [rounds]): `quorvi-cli host --port 0`, headless Chromium on the
// web peer page and the web peer's QUIC side, in a loopback-only namespace, no STUN servers.
// Each round the page makes a new offer; the figures, seen by the web peer (so each includes
// one loopback QUIC hop): offer written to answer read, and answer read to UpgradeReady read;
// median and largest over the rounds.

#include "tests/e2e/webrtc/WebPeerHarness.hpp"
#include "tests/e2e/webrtc/WebPeerPage.hpp"
#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/CliHostPort.hpp"
#include "tests/unit/webrtc/support/ChromiumEnvironment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using namespace quorvi;
using namespace quorvi::webrtc::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using protocol::WebRtcSignal;
using protocol::WebRtcSignalKind;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    fmt::print("{}: median {:.2f} ms, max {:.2f} ms over {} rounds\n", what, values[values.size() / 2], values.back(),
               values.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (!webrtc::test::chromium_available() || !webrtc::test::enter_loopback_only_namespace()) {
        fmt::print(stderr, "needs chromium and root (a loopback-only network namespace)\n");
        return 1;
    }
    ::setenv("QUORVI_STUN_SERVERS", "", 1);
    const auto dir = std::filesystem::temp_directory_path() / ("quorvi-bench-e2e-" + std::to_string(::getpid()));
    nettest::ChildProcess host("", {QUORVI_CLI, "host", "--port", "0", "--pin", "482913", "--config-dir", dir.string()});
    const auto port = nettest::cli_host_port(host);
    if (!port) {
        fmt::print(stderr, "the host did not start:\n{}\n", host.output());
        return 1;
    }
    WebPeerHarness harness({boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::stoi(*port))},
                           "482913");
    WebPeerPage page(harness);
    std::vector<double> to_answer, to_ready;
    for (int round = 1; round <= rounds; ++round) {
        if (round > 1) page.reoffer();
        if (!harness.wait_until(
                [&] { return harness.signal_count(WebRtcSignalKind::UpgradeReady) >= static_cast<std::size_t>(round); },
                20s)) {
            fmt::print(stderr, "round {}: no UpgradeReady\n{}\n", round, page.describe());
            return 1;
        }
        const auto signals = harness.signals();
        const auto arrivals = harness.signal_arrivals();
        std::vector<Clock::time_point> answers, readies;
        for (std::size_t i = 0; i < signals.size(); ++i)
            (std::get<WebRtcSignal>(signals[i].payload).kind == WebRtcSignalKind::Answer ? answers : readies)
                .push_back(arrivals[i]);
        const auto offered = page.offer_times();
        const auto n = static_cast<std::size_t>(round) - 1;
        to_answer.push_back(ms(answers.at(n) - offered.at(n)));
        to_ready.push_back(ms(readies.at(n) - answers.at(n)));
    }
    report("offer to answer", to_answer);
    report("answer to UpgradeReady", to_ready);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
