// quorvi-cli connect --diagnose against quorvi-cli host, each in its own namespace, joined by the
// test relay in a third: once over a link with 20 ms each way, 5% loss and 20 Mbit/s, once over
// a clean one. Both relays listen on a private address, so the client sees a LAN link.

#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/CliHostPort.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/UdpRelay.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quorvi::nettest {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;

constexpr const char* kTopology = R"({"nodes": {
  "client": {"links": {"near": ["10.63.1.2/24"]}},
  "link":   {"links": {"near": ["10.63.1.1/24"], "far": ["10.63.2.1/24"]}},
  "host":   {"links": {"far": ["10.63.2.2/24"]}}
}})";

constexpr const char* kPin = "246810";

// The 33 keys of a report, in their order.
const std::vector<std::string> kReportKeys{
    "ok", "error", "is_live_session", "host_name", "host_os", "link_mode", "transport_protocol", "remote_addr",
    "is_ipv6", "local_has_ipv6", "local_tun_detected", "local_tun_interface", "local_proxy_detected",
    "local_proxy_detail", "local_nat_type", "remote_nat_type", "remote_has_ipv6", "remote_has_public_ipv4",
    "same_lan_subnet_missed", "candidate_paths_count", "rtt_min_ms", "rtt_avg_ms", "rtt_max_ms", "jitter_ms",
    "loss_percent", "handshake_ms", "downlink_mbps", "probe_supported", "host_target_fps", "host_dynamic_res",
    "host_screen_perm_ok", "host_input_perm_ok", "host_active_streams"};

struct Diagnosis {
    std::vector<std::string> stages;  // the stage lines, in the order printed
    nlohmann::ordered_json report;
    std::string output;
};

class DiagnoseCommandNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        dir = std::filesystem::temp_directory_path() / ("quorvi-diagnose-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        topology.emplace(kTopology);
        host.emplace(topology->ns("host"), std::vector<std::string>{QUORVI_CLI, "host", "--port", "0", "--pin", kPin,
                                                                     "--config-dir", (dir / "host").string()});
        const auto port = nettest::cli_host_port(*host);
        ASSERT_TRUE(port) << host->output();
        host_address = udp::endpoint(make_address("10.63.2.2"), static_cast<std::uint16_t>(std::stoi(*port)));
    }

    void TearDown() override {
        host.reset();
        relays.clear();
        topology.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A relay in the middle namespace towards the host, impaired the same way in both directions.
    const UdpRelay& relay(LinkImpairment each_way) {
        const NetnsScope inside(topology->ns("link"));
        relays.push_back(std::make_unique<UdpRelay>(udp::endpoint(make_address("10.63.1.1"), 0), host_address,
                                                    each_way, each_way, 13));
        return *relays.back();
    }

    Diagnosis diagnose(const UdpRelay& through) {
        const auto target = "10.63.1.1:" + std::to_string(through.local().port());
        ChildProcess client(topology->ns("client"), {QUORVI_CLI, "connect", target, "--pin", kPin, "--diagnose",
                                                     "--config-dir", (dir / "client").string()});
        EXPECT_TRUE(client.wait_for_output("\"host_active_streams\"", 30s)) << client.output();
        Diagnosis d;
        d.output = client.output();
        std::istringstream lines(d.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with('{')) {
                d.report = nlohmann::ordered_json::parse(line);
            } else if (const auto at = line.find("] stage:"); at != std::string::npos) {
                d.stages.push_back(line.substr(at + 2));
            }
        }
        return d;
    }

    std::filesystem::path dir;
    std::optional<NetTopology> topology;
    std::optional<ChildProcess> host;
    udp::endpoint host_address;
    std::vector<std::unique_ptr<UdpRelay>> relays;
};

std::vector<std::string> keys_of(const nlohmann::ordered_json& report) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    return keys;
}

TEST_F(DiagnoseCommandNetTest, ImpairedLinkAgainstACleanOne) {
    LinkImpairment impaired;
    impaired.delay = 20ms;
    impaired.loss = 0.05;
    impaired.rate_bits_per_s = 20'000'000;
    const auto& slow = relay(impaired);
    const auto& clean = relay({});

    const auto bad = diagnose(slow);
    ASSERT_FALSE(bad.report.is_null()) << bad.output;
    SCOPED_TRACE(bad.output);
    EXPECT_EQ(bad.stages,
              (std::vector<std::string>{"stage:handshake", "stage:latency", "stage:bandwidth", "stage:summary"}));
    EXPECT_EQ(keys_of(bad.report), kReportKeys);
    const auto& r = bad.report;
    EXPECT_TRUE(r["ok"].get<bool>());
    EXPECT_FALSE(r["is_live_session"].get<bool>());
    EXPECT_TRUE(r["probe_supported"].get<bool>());
    EXPECT_EQ(r["link_mode"], "lan") << "the relay's address is a private one";
    EXPECT_EQ(r["remote_addr"], "10.63.1.1:" + std::to_string(slow.local().port()));
    EXPECT_EQ(r["transport_protocol"], "QUIC LAN (IPv4 UDP)");
    // 40 ms of added delay per round trip. A probe whose packet was lost waits for its
    // retransmission, which lifts its sample by a probe time-out or two: how many of the ten
    // samples that hits is up to chance, so the mean is held between the extremes, and the
    // largest sample within two time-outs of a lost packet.
    EXPECT_GE(r["rtt_min_ms"].get<unsigned>(), 40u);
    EXPECT_LE(r["rtt_min_ms"].get<unsigned>(), 55u);
    EXPECT_GE(r["rtt_avg_ms"].get<unsigned>(), r["rtt_min_ms"].get<unsigned>());
    EXPECT_LE(r["rtt_avg_ms"].get<unsigned>(), r["rtt_max_ms"].get<unsigned>());
    // About 40: a sample is lifted when its request or its answer was lost (one in ten), by
    // about 200 ms; five lifted samples of ten would still stay under this.
    EXPECT_LE(r["rtt_avg_ms"].get<unsigned>(), 150u);
    EXPECT_LE(r["rtt_max_ms"].get<unsigned>(), 1500u);
    // The client's counters see only its own packets that ask for an acknowledgement (probe
    // requests, flow-control updates during the bursts): at 5% some of them are lost in a run.
    EXPECT_GT(r["loss_percent"].get<double>(), 0.0);
    EXPECT_LT(r["loss_percent"].get<double>(), 20.0);
    // Echo bytes are less than what crosses the relay, so the figure stays under its rate; the
    // 256 KiB first burst ends while the congestion window still grows, far below the rate.
    EXPECT_GT(r["downlink_mbps"].get<double>(), 1.0);
    EXPECT_LE(r["downlink_mbps"].get<double>(), 20.0);
    EXPECT_GE(r["handshake_ms"].get<unsigned>(), 80u) << "at least two round trips of the handshake";
    EXPECT_GT(slow.dropped_to_client() + slow.dropped_to_target(), 0u);

    const auto good = diagnose(clean);
    ASSERT_FALSE(good.report.is_null()) << good.output;
    RecordProperty("impaired_report", bad.report.dump());
    RecordProperty("clean_report", good.report.dump());
    EXPECT_EQ(keys_of(good.report), kReportKeys);
    EXPECT_EQ(good.report["link_mode"], "lan");
    EXPECT_LE(good.report["rtt_avg_ms"].get<unsigned>(), 20u);
    EXPECT_LE(good.report["loss_percent"].get<double>(), 0.5);
    EXPECT_GT(good.report["downlink_mbps"].get<double>(), 3 * r["downlink_mbps"].get<double>());
}

}  // namespace
}  // namespace quorvi::nettest
