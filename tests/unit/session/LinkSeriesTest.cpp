// The measurement series' control flow against an in-memory peer: a link whose probe answers,
// round trips, telemetry and counters come from a script, so every stage's branch can be driven.

#include "core/session/LinkSeries.hpp"

#include "tests/net/support/TestRuntime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quorvi::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using diagnosis::LinkDiagReport;

// Larger than the biggest echo the tests expect, 393216 bytes, so no burst answer is cut short and
// the rates follow from the requested sizes.
constexpr std::size_t kEchoCap = 512 * 1024;

// One entry per probe in sending order, added before the script decides about loss, so unanswered
// probes are listed too.
struct ProbeRecord {
    std::uint32_t echo_bytes;
    std::chrono::milliseconds timeout;
};

// A peer held in memory. Latency probes (64 echo bytes) are answered at once with the next
// scripted round trip unless their index is listed as lost; burst probes are answered with the
// echo asked for (capped as a host caps it) `burst_delay` after they were sent, on the link's own
// clock: the series times each burst at exactly `burst_delay`, however loaded the machine running
// the test is.
class ScriptedLink : public DiagnosedLink {
public:
    bool answers_probes = true;
    // Indexed by latency probe, with the last value repeating past the end. A lost probe uses up
    // its value as well. At least one value is needed, since at() throws on an empty list.
    std::vector<double> rtts_ms{10, 14, 11, 12, 12, 12, 12, 12, 12, 12};
    std::set<std::size_t> lost_latency_probes;  // indices among the latency probes
    std::chrono::milliseconds burst_delay = 20ms;
    protocol::DiagProbeResponse facts;          // the host facts of every answer
    bool lan = true;
    std::vector<transport::LinkTelemetry> telemetry_script;  // successive link_telemetry readings; the last repeats
    // With two entries the counters move between the first and the second reading; with one they
    // stand still, as the same entry is returned again.
    std::vector<transport::TransportDetails> details_script; // successive detailed_transport_metrics readings

    // The body has no co_await, so a probe runs to its answer in one go. How long it took is told
    // by outcome.rtt or the scripted clock, not by real time.
    asio::awaitable<std::optional<DiagProbeOutcome>> send_single_diag_probe(std::uint32_t echo_bytes,
                                                                           std::chrono::milliseconds timeout) override {
        std::size_t latency_index = 0;
        {
            std::lock_guard lock(mutex_);
            probes_.push_back({echo_bytes, timeout});
            latency_index = latency_probes_;
            // Burst probes leave the index alone, so the script counts latency probes by
            // themselves. The index is taken before the increment: the first probe has index 0.
            if (echo_bytes == 64) ++latency_probes_;
        }
        if (!answers_probes) co_return std::nullopt;
        // The facts are copied here, before the host name is changed below, so the first answer
        // still carries the fixture's name.
        DiagProbeOutcome outcome{facts, {}};
        if (echo_bytes == 64) {
            if (lost_latency_probes.contains(latency_index)) co_return std::nullopt;
            const double ms = rtts_ms.at(std::min(latency_index, rtts_ms.size() - 1));
            outcome.rtt = std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000));
            // Makes a series that takes its facts from a later answer fail, as the report would
            // then carry this text as the host name.
            facts.host_name = "later answers are not read";
            co_return outcome;
        }
        {
            std::lock_guard lock(mutex_);
            // Probes of one burst are sent before the clock is read again, so they share one due
            // time instead of adding up: four probes sent at 20 ms are all due at 40 ms. The max
            // keeps the due time from moving back.
            answered_until_ = std::max(answered_until_, clock_ + std::chrono::nanoseconds(burst_delay));
        }
        outcome.response.downlink_payload.resize(std::min<std::size_t>(echo_bytes, kEchoCap));
        co_return outcome;
    }

    // The series reads the clock when a burst starts and once all its answers are in.
    std::chrono::steady_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        // Reading is what moves the clock. The first read gives 0, two burst probes set the due
        // time to 20 ms, and the next read gives 20 ms; a read with nothing new pending gives the
        // same time again.
        clock_ = std::max(clock_, answered_until_);
        return std::chrono::steady_clock::time_point(clock_);
    }

    transport::LinkTelemetry link_telemetry() const override {
        std::lock_guard lock(mutex_);
        ++telemetry_reads_;
        // Without a script the telemetry comes from the last details entry, not from the one last
        // read, and the read is counted all the same.
        if (telemetry_script.empty()) return details_script.empty() ? transport::LinkTelemetry{} : details_script.back().telemetry;
        return telemetry_script[std::min(telemetry_reads_ - 1, telemetry_script.size() - 1)];
    }

    transport::TransportDetails detailed_transport_metrics() const override {
        std::lock_guard lock(mutex_);
        if (details_script.empty()) return {};
        return details_script[std::min(details_reads_++, details_script.size() - 1)];
    }

    bool is_lan_connection() const override { return lan; }

    std::vector<ProbeRecord> probes() const {
        std::lock_guard lock(mutex_);
        return probes_;
    }
    std::size_t telemetry_reads() const {
        std::lock_guard lock(mutex_);
        return telemetry_reads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ProbeRecord> probes_;
    std::size_t latency_probes_ = 0;
    mutable std::size_t telemetry_reads_ = 0;
    mutable std::size_t details_reads_ = 0;
    // The link's clock moves only when read, to the last answer of the probes sent so far.
    mutable std::chrono::nanoseconds clock_{0};
    std::chrono::nanoseconds answered_until_{0};
};

// sent and lost are running totals; a test scripts two of these to set what changed during its
// run.
transport::TransportDetails lan_details(std::uint64_t sent, std::uint64_t lost) {
    transport::TransportDetails d;
    d.telemetry = transport::LinkTelemetry{"192.168.1.20:39481", 3, true, transport::LinkMode::Lan};
    d.transport_label = "QUIC LAN (IPv4 UDP)";
    d.candidate_paths = 1;
    d.packets_sent = sent;
    d.packets_lost = lost;
    return d;
}

HostDiagSnapshot default_facts() {
    HostDiagSnapshot h;
    h.has_ipv6 = true;  // as on a machine with IPv6
    return h;
}

// A test adjusts the scripted link first and then calls run(), which plays one series through and
// returns its report. stages is not cleared between calls.
class LinkSeriesTest : public ::testing::Test {
protected:
    // The facts differ from what a report shows without an answer, such as frame rate 60 against
    // 45 and flags false against true, so a matching report proves that the answer was adopted.
    LinkSeriesTest() {
        link->facts.host_name = "studio";
        link->facts.host_os = "linux";
        link->facts.host_nat_type = "cone";
        link->facts.active_streams = 2;
        link->facts.target_fps = 60;
        link->facts.dynamic_res_enabled = false;
        link->facts.has_screen_permission = true;
        link->facts.has_input_permission = false;
        link->facts.host_has_ipv6 = false;
        // Between the two readings 300 packets are sent and none is lost, so any loss in a test
        // comes from its own changes.
        link->details_script = {lan_details(100, 0), lan_details(400, 0)};
    }

    // The inputs are host name, host system, handshake milliseconds, whether the session is live,
    // and whether the caller saw both ends on the same subnet.
    LinkDiagReport run(LinkSeriesInputs inputs = {"given name", "given os", 321, false, false}) {
        auto progress = [this](std::string_view stage) { stages.emplace_back(stage); };
        auto local_env = [](LinkDiagReport& r) {
            r.local_tun_detected = true;
            r.local_tun_interface = "tun0 (10.8.0.2)";
        };
        return rt.run(run_link_series(link, std::move(inputs), default_facts(), progress, local_env));
    }

    std::vector<std::uint32_t> echo_sizes() const {
        std::vector<std::uint32_t> sizes;
        for (const auto& p : link->probes()) sizes.push_back(p.echo_bytes);
        return sizes;
    }

    nettest::TestRuntime rt;
    std::shared_ptr<ScriptedLink> link = std::make_shared<ScriptedLink>();
    std::vector<std::string> stages;
};

// The second burst carries 1,572,864 bytes in 20 ms, 629.1 Mbit/s, and so beats the 104.9 of the
// first. A LAN link has no path stage.
TEST_F(LinkSeriesTest, AnsweringHostOnAFreshLanSession) {
    const auto r = run();
    EXPECT_EQ(stages, (std::vector<std::string>{"stage:latency", "stage:bandwidth", "stage:summary"}));
    // Ten latency probes, then 2 × 128 KiB; a first burst of 256 KiB in 20 ms on a session of its
    // own earns the 4 × 384 KiB burst.
    EXPECT_EQ(echo_sizes(), (std::vector<std::uint32_t>{64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 131072, 131072,
                                                        393216, 393216, 393216, 393216}));
    const auto probes = link->probes();
    EXPECT_EQ(probes[0].timeout, 950ms);
    EXPECT_EQ(probes[1].timeout, 900ms);
    EXPECT_EQ(probes[10].timeout, 2400ms);

    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.probe_supported);
    EXPECT_FALSE(r.is_live_session);
    EXPECT_EQ(r.handshake_ms, 321u);
    // Samples 10, 14, 11 and seven of 12.
    EXPECT_EQ(r.rtt_min_ms, 10u);
    // The sum is 119 over ten samples, 11.9, which rounds up to 12.
    EXPECT_EQ(r.rtt_avg_ms, 12u);
    EXPECT_EQ(r.rtt_max_ms, 14u);
    // The differences of neighbouring samples are 10 to 14, 14 to 11 and 11 to 12, the rest 0.
    // Their mean of 0.89 rounds to 1.
    EXPECT_EQ(r.jitter_ms, 1u);  // (4 + 3 + 1) / 9
    EXPECT_EQ(r.loss_percent, 0.0f);
    // The best burst: 1.5 MiB in 20 ms.
    EXPECT_EQ(r.downlink_mbps, 629.1f);
    // Host facts from the first answer only; the caller's texts are replaced by the answer's.
    EXPECT_EQ(r.host_name, "studio");
    EXPECT_EQ(r.host_os, "linux");
    EXPECT_EQ(r.remote_nat_type, "cone");
    EXPECT_EQ(r.host_active_streams, 2u);
    EXPECT_EQ(r.host_target_fps, 60u);
    EXPECT_FALSE(r.host_dynamic_res);
    EXPECT_TRUE(r.host_screen_perm_ok);
    EXPECT_FALSE(r.host_input_perm_ok);
    // The link from the summary's transport details.
    EXPECT_EQ(r.link_mode, "lan");
    EXPECT_EQ(r.transport_protocol, "QUIC LAN (IPv4 UDP)");
    EXPECT_EQ(r.remote_addr, "192.168.1.20:39481");
    EXPECT_EQ(r.candidate_paths_count, 1u);
    EXPECT_FALSE(r.is_ipv6);
    EXPECT_FALSE(r.remote_has_ipv6) << "the answer's IPv6 flag replaces the default";
    EXPECT_TRUE(r.remote_has_public_ipv4) << "a cone NAT";
    EXPECT_FALSE(r.same_lan_subnet_missed);
    EXPECT_EQ(r.local_nat_type, "unknown");
    EXPECT_TRUE(r.local_tun_detected);
    EXPECT_EQ(r.local_tun_interface, "tun0 (10.8.0.2)");
}

TEST_F(LinkSeriesTest, LiveSessionGetsTheSmallSecondBurstAndNoPathStage) {
    link->lan = false;
    // On a fresh session this relay would lead to the path stage, as
    // PathStageGivesUpAfterFiveLooks shows; the live flag is what prevents it here.
    link->telemetry_script = {transport::LinkTelemetry{"relay", 0, false, transport::LinkMode::WanRelay}};
    const auto r = run({"", "", 0, true, false});
    EXPECT_EQ(stages, (std::vector<std::string>{"stage:latency", "stage:bandwidth", "stage:summary"}));
    const auto sizes = echo_sizes();
    // Skips the ten latency probes. What remains is 2 × 128 KiB and then 2 × 256 KiB, where a
    // fresh session gets 4 × 384 KiB.
    EXPECT_EQ(std::vector<std::uint32_t>(sizes.begin() + 10, sizes.end()),
              (std::vector<std::uint32_t>{131072, 131072, 262144, 262144}));
    EXPECT_TRUE(r.is_live_session);
}

TEST_F(LinkSeriesTest, SlowFirstBurstHasNoSecond) {
    // The 256 KiB that make 104.9 Mbit/s in 20 ms come to 5.24 in 400 ms, too slow to earn a
    // second burst. The 12 probes are ten for latency and two for the first burst.
    link->burst_delay = 400ms;
    const auto r = run();
    EXPECT_EQ(echo_sizes().size(), 12u);
    // 262,144 bytes in 400 ms.
    EXPECT_EQ(r.downlink_mbps, 5.2f);
}

TEST_F(LinkSeriesTest, LostFollowUpProbesCountAsProbeLoss) {
    // Zero-based, so the fourth and eighth probes are lost. The first one is answered, which is
    // enough for probe support. The counters show no loss, so the 20 percent comes from the
    // probes.
    link->lost_latency_probes = {3, 7};
    const auto r = run();
    EXPECT_TRUE(r.probe_supported);
    EXPECT_EQ(r.loss_percent, 20.0f) << "2 of 10 probes";
}

TEST_F(LinkSeriesTest, TransportCountersGiveLossOverTheRun) {
    // The 5 losses from before the run do not count: 9 - 5 over 300 - 100 is 2 percent.
    link->details_script = {lan_details(100, 5), lan_details(300, 9)};
    EXPECT_EQ(run().loss_percent, 2.0f) << "4 of the 200 packets sent in the run";
}

TEST_F(LinkSeriesTest, HostThatNeverAnswersProbes) {
    link->answers_probes = false;
    link->details_script = {lan_details(40, 0), lan_details(50, 0)};
    // link_telemetry() falls back to the last entry, with 3 ms, so a report of 7 would mean that
    // the samples came from this reading instead.
    link->details_script[0].telemetry.rtt_ms = 7;
    const auto r = run();
    EXPECT_EQ(stages, (std::vector<std::string>{"stage:latency", "stage:summary"}));
    EXPECT_EQ(echo_sizes(), (std::vector<std::uint32_t>{64})) << "only the first probe";
    EXPECT_EQ(link->telemetry_reads(), 6u);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.probe_supported);
    EXPECT_EQ(r.downlink_mbps, 0.0f);
    EXPECT_EQ(r.loss_percent, 0.0f);
    EXPECT_EQ(r.rtt_min_ms, 3u) << "the link's own RTT, 6 readings";
    EXPECT_EQ(r.rtt_max_ms, 3u);
    // The default facts with the caller's texts.
    EXPECT_EQ(r.host_name, "given name");
    EXPECT_EQ(r.host_os, "given os");
    EXPECT_EQ(r.remote_nat_type, "unknown");
    EXPECT_EQ(r.host_target_fps, 45u);
    EXPECT_EQ(r.host_active_streams, 0u);
    EXPECT_TRUE(r.host_dynamic_res && r.host_screen_perm_ok && r.host_input_perm_ok);
    EXPECT_TRUE(r.remote_has_ipv6) << "the default facts carry this machine's IPv6";
}

TEST_F(LinkSeriesTest, NoSamplesAtAllFallsBackToTheSummaryRtt) {
    link->answers_probes = false;
    auto zero = lan_details(0, 0);
    zero.telemetry.rtt_ms = 0;
    auto later = lan_details(0, 0);
    later.telemetry.rtt_ms = 9;
    // This zero reading repeats and yields no sample, so the RTT is taken from the second details
    // reading, 9 ms, and a single value has no jitter.
    link->telemetry_script = {zero.telemetry};
    link->details_script = {zero, later};
    const auto r = run();
    EXPECT_EQ(r.rtt_min_ms, 9u);
    EXPECT_EQ(r.rtt_avg_ms, 9u);
    EXPECT_EQ(r.jitter_ms, 0u);
}

TEST_F(LinkSeriesTest, RelayedFreshPeerToPeerLinkWaitsForADirectPath) {
    link->lan = false;
    const transport::LinkTelemetry relay{"relay.example:443", 40, false, transport::LinkMode::WanRelay};
    const transport::LinkTelemetry direct{"100.64.1.2:4000", 20, false, transport::LinkMode::WanDirect};
    // The first look happens before the path stage and the next two during it; the third finds the
    // direct link, which makes three reads.
    link->telemetry_script = {relay, relay, direct};
    auto d = lan_details(100, 0);
    d.telemetry = direct;
    d.transport_label = "P2P";
    link->details_script = {d};
    const auto r = run({"", "", 0, false, true});
    EXPECT_EQ(stages, (std::vector<std::string>{"stage:path", "stage:latency", "stage:bandwidth", "stage:summary"}));
    EXPECT_EQ(link->telemetry_reads(), 3u) << "stops looking once the link is direct";
    EXPECT_EQ(r.link_mode, "wan_direct");
    EXPECT_TRUE(r.same_lan_subnet_missed) << "the caller saw the same subnet, yet the link is not a LAN one";
}

TEST_F(LinkSeriesTest, PathStageGivesUpAfterFiveLooks) {
    link->lan = false;
    link->telemetry_script = {transport::LinkTelemetry{"relay", 40, false, transport::LinkMode::WanRelay}};
    run();
    EXPECT_EQ(stages.front(), "stage:path");
    EXPECT_EQ(link->telemetry_reads(), 6u) << "one look before the stage, five during it";
}

TEST_F(LinkSeriesTest, DirectPeerToPeerLinkSkipsThePathStage) {
    link->lan = false;
    link->telemetry_script = {transport::LinkTelemetry{"100.64.1.2:4000", 20, false, transport::LinkMode::WanDirect}};
    run();
    EXPECT_EQ(stages.front(), "stage:latency");
}

TEST(LinkSeriesReportTest, AssemblyRules) {
    SeriesTally tally;
    // Rounding alone would give 0, but the report shows 1 ms for a sample this short.
    tally.rtt_samples_ms = {0.3};
    tally.probe_supported = true;
    tally.probes_sent = 10;
    tally.probes_lost = 3;
    tally.best_rate_mbps = 123.456;
    transport::TransportDetails after;
    after.telemetry = transport::LinkTelemetry{"[2001:db8::1]:39481", 5, false, transport::LinkMode::WanDirect};
    after.ipv6 = true;
    after.candidate_paths = 3;
    HostDiagSnapshot host;
    host.nat_type = "udp_blocked";
    const auto r = assemble_report(tally, after, host, {"n", "o", 12, false, true});
    EXPECT_EQ(r.link_mode, "wan_direct");
    EXPECT_FALSE(r.remote_has_public_ipv4) << "a direct IPv6 link says nothing about IPv4";
    EXPECT_TRUE(r.remote_has_ipv6);
    EXPECT_TRUE(r.same_lan_subnet_missed);
    EXPECT_EQ(r.candidate_paths_count, 3u);
    EXPECT_EQ(r.rtt_min_ms, 1u);
    EXPECT_EQ(r.loss_percent, 30.0f);
    EXPECT_EQ(r.downlink_mbps, 123.5f);
    EXPECT_EQ(link_mode_word(transport::LinkMode::WanRelay), "wan_relay");
    EXPECT_EQ(link_mode_word(transport::LinkMode::Lan), "lan");
}

TEST(LinkSeriesReportTest, HostFactsFromTheFirstAnswer) {
    HostDiagSnapshot host;
    host.host_name = "from handshake";
    host.host_os = "macos";
    // An empty text or a frame rate of 0 leaves the old value in place; a false flag counts as a
    // real answer and replaces what was there.
    protocol::DiagProbeResponse answer;  // empty texts, frame rate 0, all flags false
    adopt_host_facts(host, answer);
    EXPECT_EQ(host.host_name, "from handshake") << "an empty answer text keeps what was known";
    EXPECT_EQ(host.host_os, "macos");
    EXPECT_EQ(host.nat_type, "unknown");
    EXPECT_EQ(host.target_fps, 45u);
    EXPECT_FALSE(host.dynamic_res_enabled || host.has_screen_permission || host.has_input_permission || host.has_ipv6);
}

}  // namespace
}  // namespace quorvi::session
