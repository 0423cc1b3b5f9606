// The host's WAN side end to end: quorvi-cli host behind one NAT router registers with the
// coordination fixture on the public node, and a Quorvi client (quorvi_p2p_peer connect) behind
// the other finds it by device code and PIN and is admitted over the peer-to-peer endpoint.

#include "tests/e2e/p2p/support/NatWorld.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace quorvi::p2ptest {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kHostPin = "135790";

struct HostWanWorld {
    explicit HostWanWorld(Nat host_router) : world(NatLayout{.router_a = host_router, .coordination = true}) {
        world.coord().control({{"pins", {{"*", kHostPin}}}});
        dir = std::filesystem::temp_directory_path() / ("quorvi-host-wan-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
    }
    ~HostWanWorld() {
        // quorvi-cli host stops on SIGTERM and ends cleanly.
        if (host) {
            EXPECT_EQ(host->stop(), 0) << host->transcript();
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // quorvi-cli host in node "a" with the fixture and the relay; once it printed `status`.
    void start_host(const std::string& status) {
        host = world.run("a", QUORVI_CLI,
                         {"host", "--port", "39481", "--pin", kHostPin, "--config-dir", dir.string(), "--wan",
                          "--coord-url", world.coord().base_url(), "--relay", kRelayUrl});
        ASSERT_TRUE(host->wait_containing("] coord status: " + status, 20s)) << host->transcript();
    }

    std::string device_code() const {
        std::ifstream file(dir / "identity.json");
        return Json::parse(file)["device_code"];
    }

    NatWorld world;
    std::filesystem::path dir;
    std::unique_ptr<PeerProcess> host;
};

TEST(HostWanE2eTest, RegistersBehindConeNatAndAdmitsByCodeAndPin) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    HostWanWorld w(Nat::Cone);
    w.start_host("跨网就绪（寻址服务 + 中继在线）");
    // The connection string is printed once published, before the registration's status.
    std::optional<std::string> ticket_line;
    for (const auto& line : w.host->lines()) {
        if (line.find("] connection string: quorvi://") != std::string::npos) ticket_line = line;
    }
    ASSERT_TRUE(ticket_line) << w.host->transcript();
    const auto registrations = w.world.coord().take_requests(1);
    ASSERT_FALSE(registrations.empty());
    EXPECT_EQ(registrations.back()["path"], "/v1/register");
    EXPECT_EQ(registrations.back()["verdict"], "registered") << registrations.back().dump();

    auto client = w.world.run("b", peer_program(),
                              {"connect", w.device_code(), "--pin", kHostPin, "--coord-url",
                               w.world.coord().base_url(), "--relay", kRelayUrl});
    const auto admitted = client->wait_for("admitted ", 30s);
    ASSERT_TRUE(admitted) << client->transcript();
    const auto connected = w.host->wait_containing("] status: client connected: quorvi-p2p-peer (", 10s);
    ASSERT_TRUE(connected) << w.host->transcript();
    // Behind cone NATs the punched path carries the session. The handshake may have come over the
    // relay while the punch was still under way (a busy machine): then the link moves to the
    // direct path, which the host's next link-quality report shows.
    if (!std::regex_search(*connected, std::regex(R"(\(wan_direct, \d+ms\)$)"))) {
        EXPECT_TRUE(w.host->wait_containing(R"("link_mode":"wan_direct")", 20s)) << w.host->transcript();
    }
    client->quit();
    EXPECT_TRUE(w.host->wait_containing("] status: client disconnected", 10s)) << w.host->transcript();

    // An address added on the host's interface: one registration with the new connection string.
    (void)w.world.coord().take_requests();
    const auto added = std::chrono::steady_clock::now();
    ASSERT_EQ(nettest::run_command(w.world.ns("a"), {"ip", "addr", "add", "10.1.0.77/24", "dev", "lana"}).status, 0);
    const auto again = w.world.coord().take_requests(1);
    const auto took = std::chrono::steady_clock::now() - added;
    ASSERT_EQ(again.size(), 1u);
    EXPECT_LT(took, 2s);
    EXPECT_NE(again[0]["body"].get<std::string>().find("quorvi://"), std::string::npos);
    EXPECT_TRUE(w.host->wait_containing("] connection string: quorvi://", 5s)) << w.host->transcript();
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(w.world.coord().take_requests().empty());

    // A wrong PIN over the connection string: the host refuses it with the user's text.
    const std::string ticket = ticket_line->substr(ticket_line->find("quorvi://"));
    auto wrong = w.world.run("b", peer_program(), {"connect", ticket, "--pin", "000000", "--relay", kRelayUrl});
    const auto refused = wrong->wait_for("refused ", 30s);
    ASSERT_TRUE(refused) << wrong->transcript();
    EXPECT_NE(refused->find("设备代码不存在或访问密码错误"), std::string::npos) << *refused;
}

TEST(HostWanE2eTest, SymmetricNatAdmitsOverTheRelay) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    HostWanWorld w(Nat::Symmetric);
    w.start_host("跨网就绪（寻址服务 + 中继在线）");
    auto client = w.world.run("b", peer_program(),
                              {"connect", w.device_code(), "--pin", kHostPin, "--coord-url",
                               w.world.coord().base_url(), "--relay", kRelayUrl});
    ASSERT_TRUE(client->wait_for("admitted ", 30s)) << client->transcript();
    const auto connected = w.host->wait_containing("] status: client connected: quorvi-p2p-peer (", 10s);
    ASSERT_TRUE(connected) << w.host->transcript();
    EXPECT_TRUE(std::regex_search(*connected, std::regex(R"(\(wan_relay, \d+ms\)$)"))) << *connected;
}

}  // namespace
}  // namespace quorvi::p2ptest
