// quorvi-cli host and the client commands, both on the core's C interface, in two namespaces on
// one LAN bridge: discovery finds the host, the client is admitted by PIN, asks for the host's
// applications, receives frames, drops a file and leaves; the host's texts are exact and never
// carry the PIN.

#include "core/identity/DeviceCode.hpp"
#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/CliHostPort.hpp"
#include "tests/net/support/NetTopology.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace quorvi::ffi {
namespace {

using namespace std::chrono_literals;

// Three quorvi-cli processes run against each other, and everything is judged from their captured
// output and the identity.json files they leave in their config directories. The host starts
// first, because its output gives the port and its identity file the device code and id that the
// later checks compare with. A peers run and then a connect run follow on the client side, sharing
// one config directory. The host's output is read twice: once after start-up, and again after it
// has stopped, when it also holds the client's session.
constexpr const char* kTopology = R"({"nodes": {
  "host":   {"links": {"lan": ["10.95.0.2/24"]}},
  "client": {"links": {"lan": ["10.95.0.3/24"]}}
}})";
constexpr const char* kPin = "135790";

// A file that is missing or empty gives an empty string, on which the parse throws, so the test
// fails instead of going on with a null value.
nlohmann::json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CliHostNetTest, ClientInAnotherNamespaceFindsConnectsAndLeaves) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    // Declared before the processes, so it is destroyed after them, even when a failed ASSERT
    // returns early.
    nettest::NetTopology topology(kTopology);
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    const auto dir = std::filesystem::temp_directory_path() / ("quorvi-cli-host-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("QUORVI_MDNS_INTERFACES", "lan", 1);
    {
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the client is told to send the file.
        std::ofstream(dir / "note.txt") << "a file for the host\n";
    }

    // Port 0 leaves the choice to the system, so the real port has to be taken from the host's
    // output.
    nettest::ChildProcess host(topology.ns("host"), {QUORVI_CLI, "host", "--port", "0", "--pin", kPin,
                                                     "--config-dir", (dir / "host").string()});
    const auto listening = nettest::cli_host_port(host);
    ASSERT_TRUE(listening) << host.output();
    const std::string port = *listening;
    // A copy of the output so far: both start-up lines must already be in it.
    auto out = host.output();
    const auto host_identity = read_json(dir / "host" / "identity.json");
    const std::string code = host_identity["device_code"];
    EXPECT_TRUE(contains(out, "] status: host listening on port " + port + " | 设备码: " +
                                  identity::format_device_code(code) + "\n"))
        << out;
    EXPECT_TRUE(contains(out, "] access PIN " + std::string(kPin) + "\n")) << out;

    {
        nettest::ChildProcess peers(topology.ns("client"), {QUORVI_CLI, "peers", "--config-dir",
                                                            (dir / "client").string(), "--seconds", "20",
                                                            "--until-found"});
        ASSERT_TRUE(peers.wait_for_output("\"addresses\":[\"10.95.0.2\"", 20s)) << peers.output();
        const auto listed = peers.output();
        EXPECT_TRUE(contains(listed, "\"device_id\":\"" + host_identity["device_id"].get<std::string>() + "\""));
        EXPECT_TRUE(contains(listed, "\"os\":\"macos\"")) << listed;
        // The closing comma rules out a longer number: without it, port 4512 would also match
        // 45123.
        EXPECT_TRUE(contains(listed, "\"port\":" + port + ",")) << listed;
        EXPECT_TRUE(contains(listed, "\"device_code\":\"" + code + "\"")) << listed;
    }

    nettest::ChildProcess client(topology.ns("client"),
                                 {QUORVI_CLI, "connect", "10.95.0.2:" + port, "--pin", kPin, "--config-dir",
                                  (dir / "client").string(), "--apps", "--file", (dir / "note.txt").string(),
                                  "--frames", "5"});
    ASSERT_TRUE(client.wait_for_output("5 frames from the host, closing the session", 20s)) << client.output();
    const auto client_out = client.output();
    EXPECT_TRUE(contains(client_out, "] status: connected to host: ")) << client_out;
    EXPECT_TRUE(contains(client_out, R"("type":"list_apps_resp","apps":[{"bundle_id":"com.quorvi.demo.editor")"))
        << client_out;
    EXPECT_TRUE(contains(client_out, "] video: window 1 codec 1 flags 1 640x360")) << client_out;

    // The host must have noticed the client leaving before it is stopped, or the session's last
    // lines could be missing from its output.
    ASSERT_TRUE(host.wait_for_output("] status: client disconnected", 10s)) << host.output();
    host.stop();
    out = host.output();
    const std::string client_name = read_json(dir / "client" / "identity.json")["device_name"];
    EXPECT_TRUE(contains(out, "] status: client connected: " + client_name + " (LAN/IP)\n")) << out;
    EXPECT_TRUE(contains(out, R"(] event: {"type":"link_quality","link_mode":"lan")")) << out;
    EXPECT_TRUE(contains(out, R"(] event: {"type":"list_apps_req")")) << out;
    EXPECT_TRUE(contains(out, R"("type":"file_drop")")) << out;
    EXPECT_TRUE(contains(out, "] stopped")) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Only status lines are searched, since the host prints the PIN on its own "access PIN"
        // line, which is expected above.
        if (contains(line, "] status: ")) {
            EXPECT_FALSE(contains(line, kPin)) << line;
        }
    }
    std::error_code ec;
    // With an error code passed, a failed removal does not throw and so cannot fail the test.
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace quorvi::ffi
