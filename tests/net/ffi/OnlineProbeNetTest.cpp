// quorvi-cli probe (quorvi_probe_devices_online) on one LAN bridge: a quorvi host and a
// python-zeroconf peer advertise themselves, the coordination fixture knows one registered
// device. Local peers answer "lan" by code or address (an address that merely begins like a
// peer's is not one), the registered device "wan" through a single batch request, the rest
// "offline", each with the name it goes by.

#include "core/wan/CoordClient.hpp"
#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/CoordServer.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/TestCertificates.hpp"
#include "tests/net/support/ZeroconfPeer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quorvi::ffi::online_probe_net {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Runs one batch of five saved targets through the probe and checks both the printed answer and
// the traffic it caused. The test builds the namespaces, registers device C with the coordination
// fixture, then brings up host A and peer B, and starts the probe only once both have reported in.
// The answer is compared as a whole array, so order counts as well as content. The request
// recorded by the fixture is then taken apart to see which device was asked about.
constexpr const char* kTopology = R"({"nodes": {
  "client": {"links": {"lan": ["10.20.0.3/24"]}},
  "a":      {"links": {"lan": ["10.20.0.5/24"]}},
  "b":      {"links": {"lan": ["10.20.0.2/24"]}},
  "coord":  {"links": {"lan": ["10.20.0.9/24"]}}
}})";
constexpr const char* kCodeC = "234567891";
constexpr const char* kPinC = "1357";

// A missing or empty file yields empty text, on which parse throws, so the test fails here and
// does not go on with a null value.
Json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// Points QUORVI_COORD_URL at a fixture while it lives; the program's own setting comes back after.
class CoordUrlSetting {
public:
    explicit CoordUrlSetting(const std::string& url) {
        // The value is copied before setenv runs, because setenv may invalidate the pointer getenv
        // returned. An unset variable leaves before_ empty, which differs from one set to an empty
        // string.
        if (const char* before = std::getenv("QUORVI_COORD_URL")) before_ = before;
        ::setenv("QUORVI_COORD_URL", url.c_str(), 1);
    }
    ~CoordUrlSetting() {
        if (before_) {
            ::setenv("QUORVI_COORD_URL", before_->c_str(), 1);
        } else {
                }
    }
    CoordUrlSetting(const CoordUrlSetting&) = delete;
    CoordUrlSetting& operator=(const CoordUrlSetting&) = delete;

private:
    std::optional<std::string> before_;
};

// The online flag follows from via: "lan" and "wan" give true, "offline" gives false.
Json result(const std::string& id, const std::string& via, const std::string& name) {
    return {{"id", id}, {"online", via != "offline"}, {"via", via}, {"remote_name", name}};
}

TEST(OnlineProbeNetTest, LocalPeersByCodeOrAddressRegisteredDeviceByOneBatchRequest) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    nettest::NetTopology topology(kTopology);
    const auto dir = std::filesystem::temp_directory_path() / ("quorvi-probe-net-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("QUORVI_MDNS_INTERFACES", "lan", 1);
    nettest::TestCertificates certs;
    ::setenv("SSL_CERT_FILE", certs.ca_file().c_str(), 1);
    nettest::CoordServer coord(topology.ns("coord"), "10.20.0.9", certs.server("coord", {}, {"10.20.0.9"}, false));
    coord.control({{"pins", {{kCodeC, kPinC}}},
                   {"devices",
                    {{{"device_code", kCodeC}, {"endpoint_id", std::string(64, 'c')}, {"device_name", "Host C"}}}}});
    // The client's identity is made by the probe itself, its coordination URL from this setting.
    const CoordUrlSetting coord_url(coord.base_url());

    nettest::ChildProcess host_a(topology.ns("a"), {QUORVI_CLI, "host", "--port", "0", "--pin", "246810",
                                                    "--config-dir", (dir / "a").string()});
    // The identity file is read only after this line has appeared, as the host creates it during
    // its start.
    ASSERT_TRUE(host_a.wait_for_output("access PIN", 10s)) << host_a.output();
    const auto a_identity = read_json(dir / "a" / "identity.json");
    const std::string code_a = a_identity["device_code"];
    // Groups the code in threes, so 234567891 would become "234 567 891"; the last part takes
    // whatever follows the sixth digit.
    const std::string grouped_a = code_a.substr(0, 3) + " " + code_a.substr(3, 3) + " " + code_a.substr(6);
    nettest::LineProcess peer_b({"ip", "netns", "exec", topology.ns("b"), "/usr/bin/python3",
                                 nettest::zeroconf_peer_script(), "publish", "10.20.0.2", "bee", "39481", "v=1",
                                 "id=bee-1", "name=Bee", "os=linux", "code=345678912"});
    ASSERT_TRUE(peer_b.read_line(8s));

    const Json queries = {
        {{"id", "C"}, {"target", "234 567 891"}, {"pin", kPinC}},
        {{"id", "A"}, {"target", grouped_a}},
        {{"id", "B'"}, {"target", "10.20.0.20"}},
        {{"id", "B"}, {"target", "10.20.0.2:39481"}},
        {{"id", "D"}, {"target", "987654321"}},
    };
    const auto file = dir / "saved.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the probe opens it.
    std::ofstream(file) << queries.dump();
    nettest::ChildProcess probe(topology.ns("client"), {QUORVI_CLI, "probe", file.string(), "--discover",
                                                        "--config-dir", (dir / "client").string()});
    ASSERT_TRUE(probe.wait_for_output("\"id\":\"D\"", 20s)) << probe.output();
    std::string answer;
    std::istringstream lines(probe.output());
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('[')) answer = line;
    }
    ASSERT_FALSE(answer.empty()) << probe.output();
    // C was asked first but is expected last, after the four others in query order.
    EXPECT_EQ(Json::parse(answer),
              Json::array({result("A", "lan", a_identity["device_name"]), result("B'", "offline", ""),
                           result("B", "lan", "Bee"), result("D", "offline", ""), result("C", "wan", "Host C")}))
        << answer;
    const auto requests = coord.take_requests(1);
    ASSERT_EQ(requests.size(), 1U) << "one batch request for the device only the service can tell about";
    EXPECT_EQ(requests[0]["path"], "/v1/resolve-batch");
    const auto body = Json::parse(requests[0]["body"].get<std::string>());
    ASSERT_EQ(body["queries"].size(), 1U);
    // The query spelled the code with spaces, yet the proof must equal the one computed from the
    // bare digits.
    EXPECT_EQ(body["queries"][0]["pin_proof_hex"], wan::compute_pin_proof_hex(kCodeC, kPinC));

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace quorvi::ffi::online_probe_net
