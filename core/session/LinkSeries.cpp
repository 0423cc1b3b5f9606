/*
 * Measures a link in stages and turns the readings into one report. run_link_series drives the
 * work: the stages fill a SeriesTally, the host's first probe answer fills a HostDiagSnapshot, and
 * assemble_report joins both with the transport details read in the summary. That first probe
 * decides the course, since without an answer the latency stage falls back to telemetry and the
 * bandwidth stage is left out. The order matters because the packet counters are read once between
 * latency and bandwidth and once at the end, so the difference between them includes the burst
 * traffic.
 */
#include "core/session/LinkSeries.hpp"

#include "core/async/GatherAll.hpp"
#include "core/diagnosis/DownloadBurst.hpp"
#include "core/diagnosis/SeriesSchedule.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::session {

namespace asio = boost::asio;
using namespace quorvi::diagnosis;

namespace {

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Keeps the fraction: 1250 µs becomes 1.25 ms, where a cast to whole milliseconds would give 1.
double rtt_ms(std::chrono::microseconds rtt) { return std::chrono::duration<double, std::milli>(rtt).count(); }

// One probe of a burst: the echo bytes that came back, 0 without an answer. Holds the link until
// it ends, even when the series is no longer waiting for it.
asio::awaitable<std::uint64_t> burst_probe(std::shared_ptr<DiagnosedLink> link, std::uint32_t echo_bytes) {
    auto answer = co_await link->send_single_diag_probe(echo_bytes, kBurstProbeTimeout);
    co_return answer ? answer->response.downlink_payload.size() : 0;
}

// Starts the burst's probes at once and waits for all of them; a probe that failed adds nothing.
asio::awaitable<BurstOutcome> run_burst(const std::shared_ptr<DiagnosedLink>& link, DownloadBurst burst) {
    const auto start = link->now();
    std::vector<asio::awaitable<std::uint64_t>> probes;
    probes.reserve(burst.count);
    // An awaitable does nothing until it is awaited, so this loop just builds the probes; they
    // begin inside gather_all. Each one holds its own copy of the link pointer.
    for (std::uint32_t i = 0; i < burst.count; ++i) probes.push_back(burst_probe(link, burst.echo_bytes));
    BurstOutcome outcome;
    for (const auto& received : co_await async::gather_all(std::move(probes))) {
        if (received) outcome.total_bytes += *received;
    }
    // Runs until the slowest probe has ended, so one that hits its timeout adds its full wait to
    // the elapsed time while adding no bytes.
    outcome.elapsed = link->now() - start;
    co_return outcome;
}

}  // namespace

std::string_view link_mode_word(transport::LinkMode mode) noexcept {
    switch (mode) {
        case transport::LinkMode::Lan: return "lan";
        case transport::LinkMode::WanRelay: return "wan_relay";
        case transport::LinkMode::WanDirect: break;
    }
    // WanDirect breaks out to this return, which also serves a value outside the enumeration.
    // Having no default label lets a compiler warn when a new mode is not handled.
    return "wan_direct";
}

void adopt_host_facts(HostDiagSnapshot& host, const protocol::DiagProbeResponse& answer) {
    // An empty text means the host did not say, so the value already in the snapshot stays; for
    // name and OS that is what the caller's inputs supplied.
    if (!answer.host_name.empty()) host.host_name = answer.host_name;
    if (!answer.host_os.empty()) host.host_os = answer.host_os;
    if (!answer.host_nat_type.empty()) host.nat_type = answer.host_nat_type;
    host.active_streams = answer.active_streams;
    // A rate of 0 counts as not given and takes the default of a fresh snapshot, not the value
    // `host` held before.
    host.target_fps = answer.target_fps != 0 ? answer.target_fps : HostDiagSnapshot{}.target_fps;
    host.dynamic_res_enabled = answer.dynamic_res_enabled;
    host.has_screen_permission = answer.has_screen_permission;
    host.has_input_permission = answer.has_input_permission;
    host.has_ipv6 = answer.host_has_ipv6;
}

LinkDiagReport assemble_report(const SeriesTally& tally, const transport::TransportDetails& after, const HostDiagSnapshot& host,
                               const LinkSeriesInputs& inputs) {
    const auto rtt = rtt_figures(tally.rtt_samples_ms);
    const float transport_loss = transport_loss_percent(tally.before, {after.packets_sent, after.packets_lost});
    // An unanswered first probe leaves 1 sent and 0 lost, which by the counts alone would read as
    // no loss; `probe_supported` tells that case apart.
    const float probe_loss = probe_loss_percent(tally.probe_supported, tally.probes_sent, tally.probes_lost);
    LinkDiagReport r;
    r.ok = true;
    r.is_live_session = inputs.is_live;
    r.host_name = host.host_name;
    r.host_os = host.host_os;
    // The mode comes from the final reading, so a link that went direct during the series is
    // reported as direct.
    r.link_mode = link_mode_word(after.telemetry.mode);
    r.transport_protocol = after.transport_label;
    r.remote_addr = after.telemetry.remote;
    r.is_ipv6 = after.ipv6;
    r.local_nat_type = "unknown";
    r.remote_nat_type = host.nat_type;
    // A connection running over IPv6 proves that the host has it, even if its answer said
    // otherwise or never came.
    r.remote_has_ipv6 = after.ipv6 || host.has_ipv6;
    r.remote_has_public_ipv4 =
        remote_has_public_ipv4(after.telemetry.mode == transport::LinkMode::WanDirect, after.ipv6, host.nat_type);
    r.same_lan_subnet_missed = inputs.same_lan_hint && after.telemetry.mode != transport::LinkMode::Lan;
    r.candidate_paths_count = after.candidate_paths;
    r.rtt_min_ms = rtt.min_ms;
    r.rtt_avg_ms = rtt.avg_ms;
    r.rtt_max_ms = rtt.max_ms;
    r.jitter_ms = rtt.jitter_ms;
    r.loss_percent = loss_figure(transport_loss, probe_loss);
    r.handshake_ms = inputs.handshake_ms;
    r.downlink_mbps = downlink_figure(tally.best_rate_mbps);
    r.probe_supported = tally.probe_supported;
    r.host_target_fps = host.target_fps;
    r.host_dynamic_res = host.dynamic_res_enabled;
    r.host_screen_perm_ok = host.has_screen_permission;
    r.host_input_perm_ok = host.has_input_permission;
    r.host_active_streams = host.active_streams;
    return r;
}

asio::awaitable<LinkDiagReport> run_link_series(std::shared_ptr<DiagnosedLink> link, LinkSeriesInputs inputs,
                                                HostDiagSnapshot default_host, ProgressEmitter progress,
                                                LocalEnvReader local_env) {
    const auto announce = [&progress](DiagStage stage) {
        if (progress) progress(stage_text(stage));
    };

    // Path: a fresh peer-to-peer connection may still be on its relay; give it a moment to go
    // direct before measuring.
    if (!inputs.is_live && !link->is_lan_connection() && link->link_telemetry().mode == transport::LinkMode::WanRelay) {
        announce(DiagStage::Path);
        // Pauses before each look, since the mode was read as relayed just now. The first reading
        // that is no longer relayed ends the wait; after the last check the series goes on over
        // the relay.
        for (int i = 0; i < kPathChecks; ++i) {
            co_await pause(kPathCheckInterval);
            if (link->link_telemetry().mode != transport::LinkMode::WanRelay) break;
        }
    }

    // Latency.
    announce(DiagStage::Latency);
    HostDiagSnapshot host = std::move(default_host);
    // The inputs replace the defaults even when empty. adopt_host_facts runs later and overrides
    // them with the non-empty texts of the host's own answer.
    host.host_name = inputs.host_name;
    host.host_os = inputs.host_os;
    SeriesTally tally;
    tally.rtt_samples_ms.reserve(kReservedSamples);
    if (auto first = co_await link->send_single_diag_probe(kLatencyEchoBytes, kFirstProbeTimeout)) {
        tally.probe_supported = true;
        tally.rtt_samples_ms.push_back(rtt_ms(first->rtt));
        adopt_host_facts(host, first->response);
        for (int i = 0; i < kFollowUpProbes; ++i) {
            co_await pause(kFollowUpPause);
            // The tally starts at 1 sent for the first probe, so this counts the follow-ups. If 2
            // of 9 go unanswered, the result is 10 sent, 2 lost and 8 samples.
            ++tally.probes_sent;
            if (auto answer = co_await link->send_single_diag_probe(kLatencyEchoBytes, kFollowUpProbeTimeout))
                tally.rtt_samples_ms.push_back(rtt_ms(answer->rtt));
            else
                ++tally.probes_lost;
        }
    } else {
        // A host that does not answer probes: the connection's own RTT estimate instead.
        for (int i = 0; i < kTelemetrySamples; ++i) {
            // A reading of 0 is no measurement and would pull the minimum down to 0. If no reading
            // counts, the samples stay empty and the summary tries once more.
            if (const auto rtt = link->link_telemetry().rtt_ms; rtt > 0) tally.rtt_samples_ms.push_back(rtt);
            co_await pause(kTelemetrySampleInterval);
        }
    }

    // Must stay between the latency and bandwidth stages: read after the bursts, it would leave
    // their packets out of the transport loss.
    const auto before = link->detailed_transport_metrics();
    tally.before = {before.packets_sent, before.packets_lost};

    // Bandwidth.
    if (tally.probe_supported) {
        announce(DiagStage::Bandwidth);
        const auto first = co_await run_burst(link, kFirstBurst);
        tally.best_rate_mbps = burst_rate_mbps(first);
        // The first burst's outcome decides whether a second one runs and how large it is.
        if (const auto next = second_burst(first, inputs.is_live)) {
            const double rate = burst_rate_mbps(co_await run_burst(link, *next));
            // A second burst can raise the figure but not lower it: after 40 Mbit/s, a rate of 35
            // leaves 40.
            if (rate > 0) tally.best_rate_mbps = std::max(tally.best_rate_mbps, rate);
        }
    }

    // Summary.
    announce(DiagStage::Summary);
    const auto after = link->detailed_transport_metrics();
    if (tally.rtt_samples_ms.empty() && after.telemetry.rtt_ms > 0) tally.rtt_samples_ms.push_back(after.telemetry.rtt_ms);
    auto report = assemble_report(tally, after, host, inputs);
    // Runs on the finished report, so what it writes is not overwritten by assemble_report.
    if (local_env) local_env(report);
    co_return report;
}

}  // namespace quorvi::session
