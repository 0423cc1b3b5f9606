// quorvi_diagnose_target against a real host runtime on loopback and the coordination fixture:
// its result codes, the measured report of a diagnostic-only session that the host never makes
// its current one, the failure reports of each path, and supersession (cancel, a second
// diagnosis, a destroyed runtime) that silences a diagnosis for good.

#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/TargetDiagnosis.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/transport/CloseCodes.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/LocalNetEnv.hpp"
#include "tests/net/support/CoordServer.hpp"
#include "tests/net/support/TestCertificates.hpp"
#include "tests/unit/ffi/RuntimeFixture.hpp"
#include "tests/unit/ffi/diagnosis/DiagRecorder.hpp"
#include "tests/unit/ffi/host/HostFixture.hpp"
#include "tests/unit/session/files/InboxTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvi::ffi::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using session::files::testing::ScopedEnv;
using test::LanHost;

// The endpoint id of a freshly made identity: a key nobody listens for.
std::string fresh_endpoint_id() {
    return identity::public_key_text(identity::DeviceIdentity::generate("elsewhere")->p2p_secret.public_key());
}

class TargetDiagnosisTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        test::keep_discovery_off_the_network();
        ::setenv("SSL_CERT_FILE", certs_.ca_file().c_str(), 1);
    }
    void TearDown() override {
        client_.reset();
        host_.reset();
        RuntimeTest::TearDown();
    }

    LanHost& host() {
        if (!host_) {
            host_.emplace("diag-host");
            EXPECT_NE(host_->start(), 0);
        }
        return *host_;
    }
    QuorviRuntime* client() {
        if (!client_) {
            use_config_dir("client");
            client_.emplace("diag-client");
        }
        return client_->get();
    }
    int32_t diagnose(DiagRecorder& into, const std::string& target, const char* pin = test::kPin) {
        return quorvi_diagnose_target(client(), target.c_str(), 0, pin, DiagRecorder::on_stage,
                                      DiagRecorder::on_report, &into);
    }
    nettest::CoordServer& coord() {
        if (!coord_) coord_.emplace("", "127.0.0.1", certs_.server("coord", {}, {"127.0.0.1"}, false));
        return *coord_;
    }
    void use_coord(const std::string& url) {
        const Json wan = {{"coord_url", url}, {"relay_url", ""}, {"relay_auth_token", ""},
                          {"enable_public_fallback", false}, {"allow_insecure_tls", false}};
        ASSERT_EQ(quorvi_set_wan_config_json(client(), wan.dump().c_str()), 0);
    }
    // A connection string of a host that only the fake endpoint's dial would reach: one public
    // address (the cone guess), no private one.
    std::string unreachable_ticket() {
        wan::QuorviTicket ticket;
        ticket.endpoint_id = fresh_endpoint_id();
        ticket.device_id = "far-host";
        ticket.device_name = "Far";
        ticket.device_code = "123456789";
        ticket.direct_addrs = {{boost::asio::ip::make_address("81.2.69.7"), 39482}};
        ticket.lan_quic_port = 39481;
        return *ticket.encode();
    }

    nettest::TestCertificates certs_;
    std::optional<LanHost> host_;
    std::optional<RuntimeHandle> client_;
    std::optional<nettest::CoordServer> coord_;
};

TEST_F(TargetDiagnosisTest, BadArgumentsAreAnsweredByCodeAndCallNothing) {
    DiagRecorder seen;
    const struct {
        const char* what;
        QuorviRuntime* runtime;
        const char* target;
        const char* pin;
        int32_t expected;
    } cases[] = {
        {"null runtime", nullptr, "h", "", -1},
        {"null target", client(), nullptr, "", -1},
        {"null pin", client(), "h", nullptr, -1},
        {"target not UTF-8 before pin not UTF-8", client(), "\xff", "\xff", -2},
        {"pin not UTF-8", client(), "h", "\xc3", -3},
        {"blank target", client(), " \t\u3000 ", "", -4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quorvi_diagnose_target(c.runtime, c.target, 0, c.pin, DiagRecorder::on_stage,
                                         DiagRecorder::on_report, &seen),
                  c.expected)
            << c.what;
    }
    EXPECT_EQ(quorvi_diagnose_active_session(nullptr, DiagRecorder::on_stage, DiagRecorder::on_report, &seen), -1);
    EXPECT_EQ(quorvi_diagnose_active_session(client(), DiagRecorder::on_stage, DiagRecorder::on_report, &seen), -3);
    flush_shared_runtime();
    EXPECT_TRUE(seen.stages().empty());
    EXPECT_EQ(seen.report_count(), 0U);
}

TEST_F(TargetDiagnosisTest, HostAddressIsMeasuredOverASessionTheHostNeverMakesCurrent) {
    DiagRecorder seen;
    ASSERT_EQ(diagnose(seen, " " + host().address() + " "), 0);
    const auto report = seen.report();
    EXPECT_EQ(report.size(), 33U);
    EXPECT_EQ(report["ok"], true) << report.dump();
    EXPECT_EQ(report["error"], "");
    EXPECT_EQ(report["is_live_session"], false);
    EXPECT_EQ(report["host_name"], "diag-host");
    EXPECT_EQ(report["link_mode"], "lan");
    EXPECT_EQ(report["same_lan_subnet_missed"], false);
    EXPECT_EQ(report["probe_supported"], true);
    EXPECT_GT(report["handshake_ms"].get<int>(), 0);
    EXPECT_LE(report["handshake_ms"].get<int>(), 99'999);
    EXPECT_EQ(report["local_nat_type"], "unknown") << "nothing cached and no STUN probe on this path";
    const auto stages = seen.stages();
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), "stage:handshake");
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "stage:path"), 0);
    EXPECT_EQ(stages.back(), "stage:summary");

    EXPECT_EQ(host().current(), nullptr) << "a diagnostic session never becomes the host's";
    for (const auto& status : host().statuses()) EXPECT_FALSE(status.starts_with("client connected:")) << status;
    EXPECT_TRUE(Json::parse(take_string(quorvi_get_identity_json(client())))["trusted_peers"].empty())
        << "a diagnosis writes no trust record";
    flush_shared_runtime();
    EXPECT_EQ(seen.report_count(), 1U);
}

TEST_F(TargetDiagnosisTest, FailuresReportTheirTextWithTheLocalFacts) {
    use_coord("");
    const struct {
        const char* what;
        std::string target;
        const char* pin;
        std::string error;
    } cases[] = {
        {"wrong PIN: the host's refusal", host().address(), "000000", std::string(transport::kAuthRejectedText)},
        {"a code with no service configured", "123 456 789", "1357", std::string(wan::kCoordNotFoundText)},
        {"a name that does not resolve", "no-such-host.invalid:39481", "", ""},
        {"a connection string that does not decode", "quorvi://%%%", "", ""},
    };
    for (const auto& c : cases) {
        DiagRecorder seen;
        ASSERT_EQ(diagnose(seen, c.target, c.pin), 0) << c.what;
        const auto report = seen.report();
        EXPECT_EQ(report.size(), 33U) << c.what;
        EXPECT_EQ(report["ok"], false) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(report["error"], c.error) << c.what;
        } else {
            EXPECT_FALSE(report["error"].get<std::string>().empty()) << c.what;
        }
        EXPECT_EQ(report["link_mode"], "") << c.what;
        EXPECT_EQ(report["local_nat_type"], "unknown") << c.what;
        EXPECT_EQ(seen.stages(), std::vector<std::string>{"stage:handshake"}) << c.what;
    }
}

TEST_F(TargetDiagnosisTest, CodeWithoutPinOrTrustFailsAtOnceWithoutAskingTheService) {
    use_coord(coord().base_url());
    DiagRecorder seen;
    ASSERT_EQ(diagnose(seen, "234567891", ""), 0);
    const auto report = seen.report(5s);
    EXPECT_EQ(report["error"], wan::kCoordNotFoundText);
    EXPECT_TRUE(coord().take_requests().empty()) << "the service is never asked without a PIN";
}

// A peer-to-peer dial that never ends, to an endpoint id and to a connection string: one report,
// at the diagnosis's dial limit, with the time-out text, this machine's network facts (a proxy
// variable among them), the cached STUN label, and what the target names about the remote side.
TEST_F(TargetDiagnosisTest, UnreachablePeerTimesOutWithOneReportOfTheLocalFacts) {
    const ScopedEnv proxy("HTTPS_PROXY", "http://diag:secret@proxy.invalid:3128");
    const auto local = wan::detect_local_network_env();
    ASSERT_TRUE(local.proxy_detected);
    binder_->set_stun(cone_outcome());
    client()->diag_timings.p2p_dial = 300ms;
    auto held = binder_->dial_gate->try_lock();
    ASSERT_TRUE(held);
    const struct {
        const char* what;
        std::string target;
        const char* remote_nat;
        bool remote_public_v4;
    } cases[] = {
        {"an endpoint id", fresh_endpoint_id(), "unknown", false},
        {"a connection string with one public address", unreachable_ticket(), "cone", true},
    };
    for (const auto& c : cases) {
        DiagRecorder seen;
        ASSERT_EQ(diagnose(seen, c.target, ""), 0) << c.what;
        const auto report = seen.report();
        EXPECT_EQ(report.size(), 33U) << c.what;
        EXPECT_EQ(report["ok"], false) << c.what;
        EXPECT_EQ(report["error"], kDiagP2pTimeoutText) << c.what;
        EXPECT_EQ(report["local_has_ipv6"], local.has_ipv6) << c.what;
        EXPECT_EQ(report["local_tun_detected"], local.tun_detected) << c.what;
        EXPECT_EQ(report["local_tun_interface"], local.tun_interface) << c.what;
        EXPECT_EQ(report["local_proxy_detected"], true) << c.what;
        EXPECT_EQ(report["local_proxy_detail"], local.proxy_detail) << c.what;
        EXPECT_EQ(report["local_nat_type"], "cone") << c.what << ": the cached STUN label";
        EXPECT_EQ(report["remote_nat_type"], c.remote_nat) << c.what;
        EXPECT_EQ(report["remote_has_public_ipv4"], c.remote_public_v4) << c.what;
        EXPECT_EQ(report["remote_has_ipv6"], false) << c.what;
        EXPECT_EQ(report["same_lan_subnet_missed"], false) << c.what;
        flush_shared_runtime();
        EXPECT_EQ(seen.report_count(), 1U) << c.what;
    }
}

TEST_F(TargetDiagnosisTest, PeerToPeerDialErrorIsReportedAsItsText) {
    DiagRecorder seen;
    ASSERT_EQ(diagnose(seen, fresh_endpoint_id(), ""), 0);
    const auto report = seen.report();
    EXPECT_NE(report["error"].get<std::string>().find("the fake endpoint reaches nobody"), std::string::npos)
        << report.dump();
    EXPECT_EQ(report["remote_nat_type"], "unknown") << "no ticket for an endpoint id";
}

// Supersession: a cancel during the peer-to-peer dial, then a second diagnosis while the first
// waits in its dial. Neither silenced diagnosis says anything once superseded, even after its
// dial ends; the last one reports.
TEST_F(TargetDiagnosisTest, CancelledOrSupersededDiagnosesStaySilent) {
    auto held = binder_->dial_gate->try_lock();
    ASSERT_TRUE(held);
    DiagRecorder cancelled, superseded, last;
    ASSERT_EQ(diagnose(cancelled, fresh_endpoint_id(), ""), 0);
    auto endpoint = binder_->wait_for_endpoint(1);
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(endpoint->wait_until_dialled()) << "the first diagnosis to dial";
    quorvi_cancel_diagnosis(client());

    ASSERT_EQ(diagnose(superseded, fresh_endpoint_id(), ""), 0);
    ASSERT_TRUE(endpoint->wait_until_dialled(2)) << "the second diagnosis to dial";
    ASSERT_EQ(diagnose(last, host().address()), 0);
    held->unlock();
    EXPECT_EQ(last.report()["ok"], true);
    flush_shared_runtime();
    EXPECT_EQ(cancelled.stages(), std::vector<std::string>{"stage:handshake"});
    EXPECT_EQ(cancelled.report_count(), 0U);
    EXPECT_EQ(superseded.stages(), std::vector<std::string>{"stage:handshake"});
    EXPECT_EQ(superseded.report_count(), 0U);
    EXPECT_EQ(last.report_count(), 1U);
}

TEST_F(TargetDiagnosisTest, CancelWithNothingRunningLeavesTheNextDiagnosisWorking) {
    quorvi_cancel_diagnosis(client());
    quorvi_cancel_diagnosis(nullptr);
    DiagRecorder seen;
    ASSERT_EQ(diagnose(seen, host().address()), 0);
    EXPECT_EQ(seen.report()["ok"], true);
}

TEST_F(TargetDiagnosisTest, DestroyedRuntimeGetsNoLaterCallback) {
    auto held = binder_->dial_gate->try_lock();
    ASSERT_TRUE(held);
    DiagRecorder seen;
    ASSERT_EQ(diagnose(seen, fresh_endpoint_id(), ""), 0);
    auto endpoint = binder_->wait_for_endpoint(1);
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(endpoint->wait_until_dialled());
    client_.reset();
    held->unlock();
    flush_shared_runtime();
    EXPECT_EQ(seen.report_count(), 0U);
}

}  // namespace
}  // namespace quorvi::ffi::testing
