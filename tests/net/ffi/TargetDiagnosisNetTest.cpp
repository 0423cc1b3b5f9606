// quorvi-cli diagnose (quorvi_diagnose_target) on one LAN bridge: a trusted host that multicast
// DNS finds by its device code is measured over the LAN with a diagnostic-only session it never
// makes its client; a device advertising the same code that nobody trusts receives not a single
// packet from a diagnosis, nor does the access password reach it.

#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/CliHostPort.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/ZeroconfPeer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace quorvi::ffi::target_diagnosis_net {
namespace {

using namespace std::chrono_literals;

// Runs the diagnose command by device code and checks what it reports and whom it contacts. The
// fixture starts a host, learns its port and code, and diagnose() runs a client whose config
// directory decides whether that host is already trusted. Output is split into stage lines and one
// JSON report, which the tests compare with what the host or a listening socket saw. One test
// connects first to establish trust; the other stops the host and lets an impostor advertise its
// code.
constexpr const char* kTopology = R"({"nodes": {
  "host":     {"links": {"lan": ["10.96.0.2/24"]}},
  "client":   {"links": {"lan": ["10.96.0.3/24"]}},
  "impostor": {"links": {"lan": ["10.96.0.4/24"]}}
}})";
constexpr const char* kPin = "135790";
// Both the listening socket and the advertisement use this port, so a packet sent to the
// advertised address would be seen. It is text because it goes into command lines and the Python
// source.
constexpr const char* kImpostorPort = "7311";

nlohmann::json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct Diagnosis {
    std::string output;
    std::vector<std::string> stages;
    // Stays null when the output holds no line starting with a brace; the tests check for that
    // before reading keys.
    nlohmann::json report;
};

Diagnosis read_diagnosis(const std::string& output) {
    Diagnosis d{output, {}, nullptr};
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('{')) {
            d.report = nlohmann::json::parse(line);
        } else if (const auto at = line.find("] stage:"); at != std::string::npos) {
            // The match begins at the bracket, so skipping two characters drops "] " and leaves,
            // for example, "stage:latency".
            d.stages.push_back(line.substr(at + 2));
        }
    }
    return d;
}

class TargetDiagnosisNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs, so it has to cope
        // with empty optionals and an empty path.
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        topology.emplace(kTopology);
        dir = std::filesystem::temp_directory_path() / ("quorvi-diag-net-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("QUORVI_MDNS_INTERFACES", "lan", 1);
        host.emplace(topology->ns("host"), std::vector<std::string>{QUORVI_CLI, "host", "--port", "0", "--pin", kPin,
                                                                    "--config-dir", (dir / "host").string()});
        const auto listening = nettest::cli_host_port(*host);
        // The port is dereferenced next, so a missing one must end SetUp; a fatal failure here
        // also keeps the test body from running.
        ASSERT_TRUE(listening) << host->output();
        port = *listening;
        code = read_json(dir / "host" / "identity.json")["device_code"];
    }
    void TearDown() override {
        // The host is stopped before its namespace goes away and before its config directory is
        // deleted.
        host.reset();
        topology.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    Diagnosis diagnose(const std::string& config, const std::string& pin) {
        nettest::ChildProcess client(topology->ns("client"),
                                     {QUORVI_CLI, "diagnose", code, "--discover", "--pin", pin, "--config-dir",
                                      (dir / config).string()});
        // Failure reports carry this key too, so the same wait serves both tests. ASSERT cannot be
        // used in a function that returns a value; after a time-out the callers' null check on the
        // report ends the test.
        EXPECT_TRUE(client.wait_for_output("\"host_active_streams\"", 40s)) << client.output();
        return read_diagnosis(client.output());
    }

    std::optional<nettest::NetTopology> topology;
    std::filesystem::path dir;
    std::optional<nettest::ChildProcess> host;
    std::string port;
    std::string code;
};

TEST_F(TargetDiagnosisNetTest, TrustedHostFoundByMulticastDnsIsMeasuredOverTheLan) {
    {
        // The first connect by address makes the host a trusted one, its certificate pinned.
        nettest::ChildProcess first(topology->ns("client"),
                                    {QUORVI_CLI, "connect", "10.96.0.2:" + port, "--pin", kPin, "--frames", "1",
                                     "--config-dir", (dir / "client").string()});
        ASSERT_TRUE(first.wait_for_output("1 frames from the host, closing the session", 20s)) << first.output();
    }
    // Waits until the host has noticed the first client leaving, so the diagnosis does not overlap
    // that session.
    ASSERT_TRUE(host->wait_for_output("] status: client disconnected", 10s)) << host->output();

    // The same config directory as the first connect, hence the same trusted host.
    const auto d = diagnose("client", kPin);
    SCOPED_TRACE(d.output);
    ASSERT_FALSE(d.report.is_null());
    EXPECT_EQ(d.report["ok"], true);
    EXPECT_EQ(d.report["link_mode"], "lan");
    EXPECT_EQ(d.report["remote_addr"], "10.96.0.2:" + port);
    EXPECT_EQ(d.report["same_lan_subnet_missed"], false);
    EXPECT_EQ(d.report["probe_supported"], true);
    EXPECT_EQ(d.report.size(), 33U);
    EXPECT_EQ(d.stages,
              (std::vector<std::string>{"stage:handshake", "stage:latency", "stage:bandwidth", "stage:summary"}));
    // The one expected line comes from the first connect; a diagnosis admitted as a client would
    // make it two.
    EXPECT_EQ(count_of(host->output(), "] status: client connected: "), 1U)
        << "the diagnostic session never became the host's client";
}

// The impostor advertises the host's code from another device id; the client trusts nobody, so
// the multicast DNS attempt is skipped without a word and the code, asked nowhere else (the
// coordination service is out of reach), ends in the not-found report.
TEST_F(TargetDiagnosisNetTest, ImpostorAdvertisingTheCodeReceivesNoPacket) {
    host.reset();  // only the impostor answers to the code now
    // Prints one line per datagram, flushed at once because Python buffers output to a pipe.
    nettest::LineProcess listener({"ip", "netns", "exec", topology->ns("impostor"), "/usr/bin/python3", "-c",
                                   "import socket,sys\n"
                                   "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                   "s.bind(('10.96.0.4'," + std::string(kImpostorPort) + "))\n"
                                   "print('listening',flush=True)\n"
                                   "while True:\n"
                                   "    d,a=s.recvfrom(65535)\n"
                                   "    print('packet',len(d),flush=True)\n"});
    // The socket must be bound before the advertisement starts, or an early packet could go
    // unseen.
    ASSERT_EQ(listener.read_line(10s), std::optional<std::string>("listening"));
    nettest::LineProcess publisher({"ip", "netns", "exec", topology->ns("impostor"), "/usr/bin/python3",
                                    nettest::zeroconf_peer_script(), "publish", "10.96.0.4", "impostor", kImpostorPort,
                                    "v=1", "id=impostor-1", "name=Impostor", "os=macos", "code=" + code});
    ASSERT_TRUE(publisher.read_line(8s));

    // This config directory has not been used for a connect, so it holds no trusted host.
    const auto d = diagnose("stranger", kPin);
    SCOPED_TRACE(d.output);
    ASSERT_FALSE(d.report.is_null());
    EXPECT_EQ(d.report["ok"], false);
    EXPECT_EQ(d.report["error"], "设备代码不存在或访问密码错误");
    EXPECT_NE(d.output.find(code), std::string::npos) << "discovery listed the impostor's advertisement";
    // The "listening" line was already consumed, so any further line means a packet arrived. The
    // half second leaves time for one still on its way when the diagnosis ended.
    EXPECT_EQ(listener.read_line(500ms), std::nullopt) << "the impostor received a packet";
}

}  // namespace
}  // namespace quorvi::ffi::target_diagnosis_net
