// The host's multicast DNS advertisement as an independent browser (python-zeroconf) sees it
// across a bridge: present while the host runs, gone with its goodbye after the stop; and a
// browse that discovery started before keeps listing through the stop.

#include "core/discovery/DiscoveryService.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/ZeroconfPeer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvi::ffi {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTopology = R"({"nodes": {
  "host":   {"links": {"lan": ["10.94.0.2/24"]}},
  "client": {"links": {"lan": ["10.94.0.3/24"]}}
}})";

std::string take(char* text) {
    std::string out = text != nullptr ? text : "<null>";
    quorvi_free_string(text);
    return out;
}

// The browser's next event line for `instance` (any other line is skipped); null when none came.
nlohmann::json next_event(nettest::LineProcess& browser, const std::string& instance, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = browser.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!line) break;
        auto event = nlohmann::json::parse(*line, nullptr, false);
        if (event.is_object() && event.value("name", "").starts_with(instance)) return event;
    }
    return nullptr;
}

TEST(HostAdvertisementNetTest, ZeroconfSeesTheAdvertAndItsRemovalWhileAnEarlierBrowseKeepsListing) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    nettest::NetTopology topology(kTopology);
    char dir[] = "/tmp/quorvi-host-net-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ::setenv("QUORVI_CONFIG_DIR", dir, 1);
    ::setenv("QUORVI_MDNS_INTERFACES", "lan", 1);

    // The first runtime of this process builds the core's workers, here inside the host's
    // namespace: the listener they bind belongs to it too.
    QuorviRuntime* runtime = nullptr;
    std::uint16_t port = 0;
    std::uint8_t pin[32] = "246810";
    nettest::LineProcess publisher({"ip", "netns", "exec", topology.ns("client"), "/usr/bin/python3",
                                    nettest::zeroconf_peer_script(), "publish", "10.94.0.3", "zc-peer", "7100", "v=1",
                                    "id=zc-peer-1", "name=Zeroconf Peer", "os=linux"});
    ASSERT_TRUE(publisher.read_line(8s));
    nettest::LineProcess browser(
        {"ip", "netns", "exec", topology.ns("client"), "/usr/bin/python3", nettest::zeroconf_peer_script(), "browse", "10.94.0.3"});
    {
        nettest::NetnsScope in(topology.ns("host"));
        runtime = quorvi_runtime_create("Advertised Host");
        ASSERT_NE(runtime, nullptr);
        ASSERT_EQ(quorvi_start_discovery(runtime), QUORVI_OK);
        port = quorvi_start_host(runtime, 0, pin, sizeof pin, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(port, 0);
    }
    const auto identity = nlohmann::json::parse(take(quorvi_get_identity_json(runtime)));
    const std::string device_id = identity["device_id"];
    const std::string instance = "quorvi-" + device_id.substr(0, 8);

    auto added = next_event(browser, instance, 15s);
    ASSERT_FALSE(added.is_null()) << "the advertisement was not seen";
    EXPECT_EQ(added["event"], "added");
    EXPECT_EQ(added["port"], port);
    using nlohmann::json;
    const json expected_txt = json::array({json::array({"v", "1"}),
                               json::array({"id", device_id}),
                               json::array({"name", "Advertised Host"}),
                               json::array({"os", "macos"}),
                               json::array({"code", identity["device_code"]}),
                               json::array({"pk", identity["endpoint_id"]})});
    EXPECT_EQ(added["txt"], expected_txt);
    EXPECT_EQ(added["addresses"][0], "10.94.0.2");

    // The discovery's browse found the published peer.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string peers = take(quorvi_list_peers_json(runtime));
    while (peers.find("zc-peer-1") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        peers = take(quorvi_list_peers_json(runtime));
    }
    ASSERT_NE(peers.find("zc-peer-1"), std::string::npos) << peers;

    quorvi_stop_host(runtime);
    auto removed = next_event(browser, instance, 10s);
    ASSERT_FALSE(removed.is_null()) << "no removal seen";
    EXPECT_EQ(removed["event"], "removed");
    // The browse started by discovery goes on: the peer is still listed, and a change is seen.
    EXPECT_NE(take(quorvi_list_peers_json(runtime)).find("zc-peer-1"), std::string::npos);
    publisher.write_line("withdraw");
    const auto gone_by = std::chrono::steady_clock::now() + 10s;
    while (take(quorvi_list_peers_json(runtime)) != "[]" && std::chrono::steady_clock::now() < gone_by) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(take(quorvi_list_peers_json(runtime)), "[]");

    const auto slot = runtime->discovery_slot;
    quorvi_runtime_destroy(runtime);
    {
        std::lock_guard lock(slot->mutex);
        slot->service.reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace quorvi::ffi
