// quorvi_diagnose_active_session over a real session between two runtimes on loopback: the live
// series while the host sends video, the NAT label taken from the cache, the facts of the
// connection string stored for the host, and two diagnoses in a row.

#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedIdentity.hpp"
#include "tests/unit/ffi/RuntimeFixture.hpp"
#include "tests/unit/ffi/diagnosis/DiagRecorder.hpp"
#include "tests/unit/ffi/session/FfiSessionFixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace quorvi::ffi::testing {
namespace {

using namespace std::chrono_literals;
using test::ClientSide;
using test::HostSide;

// Sends keyframes from the host, one every 5 ms, until destroyed.
class VideoSender {
public:
    explicit VideoSender(QuorviRuntime* host) {
        thread_ = std::thread([this, host] {
            const std::vector<std::uint8_t> data(600, 0x42);
            for (std::uint64_t ts = 0; !stop_.load(); ts += 5000) {
                (void)quorvi_send_video_frame(host, 1, 1, 7, ts, 64, 64, data.data(), data.size());
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~VideoSender() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class LiveDiagnosisTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The client's connect prewarms its endpoint: its bind caches this STUN outcome.
        binder_->set_stun(cone_outcome());
        host_.emplace("live-host");
        client_.emplace("live-client");
        ASSERT_TRUE(client_->connect_and_wait(*host_)) << "the session to come up";
    }
    void TearDown() override {
        client_.reset();
        host_.reset();
        RuntimeTest::TearDown();
    }
    int32_t diagnose(DiagRecorder& into) {
        return quorvi_diagnose_active_session(client_->runtime(), DiagRecorder::on_stage, DiagRecorder::on_report,
                                              &into);
    }
    std::shared_ptr<session::PeerSession> client_session() const {
        std::lock_guard lock(client_->runtime()->session->mutex);
        return client_->runtime()->session->current;
    }

    std::optional<HostSide> host_;
    std::optional<ClientSide> client_;
};

TEST_F(LiveDiagnosisTest, MeasuresTheLiveSessionWhileVideoKeepsArriving) {
    const auto session = client_session();
    VideoSender sender(host_->runtime());
    ASSERT_TRUE(client_->recorder.wait_frames(false, 5)) << "video before the diagnosis";

    DiagRecorder seen;
    ASSERT_EQ(diagnose(seen), 0);
    const auto report = seen.report();
    const auto frames_at_report = client_->recorder.video().size();
    EXPECT_EQ(report.size(), 33U);
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["is_live_session"], true);
    EXPECT_EQ(report["handshake_ms"], 0);
    EXPECT_EQ(report["same_lan_subnet_missed"], false);
    EXPECT_EQ(report["link_mode"], "lan");
    EXPECT_EQ(report["probe_supported"], true);
    EXPECT_EQ(report["local_nat_type"], "cone") << "the cached label, no fresh probe";
    EXPECT_EQ(seen.stages(), (std::vector<std::string>{"stage:latency", "stage:bandwidth", "stage:summary"}));

    ASSERT_TRUE(client_->recorder.wait_frames(false, frames_at_report + 5)) << "video after the report";
    EXPECT_EQ(client_session(), session) << "the session stays attached";
}

TEST_F(LiveDiagnosisTest, TrustedHostsStoredConnectionStringFillsTheRemoteFacts) {
    wan::QuorviTicket ticket;
    ticket.endpoint_id = std::string(64, 'a');
    ticket.device_id = "live-host-id";
    ticket.device_name = "live-host";
    ticket.direct_addrs = {{boost::asio::ip::make_address("81.2.69.3"), 39482},
                           {boost::asio::ip::make_address("2a00:1450:4001::3"), 39482}};
    ticket.lan_quic_port = 39481;
    {
        auto& shared = *client_->runtime()->identity;
        std::lock_guard lock(shared.mutex);
        // The record the connection wrote goes by the host's device name.
        ASSERT_EQ(shared.identity.trusted_peers.size(), 1U);
        shared.identity.trusted_peers.begin()->second.last_ticket = *ticket.encode();
    }
    DiagRecorder seen;
    ASSERT_EQ(diagnose(seen), 0);
    const auto report = seen.report();
    EXPECT_EQ(report["remote_has_public_ipv4"], true);
    EXPECT_EQ(report["remote_has_ipv6"], true);
    EXPECT_EQ(report["remote_nat_type"], "cone") << report.dump();
}

TEST_F(LiveDiagnosisTest, TwoInARowOnlyTheSecondReports) {
    DiagRecorder first, second;
    ASSERT_EQ(diagnose(first), 0);
    ASSERT_EQ(diagnose(second), 0);
    EXPECT_EQ(second.report()["ok"], true);
    flush_shared_runtime();
    EXPECT_EQ(first.report_count(), 0U);
    EXPECT_EQ(second.report_count(), 1U);
}

TEST_F(LiveDiagnosisTest, WithoutASessionNothingStartsAndTheRunningDiagnosisGoesOn) {
    DiagRecorder running, refused;
    ASSERT_EQ(diagnose(running), 0);
    quorvi_disconnect(client_->runtime());
    EXPECT_EQ(diagnose(refused), -3);
    EXPECT_EQ(running.report()["is_live_session"], true) << "the diagnosis already running still reports";
    flush_shared_runtime();
    EXPECT_TRUE(refused.stages().empty());
    EXPECT_EQ(refused.report_count(), 0U);
}

}  // namespace
}  // namespace quorvi::ffi::testing
