// The host's trust records on disk: written by the directory's background writer, complete after
// a burst of admissions, flushed by the runtime's destroy, and untouched by a returning client.

#include "tests/unit/ffi/host/HostFixture.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace quorvi::ffi::test {
namespace {

using transport::testing::make_identity;
using HostTrustFileTest = HostTest;

nlohmann::json read_json(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

// The trusted peers of the identity file as it is on disk.
nlohmann::json peers_on_disk(const LanHost& host) {
    auto json = read_json(host.identity_file());
    if (json.is_discarded() || !json.contains("trusted_peers")) return nlohmann::json::object();
    return json["trusted_peers"];
}

// Waits (generously) until the file holds a record for every one of `ids`.
bool wait_for_records(const LanHost& host, const std::vector<std::string>& ids) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto peers = peers_on_disk(host);
        if (std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return peers.contains(id); })) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The record's last-connected time in the host's memory; 0 when there is none.
std::uint64_t time_in_memory(const LanHost& host, const std::string& device_id) {
    const auto identity = host.identity_json();
    for (const auto& peer : identity["trusted_peers"]) {
        if (peer["device_id"] == device_id) return peer["last_connected_ms"].get<std::uint64_t>();
    }
    return 0;
}

// Waits (generously) until the host's memory holds the record with a time later than `after`.
bool wait_for_time_in_memory(const LanHost& host, const std::string& device_id, std::uint64_t after) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (time_in_memory(host, device_id) > after) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

void expect_admitted_record(const nlohmann::json& peers, const identity::DeviceIdentity& client) {
    ASSERT_TRUE(peers.contains(client.device_id)) << peers.dump();
    const auto& record = peers[client.device_id];
    EXPECT_EQ(record["endpoint_id"], identity::public_key_text(client.endpoint_public_key()));
    EXPECT_EQ(record["device_name"], client.device_name);
    EXPECT_EQ(record["allow_inbound"], true);
    EXPECT_NE(record["last_connected_ms"], 0);
}

TEST_F(HostTrustFileTest, ABurstOfAdmissionsEndsWithEveryRecordInAPrivateFile) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    std::vector<identity::DeviceIdentity> clients;
    std::vector<std::string> ids;
    for (int i = 0; i < 24; ++i) {
        clients.push_back(make_identity());
        ids.push_back(clients.back().device_id);
    }
    for (const auto& client : clients) ASSERT_TRUE(connect_as(host.endpoint(), client, kPin));

    ASSERT_TRUE(wait_for_records(host, ids)) << peers_on_disk(host).dump();
    const auto peers = peers_on_disk(host);
    for (const auto& client : clients) expect_admitted_record(peers, client);
    struct stat info {};
    ASSERT_EQ(::stat(host.identity_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Every one of them comes back without the PIN.
    for (const auto& client : clients) EXPECT_TRUE(connect_as(host.endpoint(), client, ""));
}

TEST_F(HostTrustFileTest, DestroyRightAfterAnAdmissionLeavesTheRecordOnDisk) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    const auto client = make_identity();
    ASSERT_TRUE(connect_as(host.endpoint(), client, kPin));
    ASSERT_TRUE(wait_for_time_in_memory(host, client.device_id, 0));
    host.destroy();
    expect_admitted_record(peers_on_disk(host), client);
}

TEST_F(HostTrustFileTest, AReturningTrustedClientWritesNothingUntilDestroy) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    const auto client = make_identity();
    ASSERT_TRUE(connect_as(host.endpoint(), client, kPin));
    ASSERT_TRUE(wait_for_records(host, {client.device_id}));
    // Let the writer finish its round before taking the file's state.
    host.runtime()->identity->flush();
    const auto first_seen = peers_on_disk(host)[client.device_id]["last_connected_ms"].get<std::uint64_t>();
    struct stat before {};
    ASSERT_EQ(::stat(host.identity_file().c_str(), &before), 0);

    std::uint64_t seen = first_seen;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(connect_as(host.endpoint(), client, ""));
        // The host notes the newer time in memory.
        ASSERT_TRUE(wait_for_time_in_memory(host, client.device_id, seen));
        seen = time_in_memory(host, client.device_id);
    }
    // A write, had one been started, would have renamed a new file into place by now.
    std::this_thread::sleep_for(200ms);
    struct stat after {};
    ASSERT_EQ(::stat(host.identity_file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(peers_on_disk(host)[client.device_id]["last_connected_ms"].get<std::uint64_t>(), first_seen);

    // The newer time reaches the file with the destroy.
    const std::uint64_t in_memory = time_in_memory(host, client.device_id);
    EXPECT_GT(in_memory, first_seen);
    host.destroy();
    EXPECT_EQ(peers_on_disk(host)[client.device_id]["last_connected_ms"].get<std::uint64_t>(), in_memory);
}

}  // namespace
}  // namespace quorvi::ffi::test
