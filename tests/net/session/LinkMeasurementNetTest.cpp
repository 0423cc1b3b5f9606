// measure_link_with_nat_label on a session across namespaces: the client behind a cone router,
// the host and coturn (the only STUN server the probe is given) on the "public" side.

#include "core/session/LinkMeasurement.hpp"
#include "core/session/PeerSession.hpp"
#include "tests/net/support/CoturnServer.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/PacketCapture.hpp"
#include "tests/unit/session/SessionTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::session {
namespace {

using namespace testing;
using asio::ip::make_address;
using asio::ip::udp;
using transport::testing::accept;
using transport::testing::dial;
using WallClock = std::chrono::system_clock;

constexpr const char* kTopology = R"({"nodes": {
  "stun":   {"links": {"pub": ["100.64.61.2/24", "100.64.61.3/24"]}},
  "host":   {"links": {"pub": ["100.64.61.20/24"]}},
  "cone":   {"links": {"lan": ["10.61.1.1/24"], "pub": ["100.64.61.11/24"]},
             "forward": true, "masquerade": {"out": "pub", "mode": ""}},
  "client": {"links": {"lan": ["10.61.1.2/24"]}, "routes": ["default via 10.61.1.1"]}
}})";

class LinkMeasurementNetTest : public ::testing::Test {
protected:
    // The order matters. The namespaces must exist before a server, runtime or capture is placed
    // in them, and the server list must be in the environment before a measurement runs. The
    // capture starts last, so it covers the measurement and not the setup of the session.
    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        topology.emplace(kTopology);
        coturn.emplace(topology->ns("stun"), std::vector<std::string>{"100.64.61.2", "100.64.61.3"});
        setenv("QUORVI_STUN_SERVERS", coturn->server_list().c_str(), 1);
        rt.emplace(topology->ns("client"));
        connect_sessions();
        capture.emplace(topology->ns("stun"), "pub", "udp dst port 3478");
    }

    void TearDown() override {
        // GoogleTest calls TearDown after a skipped SetUp too, and then no session exists to
        // close.
        if (!client) return;
        client->session->close();
        // Waiting on the host's side shows that the client's close crossed the router. It has to
        // happen here, while the runtime and both backends are still alive.
        EXPECT_TRUE(run_within(*rt, host_backend->connection().closed(), 5s));
    }

    // A host session on the public side, dialled by a client session from behind the router.
    void connect_sessions() {
        {
            // A Linux socket stays in the network namespace it was created in, so the thread
            // enters the host's namespace just for the bind. The scope ends before the dial, which
            // has to leave from the client's side. Port 0 lets the system choose, and the real
            // port is read back from local_address().
            const nettest::NetnsScope inside(topology->ns("host"));
            host_endpoint.emplace(transport::testing::expect_ok(
                transport::bind_host_endpoint(rt->executor(), host_identity, udp::endpoint(make_address("100.64.61.20"), 0)),
                "bind"));
        }
        auto pending = transport::testing::expect_ok(dial(*rt, host_endpoint->local_address()), "dial");
        host_backend = transport::SessionBackend::lan(transport::testing::expect_ok(accept(*rt, *host_endpoint), "accept"));
        client_backend = pending.take_connection();
        auto [c, h] = open_control_stream(*rt, *client_backend, *host_backend);
        client = spawn_session_loops(rt->executor(), *client_backend, std::move(c.send), std::move(c.recv), false, "linux",
                                     "client");
        host = spawn_session_loops(rt->executor(), *host_backend, std::move(h.send), std::move(h.recv), false, "linux",
                                   "host");
    }

    // Runs one measurement to its end and leaves the capture stopped, ready for stun_requests().
    // It throws because the fatal ASSERT macros cannot be used in a function that returns a value.
    // The 7 is a recognisable handshake time that a test finds again in the report.
    LinkMeasurement measure(std::optional<std::string> known_label) {
        // Wall-clock time, because the stamps are compared with the capture's epoch times. A stage
        // reported twice keeps its later time.
        auto progress = [this](std::string_view stage) { stage_at[std::string(stage)] = WallClock::now(); };
        auto measured = run_within(*rt,
                                   measure_link_with_nat_label(client->session, "name", "os", 7, false, false, progress,
                                                               std::move(known_label)),
                                   20s);
        if (!measured) throw std::runtime_error("measurement did not finish");
        capture->stop();
        return *std::move(measured);
    }

    // When each STUN request reached the public side, as capture times.
    std::vector<WallClock::time_point> stun_requests() const {
        std::vector<WallClock::time_point> at;
        for (const auto& row : capture->fields("udp.dstport == 3478", {"frame.time_epoch"})) {
            // Each row is a decimal count of seconds since the epoch: "12.5" becomes the point
            // 12.5 s after it. At present-day values a double still resolves well under a
            // microsecond.
            at.emplace_back(std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(std::stod(row))));
        }
        return at;
    }

    // The members are optional so that nothing touches a namespace before the root check. They are
    // destroyed in reverse order: the capture and session loops go first, then the backends,
    // endpoint and runtime, and the topology they all live in goes last. Keep that order when
    // adding a member.
    std::optional<nettest::NetTopology> topology;
    std::optional<nettest::CoturnServer> coturn;
    std::optional<nettest::TestRuntime> rt;
    identity::DeviceIdentity host_identity = transport::testing::make_identity();
    std::optional<quic::Endpoint> host_endpoint;
    std::optional<transport::SessionBackend> host_backend;
    std::optional<transport::SessionBackend> client_backend;
    std::optional<SessionLoops> client;
    std::optional<SessionLoops> host;
    std::optional<nettest::PacketCapture> capture;
    std::map<std::string, WallClock::time_point> stage_at;
};

TEST_F(LinkMeasurementNetTest, KnownLabelSendsNoStunRequest) {
    const auto m = measure("symmetric");
    EXPECT_EQ(m.nat_label, "symmetric") << "the known label, not the cone the router would show";
    EXPECT_TRUE(m.report.ok);
    EXPECT_TRUE(m.report.probe_supported);
    EXPECT_EQ(m.report.local_nat_type, "unknown") << "the caller puts the label into the report";
    EXPECT_TRUE(stun_requests().empty());
}

TEST_F(LinkMeasurementNetTest, WithoutALabelTheProbeRunsWhileTheSeriesMeasures) {
    const auto m = measure(std::nullopt);
    EXPECT_EQ(m.nat_label, "cone");
    EXPECT_TRUE(m.report.ok);
    EXPECT_TRUE(m.report.probe_supported);
    EXPECT_EQ(m.report.handshake_ms, 7u);
    // The host is not behind the router, so the address the client sees is the one the host bound.
    EXPECT_EQ(m.report.remote_addr, "100.64.61.20:" + std::to_string(host_endpoint->local_address().port()));

    // One request to each server, both sent after the series began its probes and before it
    // reached its summary: neither activity waited for the other to finish.
    const auto requests = stun_requests();
    // Fatal, because the loop below would pass without checking anything if no request had been
    // captured.
    ASSERT_EQ(requests.size(), 2u);
    // Looking up a missing stage with operator[] would insert the epoch itself, and the lower
    // bound would then hold for any request.
    ASSERT_TRUE(stage_at.contains("stage:latency") && stage_at.contains("stage:summary"));
    for (const auto at : requests) {
        EXPECT_GE(at, stage_at["stage:latency"]);
        EXPECT_LE(at, stage_at["stage:summary"]);
    }
}

}  // namespace
}  // namespace quorvi::session
