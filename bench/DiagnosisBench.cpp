// Duration of a link diagnosis over a clean loopback link, from start to report: the measurement
// series on a session opened for it, against a host session that answers probes, with the time
// of each stage. Of each run, 450 ms are the nine fixed 50 ms pauses between latency probes; the
// rest is what waiting for answers costs.
//
//   build/bench/bench_diagnosis [--runs N]

#include "core/session/PeerSession.hpp"
#include "core/transport/ControlFrameReader.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

using namespace quorvi;
using namespace quorvi::transport::testing;

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

    nettest::TestRuntime rt;
    const auto host_identity = make_identity();
    auto pair = connect_pair(rt, host_identity);

    // The control stream as a handshake leaves it: opened by the client, its first frame read.
    auto bidi = expect_ok(rt.run(pair.client.connection().open_bidi()), "open_bidi");
    auto client_send = transport::BackendSendStream::lan(std::move(bidi.send));
    const auto hello = expect_ok(protocol::encode_control(protocol::ControlEnvelope{1, protocol::Hello{}}), "hello");
    if (auto written = rt.run(client_send.write_all(hello.span())); !written) return 1;
    auto accepted = expect_ok(rt.run(pair.host.connection().accept_bidi()), "accept_bidi");
    auto host_recv = transport::BackendRecvStream::lan(std::move(accepted.recv));
    expect_ok(rt.run(transport::read_control_frame(host_recv)), "read hello");

    auto client = session::spawn_session_loops(rt.executor(), pair.client, std::move(client_send),
                                               transport::BackendRecvStream::lan(std::move(bidi.recv)), false, "linux",
                                               "client");
    auto host = session::spawn_session_loops(rt.executor(), pair.host,
                                             transport::BackendSendStream::lan(std::move(accepted.send)),
                                             std::move(host_recv), false, "linux", "host");

    using Clock = std::chrono::steady_clock;
    const auto ms_between = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    std::vector<double> took_ms;
    for (int run = 0; run < runs; ++run) {
        // When each stage began, in the order announced.
        std::vector<std::pair<std::string, Clock::time_point>> stages;
        auto progress = [&stages](std::string_view stage) { stages.emplace_back(std::string(stage), Clock::now()); };
        const auto start = Clock::now();
        const auto report =
            rt.run(session::PeerSession::run_link_diagnostics(client.session, "", "", 0, false, false, progress));
        const auto end = Clock::now();
        took_ms.push_back(ms_between(start, end));
        std::string split;
        for (std::size_t i = 0; i < stages.size(); ++i) {
            const auto until = i + 1 < stages.size() ? stages[i + 1].second : end;
            split += fmt::format(" {} {:.0f} ms", stages[i].first.substr(stages[i].first.find(':') + 1),
                                 ms_between(stages[i].second, until));
        }
        fmt::print("run {}: {:.0f} ms ({}), rtt avg {} ms, downlink {:.1f} Mbit/s, loss {:.1f} %\n", run + 1,
                   took_ms.back(), split.substr(1), report.rtt_avg_ms, report.downlink_mbps, report.loss_percent);
    }
    std::sort(took_ms.begin(), took_ms.end());
    fmt::print("diagnosis duration: min {:.0f} ms, median {:.0f} ms, max {:.0f} ms over {} runs\n", took_ms.front(),
               took_ms[took_ms.size() / 2], took_ms.back(), took_ms.size());
    client.session->close();
    host.session->close();
    return 0;
}
