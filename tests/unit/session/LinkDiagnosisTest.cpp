// PeerSession::run_link_diagnostics over a real loopback QUIC connection: against a host session
// that answers probes, and against a peer that never answers them (there the session's own
// measurement series runs through a view of the session that notes the round-trip times it
// reports).

#include "core/session/LinkSeries.hpp"
#include "core/session/PeerSession.hpp"

#include "tests/unit/session/SessionTestSupport.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace quorvi::session {
namespace {

using namespace testing;
using diagnosis::LinkDiagReport;

// A session as the measurement series sees it, noting every round-trip time its link reports.
class RttNotingLink : public DiagnosedLink {
public:
    explicit RttNotingLink(std::shared_ptr<PeerSession> session) : session_(std::move(session)) {}

    asio::awaitable<std::optional<DiagProbeOutcome>> send_single_diag_probe(std::uint32_t echo_bytes,
                                                                           std::chrono::milliseconds timeout) override {
        co_return co_await session_->send_single_diag_probe(echo_bytes, timeout);
    }
    transport::LinkTelemetry link_telemetry() const override { return noted(session_->link_telemetry()); }
    transport::TransportDetails detailed_transport_metrics() const override {
        auto details = session_->detailed_transport_metrics();
        noted(details.telemetry);
        return details;
    }
    bool is_lan_connection() const override { return session_->is_lan_connection(); }

    // The known ones (a reading of 0 means not known).
    std::vector<std::uint32_t> rtt_readings_ms() const {
        std::lock_guard lock(mutex_);
        return readings_;
    }

private:
    transport::LinkTelemetry noted(transport::LinkTelemetry telemetry) const {
        std::lock_guard lock(mutex_);
        if (telemetry.rtt_ms > 0) readings_.push_back(telemetry.rtt_ms);
        return telemetry;
    }

    std::shared_ptr<PeerSession> session_;
    mutable std::mutex mutex_;
    mutable std::vector<std::uint32_t> readings_;
};

class LinkDiagnosisTest : public SessionFixture {
protected:
    LinkDiagReport diagnose(const std::shared_ptr<PeerSession>& client, bool is_live) {
        return finish(PeerSession::run_link_diagnostics(client, "name from handshake", "os from handshake", 42, is_live,
                                                        false, progress()));
    }

    // The series run_link_diagnostics runs, over `link`.
    LinkDiagReport diagnose(const std::shared_ptr<DiagnosedLink>& link) {
        return finish(run_link_series(link, {"name from handshake", "os from handshake", 42, false, false},
                                      HostDiagSnapshot::make_default(), progress(), nullptr));
    }

    diagnosis::ProgressEmitter progress() {
        return [this](std::string_view stage) { stages.emplace_back(stage); };
    }

    LinkDiagReport finish(asio::awaitable<LinkDiagReport> diagnosis) {
        auto report = run_within(rt, std::move(diagnosis), 20s);
        if (!report) throw std::runtime_error("diagnosis did not finish");
        return *std::move(report);
    }

    std::vector<std::string> stages;
};

TEST_F(LinkDiagnosisTest, AnsweringHostOverLoopback) {
    auto client = spawn_client();
    auto host = spawn_host();
    HostDiagSnapshot facts = HostDiagSnapshot::make_default();
    facts.host_name = "studio";
    facts.active_streams = 1;
    host.session->set_host_diag_snapshot(facts);

    const auto r = diagnose(client.session, false);

    EXPECT_EQ(stages, (std::vector<std::string>{"stage:latency", "stage:bandwidth", "stage:summary"}));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.probe_supported);
    EXPECT_EQ(r.host_name, "studio") << "the host's own name replaces the handshake's";
    EXPECT_EQ(r.host_os, "macos");
    EXPECT_EQ(r.host_active_streams, 1u);
    EXPECT_EQ(r.host_target_fps, 45u);
    EXPECT_EQ(r.link_mode, "lan");
    EXPECT_EQ(r.transport_protocol, "QUIC LAN (IPv4 UDP)");
    EXPECT_EQ(r.remote_addr, fmt::format("127.0.0.1:{}", pair.host_endpoint.local_address().port()));
    EXPECT_EQ(r.candidate_paths_count, 1u);
    EXPECT_GE(r.rtt_min_ms, 1u);
    EXPECT_LE(r.rtt_min_ms, r.rtt_avg_ms);
    EXPECT_LE(r.rtt_avg_ms, r.rtt_max_ms);
    EXPECT_EQ(r.loss_percent, 0.0f);
    EXPECT_GT(r.downlink_mbps, 0.0f);
    EXPECT_EQ(r.handshake_ms, 42u);
    EXPECT_EQ(r.local_nat_type, "unknown");
    EXPECT_EQ(client.session->pending_probe_count(), 0u);

    const auto json = nlohmann::ordered_json::parse(r.serialize());
    EXPECT_EQ(json.size(), 33u);
    EXPECT_EQ(json.begin().key(), "ok");
    client.session->close();
}

TEST_F(LinkDiagnosisTest, HostThatNeverAnswersProbes) {
    // The host side keeps its connection and control stream but runs no session, so nothing reads
    // the client's probes and nothing answers them.
    auto client = spawn_client();
    const auto link = std::make_shared<RttNotingLink>(client.session);

    const auto start = std::chrono::steady_clock::now();
    const auto r = diagnose(link);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(stages, (std::vector<std::string>{"stage:latency", "stage:summary"}));
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.probe_supported);
    EXPECT_EQ(r.downlink_mbps, 0.0f);
    EXPECT_EQ(r.host_name, "name from handshake");
    EXPECT_EQ(r.host_os, "os from handshake");
    EXPECT_EQ(r.remote_nat_type, "unknown");
    // Round trips from the connection's own estimate alone, never the unanswered probe's wait:
    // the figures lie among the link's readings (whole milliseconds; below 1 ms on loopback they
    // read 0, not known, and then there is no figure at all).
    const auto readings = link->rtt_readings_ms();
    EXPECT_LE(r.rtt_min_ms, r.rtt_max_ms);
    if (readings.empty()) {
        EXPECT_EQ(r.rtt_max_ms, 0u);
    } else {
        EXPECT_GE(r.rtt_min_ms, *std::ranges::min_element(readings));
        EXPECT_LE(r.rtt_max_ms, *std::ranges::max_element(readings));
    }
    // The first probe's 950 ms and six readings 75 ms apart, and no more than a little slack.
    EXPECT_GE(took, 950ms + 6 * 75ms);
    EXPECT_LT(took, 950ms + 6 * 75ms + 3s) << "it does not wait beyond its time-outs";
    EXPECT_EQ(client.session->pending_probe_count(), 0u) << "the unanswered probe leaves no entry";
    client.session->close();
}

TEST_F(LinkDiagnosisTest, ClosedSessionStillGivesAReport) {
    auto client = spawn_client();
    auto host = spawn_host();
    client.session->close();
    const auto r = diagnose(client.session, true);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.probe_supported);
    EXPECT_TRUE(r.is_live_session);
    EXPECT_EQ(r.downlink_mbps, 0.0f);
}

}  // namespace
}  // namespace quorvi::session
