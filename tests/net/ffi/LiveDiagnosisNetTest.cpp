// The diagnosis of a live session from behind a cone router to a quorvi-cli host on the "public"
// side, with coturn there as the only STUN server. quorvi-cli connect --diagnose-live: the shared
// endpoint warmed up while discovery waits caches a cone label, and the diagnosis takes that label
// without a STUN request of its own. The exports in this process: new relays drop the idle
// endpoint and its label, and the diagnosis then asks coturn itself.

#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "core/include/quorvi.h"
#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/CliHostPort.hpp"
#include "tests/net/support/CoturnServer.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/PacketCapture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::ffi::live_diagnosis_net {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTopology = R"({"nodes": {
  "stun":   {"links": {"pub": ["100.64.62.2/24", "100.64.62.3/24"]}},
  "host":   {"links": {"pub": ["100.64.62.20/24"]}},
  "cone":   {"links": {"lan": ["10.62.1.1/24"], "pub": ["100.64.62.11/24"]},
             "forward": true, "masquerade": {"out": "pub", "mode": ""}},
  "client": {"links": {"lan": ["10.62.1.2/24"]}, "routes": ["default via 10.62.1.1"]}
}})";
constexpr const char* kPin = "864200";

// Milliseconds since local midnight of a quorvi-cli log line's "[HH:MM:SS.mmm]" stamp.
std::optional<long> log_time_ms(const std::string& output, const std::string& text) {
    std::istringstream lines(output);
    const std::regex stamp(R"(^\[(\d\d):(\d\d):(\d\d)\.(\d\d\d)\] )");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (line.find(text) == std::string::npos || !std::regex_search(line, m, stamp)) continue;
        return ((std::stol(m[1]) * 60 + std::stol(m[2])) * 60 + std::stol(m[3])) * 1000 + std::stol(m[4]);
    }
    return std::nullopt;
}

// The same for a capture time in seconds since the epoch.
long local_time_ms(double epoch_seconds) {
    const auto whole = static_cast<std::time_t>(epoch_seconds);
    std::tm local{};
    ::localtime_r(&whole, &local);
    const auto ms = static_cast<long>((epoch_seconds - static_cast<double>(whole)) * 1000);
    return ((local.tm_hour * 60L + local.tm_min) * 60 + local.tm_sec) * 1000 + ms;
}

class LiveDiagnosisNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        topology.emplace(kTopology);
        dir = std::filesystem::temp_directory_path() / ("quorvi-live-diag-net-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        coturn.emplace(topology->ns("stun"), std::vector<std::string>{"100.64.62.2", "100.64.62.3"});
        ::setenv("QUORVI_STUN_SERVERS", coturn->server_list().c_str(), 1);
        ::setenv("QUORVI_MDNS_INTERFACES", "lan", 1);
        host.emplace(topology->ns("host"), std::vector<std::string>{QUORVI_CLI, "host", "--port", "0", "--pin", kPin,
                                                                    "--config-dir", (dir / "host").string()});
        const auto listening = nettest::cli_host_port(*host);
        ASSERT_TRUE(listening) << host->output();
        port = *listening;
        // Only what leaves the router: the host's own STUN requests are not the client's.
        capture.emplace(topology->ns("stun"), "pub", "udp dst port 3478 and src host 100.64.62.11");
    }
    void TearDown() override {
        host.reset();
        capture.reset();
        coturn.reset();
        topology.reset();
        ::unsetenv("QUORVI_STUN_SERVERS");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // When each STUN request from behind the router reached the public side, as local times.
    std::vector<long> stun_requests() {
        capture->stop();
        std::vector<long> at;
        for (const auto& row : capture->fields("udp.dstport == 3478", {"frame.time_epoch"})) {
            at.push_back(local_time_ms(std::stod(row)));
        }
        return at;
    }

    std::optional<nettest::NetTopology> topology;
    std::filesystem::path dir;
    std::optional<nettest::CoturnServer> coturn;
    std::optional<nettest::ChildProcess> host;
    std::optional<nettest::PacketCapture> capture;
    std::string port;
};

TEST_F(LiveDiagnosisNetTest, CachedLabelIsTakenWithoutAStunRequest) {
    // --discover waits 3 s for the host, which multicast DNS never shows across the router; the
    // endpoint warmed up meanwhile probes coturn and caches its label.
    nettest::ChildProcess client(topology->ns("client"),
                                 {QUORVI_CLI, "connect", "100.64.62.20:" + port, "--pin", kPin, "--discover",
                                  "--diagnose-live", "--config-dir", (dir / "client").string()});
    ASSERT_TRUE(client.wait_for_output("\"host_active_streams\"", 30s)) << client.output();
    const auto output = client.output();
    SCOPED_TRACE(output);
    nlohmann::json report;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('{')) report = nlohmann::json::parse(line);
    }
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["is_live_session"], true);
    EXPECT_EQ(report["local_nat_type"], "cone") << "the label cached by the warmed-up endpoint";

    const auto connecting = log_time_ms(output, "] connecting to ");
    ASSERT_TRUE(connecting);
    const auto requests = stun_requests();
    EXPECT_FALSE(requests.empty()) << "the warm-up's probe reached coturn";
    for (const auto at : requests) EXPECT_LT(at, *connecting) << "a STUN request after the connection began";
}

// What the client runtime's callbacks delivered, from the core's threads.
struct ClientEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> statuses;
    std::optional<std::string> report;

    static void on_status(void* context, const char* text) {
        auto* self = static_cast<ClientEvents*>(context);
        std::lock_guard lock(self->mutex);
        self->statuses.emplace_back(text);
        self->changed.notify_all();
    }
    static void on_report(void* context, const char* json) {
        auto* self = static_cast<ClientEvents*>(context);
        std::lock_guard lock(self->mutex);
        self->report = json;
        self->changed.notify_all();
    }
    static void on_control(void*, const char*) {}
    static void on_video(void*, uint8_t, uint8_t, uint32_t, uint64_t, uint16_t, uint16_t, const uint8_t*, size_t) {}

    bool wait(std::chrono::milliseconds limit, const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
};

// Polls `condition` every 20 ms until it holds or `limit` passed; whether it held.
bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

long now_local_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return local_time_ms(std::chrono::duration<double>(since_epoch).count());
}

TEST_F(LiveDiagnosisNetTest, WithNothingCachedTheDiagnosisAsksCoturnItself) {
    ::setenv("QUORVI_CONFIG_DIR", (dir / "in-process").string().c_str(), 1);
    ClientEvents events;
    QuorviRuntime* runtime = nullptr;
    {
        // The runtime's threads, and with them every socket of the connect and the diagnosis,
        // are made in the client's namespace.
        nettest::NetnsScope in(topology->ns("client"));
        runtime = quorvi_runtime_create("Live Client");
        ASSERT_NE(runtime, nullptr);
        ASSERT_EQ(quorvi_connect_smart(runtime, "100.64.62.20", static_cast<uint16_t>(std::stoi(port)), kPin,
                                       ClientEvents::on_control, ClientEvents::on_video, ClientEvents::on_status,
                                       &events),
                  QUORVI_OK);
    }
    const auto status_lines = [&] {
        std::lock_guard lock(events.mutex);
        std::string out;
        for (const auto& s : events.statuses) out += s + "\n";
        return out;
    };
    ASSERT_TRUE(events.wait(30s, [&] {
        return !events.statuses.empty() && events.statuses.back().starts_with("connected to host: ");
    })) << status_lines();
    // The endpoint warmed up for the connect cached coturn's answer; new relays drop the idle
    // endpoint, and its label with it.
    const auto shared = runtime->shared_p2p;
    ASSERT_TRUE(eventually(10s, [&] { return shared->cached_stun_outcome().has_value(); }))
        << "the warm-up's probe never cached a label";
    ASSERT_EQ(quorvi_set_wan_config_json(
                  runtime, R"({"relay_url":"https://100.64.62.3:9","enable_public_fallback":false})"),
              QUORVI_OK);
    ASSERT_TRUE(eventually(10s, [&] { return !shared->cached_stun_outcome().has_value(); }))
        << "the idle endpoint kept its label after the relays changed";

    const long diagnosis_began = now_local_ms();
    ASSERT_EQ(quorvi_diagnose_active_session(runtime, nullptr, ClientEvents::on_report, &events), QUORVI_OK);
    ASSERT_TRUE(events.wait(30s, [&] { return events.report.has_value(); })) << "no report of the live session";
    const auto report = nlohmann::json::parse(*events.report);
    SCOPED_TRACE(report.dump());
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["is_live_session"], true);
    EXPECT_EQ(report["local_nat_type"], "cone") << "the label of the diagnosis's own probe";
    quorvi_disconnect(runtime);
    quorvi_runtime_destroy(runtime);

    const auto requests = stun_requests();
    const auto during = std::count_if(requests.begin(), requests.end(), [&](long at) { return at >= diagnosis_began; });
    EXPECT_GT(during, 0) << "coturn saw no STUN request once the diagnosis began";
}

}  // namespace
}  // namespace quorvi::ffi::live_diagnosis_net
