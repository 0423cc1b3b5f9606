// A host whose interface carries two addresses answers from the address it was dialled at: a
// client in another namespace is admitted by the LAN listener through either address (replies
// from the interface's primary address would never reach a client that dialled the second).

#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/CliHostPort.hpp"
#include "tests/net/support/NetTopology.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace quorvi::ffi {
namespace {

using namespace std::chrono_literals;

TEST(SecondAddressNetTest, ClientDiallingEitherAddressIsAdmitted) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    nettest::NetTopology topology(R"({"nodes": {
      "host":   {"links": {"lan": ["10.96.0.2/24", "10.96.0.3/24"]}},
      "client": {"links": {"lan": ["10.96.0.9/24"]}}
    }})");
    const auto dir = std::filesystem::temp_directory_path() / ("quorvi-second-address-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("QUORVI_MDNS_INTERFACES", "quorvi-test-none", 1);
    constexpr const char* kPin = "135790";
    nettest::ChildProcess host(topology.ns("host"), {QUORVI_CLI, "host", "--port", "0", "--pin", kPin,
                                                     "--config-dir", (dir / "host").string()});
    const auto listening = nettest::cli_host_port(host);
    ASSERT_TRUE(listening) << host.output();
    const std::string port = *listening;

    for (const char* address : {"10.96.0.2", "10.96.0.3"}) {
        SCOPED_TRACE(address);
        nettest::ChildProcess client(topology.ns("client"), {QUORVI_CLI, "connect", std::string(address) + ":" + port,
                                                             "--pin", kPin, "--config-dir", (dir / "client").string(),
                                                             "--frames", "1"});
        EXPECT_TRUE(client.wait_for_output("] status: connected to host: ", 20s)) << client.output();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace quorvi::ffi
