// quorvi_get_session_peer_json: each runtime names the host of its own live session, whatever the
// directory's shared trust list says; nothing without a session, after a disconnect, or on a host.

#include "tests/unit/ffi/session/FfiSessionFixture.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <thread>

namespace quorvi::ffi::test {
namespace {

// Checks which host a runtime reports as its session peer while sessions start, run side by side
// and end. The helper turns the C string into JSON, frees it with quorvi_free_string once parsed,
// and maps a null result to nullopt, so the tests read "no peer" as false. The tests connect real
// host and client fixtures, wait for the recorded status texts, and only then ask for the peer.
std::optional<nlohmann::json> session_peer(QuorviRuntime* runtime) {
    char* text = quorvi_get_session_peer_json(runtime);
    if (text == nullptr) return std::nullopt;
    auto json = nlohmann::json::parse(text);
    quorvi_free_string(text);
    return json;
}

TEST(SessionPeerTest, TwoSessionsDialledAtOnceEachNameTheirOwnHost) {
    HostSide first_host("first-host");
    HostSide second_host("second-host");
    ClientSide first;
    ClientSide second;
    EXPECT_FALSE(session_peer(first.runtime()));
    EXPECT_FALSE(session_peer(nullptr));

    // Both connects start before either is waited for, so the two sessions come up side by side.
    ASSERT_EQ(first.connect(first_host.address()), 0);
    ASSERT_EQ(second.connect(second_host.address()), 0);
    ASSERT_TRUE(first.recorder.wait_prefix("status: connected to host: "));
    ASSERT_TRUE(second.recorder.wait_prefix("status: connected to host: "));

    const struct {
        ClientSide* client;
        HostSide* host;
        const char* name;
    } cases[] = {{&first, &first_host, "first-host"}, {&second, &second_host, "second-host"}};
    for (const auto& c : cases) {
        const auto peer = session_peer(c.client->runtime());
        ASSERT_TRUE(peer) << c.name;
        // Exactly two fields: device_id and device_name, both checked below.
        EXPECT_EQ(peer->size(), 2u) << peer->dump();
        EXPECT_EQ(peer->value("device_id", ""), c.host->runtime()->snapshot_identity().device_id) << c.name;
        EXPECT_EQ(peer->value("device_name", ""), c.name);
    }
    // The admitting side holds a client session, not one it dialled.
    ASSERT_TRUE(first_host.wait_attached());
    EXPECT_FALSE(session_peer(first_host.runtime()));

    quorvi_disconnect(first.runtime());
    // Asked with no wait in between: the peer must be gone by the time quorvi_disconnect returns.
    EXPECT_FALSE(session_peer(first.runtime()));
    EXPECT_TRUE(session_peer(second.runtime()));
}

TEST(SessionPeerTest, ASessionThatEndsLeavesNoPeer) {
    // Held in an optional so that reset() can destroy the host while the client lives on.
    std::optional<HostSide> host(std::in_place, "going-host");
    ClientSide client;
    ASSERT_TRUE(client.connect_and_wait(*host));
    ASSERT_TRUE(session_peer(client.runtime()));
    host.reset();
    ASSERT_TRUE(client.recorder.wait_prefix("status: disconnected from host", 30s))
        << ::testing::PrintToString(client.recorder.lines());
    // No polling here: once the disconnected text has been recorded, the peer must already be
    // gone.
    EXPECT_FALSE(session_peer(client.runtime()));
}

}  // namespace
}  // namespace quorvi::ffi::test
