// quorvi_start_discovery and quorvi_list_peers_json inside a network namespace, with an
// independent multicast DNS publisher (python-zeroconf) on the other side of a bridge.

#include "core/discovery/DiscoveryService.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/ZeroconfPeer.hpp"
#include "tests/unit/ffi/FakeP2p.hpp"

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
  "a": {"links": {"lan": ["10.93.0.2/24"]}},
  "b": {"links": {"lan": ["10.93.0.3/24"]}}
}})";

std::string take(char* text) {
    std::string out = text != nullptr ? text : "<null>";
    quorvi_free_string(text);
    return out;
}

TEST(DiscoveryExportsNetTest, AZeroconfPeerIsListed) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    nettest::NetTopology topology(kTopology);
    char dir[] = "/tmp/quorvi-ffi-net-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ::setenv("QUORVI_CONFIG_DIR", dir, 1);
    // Multicast DNS only on the topology's bridge.
    ::setenv("QUORVI_MDNS_INTERFACES", "lan", 1);

    QuorviRuntime* runtime = quorvi_runtime_create("Seeker");
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(take(quorvi_list_peers_json(runtime)), "[]");
    {
        // The discovery service's sockets and threads are made in A's namespace.
        nettest::NetnsScope in(topology.ns("a"));
        ASSERT_EQ(quorvi_start_discovery(runtime), QUORVI_OK);
        // Again: the same service browses once more.
        ASSERT_EQ(quorvi_start_discovery(runtime), QUORVI_OK);
    }
    nettest::LineProcess zc({"ip", "netns", "exec", topology.ns("b"), "/usr/bin/python3", nettest::zeroconf_peer_script(), "publish",
                              "10.93.0.3", "zc-ffi", "7100", "v=1", "id=zc-ffi-1", "name=Zeroconf Peer", "os=linux",
                              "code=123456789"});
    ASSERT_TRUE(zc.read_line(8s));  // {"event": "published"}

    const std::string expected =
        R"([{"device_id":"zc-ffi-1","device_name":"Zeroconf Peer","os":"linux","addresses":["10.93.0.3"],)"
        R"("port":7100,"protocol_version":1,"device_code":"123456789","endpoint_id":""}])";
    const discovery::PeerTable* table = nullptr;
    {
        std::lock_guard lock(runtime->discovery_slot->mutex);
        ASSERT_TRUE(runtime->discovery_slot->service);
        table = &runtime->discovery_slot->service->peers();
    }
    std::string listed = take(quorvi_list_peers_json(runtime));
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    std::uint64_t seen = table->generation();
    while (listed != expected && std::chrono::steady_clock::now() < deadline) {
        seen = table->wait_change(seen, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()));
        listed = take(quorvi_list_peers_json(runtime));
    }
    EXPECT_EQ(listed, expected);

    // A second runtime of the directory sees the same list: the service is the directory's.
    QuorviRuntime* second = quorvi_runtime_create(nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(take(quorvi_list_peers_json(second)), listed);
    const auto slot = runtime->discovery_slot;
    quorvi_runtime_destroy(second);
    quorvi_runtime_destroy(runtime);
    // The service belongs to the directory and outlives its runtimes; end it inside the test,
    // before the namespaces go.
    {
        std::lock_guard lock(slot->mutex);
        slot->service.reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Starting discovery warms the shared peer-to-peer endpoint up, unless one is live or a host is
// binding it for its WAN side.
TEST(DiscoveryExportsNetTest, StartingDiscoveryPrewarmsTheSharedEndpoint) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    nettest::NetTopology topology(kTopology);
    char dir[] = "/tmp/quorvi-ffi-net-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ::setenv("QUORVI_CONFIG_DIR", dir, 1);
    ::setenv("QUORVI_MDNS_INTERFACES", "lan", 1);
    auto binder = testing::CountingBinder::make();
    install_p2p_binder(binder->binder());

    QuorviRuntime* runtime = quorvi_runtime_create("Warm");
    ASSERT_NE(runtime, nullptr);
    {
        nettest::NetnsScope in(topology.ns("a"));
        {
            std::lock_guard lock(runtime->host_lease.mutex);
            runtime->host_lease.lease.emplace(runtime->shared_p2p);
        }
        ASSERT_EQ(quorvi_start_discovery(runtime), QUORVI_OK);
        EXPECT_EQ(binder->binds(), 0u) << "no prewarm while a host lease is held";

        runtime->stop_host_wan_signal_and_release_lease();
        ASSERT_EQ(quorvi_start_discovery(runtime), QUORVI_OK);
        auto endpoint = binder->wait_for_endpoint(1);
        ASSERT_TRUE(endpoint);
        EXPECT_TRUE(endpoint->wait_until_online_asked()) << "the prewarm waits for it to come online";
        EXPECT_TRUE(runtime->shared_p2p->has_live_endpoint());
        EXPECT_EQ(binder->calls().at(0).port, 0);
        EXPECT_FALSE(binder->calls().at(0).probe_relays);

        ASSERT_EQ(quorvi_start_discovery(runtime), QUORVI_OK);
        EXPECT_EQ(binder->binds(), 1u) << "a live endpoint is not warmed again";
    }
    const auto slot = runtime->discovery_slot;
    quorvi_runtime_destroy(runtime);
    // The directory's last runtime closes the idle endpoint.
    EXPECT_TRUE(binder->endpoint(1)->wait_until_closed());
    {
        std::lock_guard lock(slot->mutex);
        slot->service.reset();
    }
    install_p2p_binder({});
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace quorvi::ffi
