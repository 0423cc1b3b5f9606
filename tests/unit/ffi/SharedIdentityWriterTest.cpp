// The directory's identity writer: bursts of changes from many threads end in one complete file,
// records another writer put in the file survive and come into memory, and a removal made while
// the writer works is not undone.

#include "core/ffi/SharedIdentity.hpp"
#include "tests/unit/identity/TestSupport.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::ffi {
namespace {

using identity::test::TempDir;
using namespace std::chrono_literals;

identity::TrustedPeer client(std::string id, std::uint64_t when = 1000) {
    identity::TrustedPeer p;
    p.device_id = id;
    p.device_name = "name of " + id;
    p.endpoint_id = "key of " + id;
    p.allow_inbound = true;
    p.last_connected_ms = when;
    return p;
}

class SharedIdentityWriterTest : public ::testing::Test {
protected:
    SharedIdentityWriterTest() {
        auto loaded = identity::DeviceIdentity::load_or_create(dir_.path(), "writer");
        EXPECT_TRUE(loaded);
        shared_ = std::make_shared<SharedIdentity>(std::move(*loaded));
    }
    nlohmann::json peers_on_disk() const {
        return nlohmann::json::parse(identity::test::read_file(dir_ / "identity.json"))["trusted_peers"];
    }
    void note(identity::TrustedPeer peer) {
        {
            std::lock_guard lock(shared_->mutex);
            (void)shared_->identity.note_admitted_client(std::move(peer));
        }
        shared_->save_soon();
    }

    TempDir dir_;
    std::shared_ptr<SharedIdentity> shared_;
};

TEST_F(SharedIdentityWriterTest, ABurstFromManyThreadsEndsWithEveryRecordOnDisk) {
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) note(client(fmt::format("t{}-{}", t, i)));
        });
    }
    for (auto& thread : threads) thread.join();
    shared_->flush();
    const auto peers = peers_on_disk();
    EXPECT_EQ(peers.size(), static_cast<std::size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const auto id = fmt::format("t{}-{}", t, i);
            ASSERT_TRUE(peers.contains(id)) << id;
            EXPECT_EQ(peers[id]["endpoint_id"], "key of " + id);
            EXPECT_EQ(peers[id]["allow_inbound"], true);
        }
    }
}

TEST_F(SharedIdentityWriterTest, ALaterChangeIsSavedOnlyWithTheNextSaveOrFlush) {
    note(client("a", 1000));
    shared_->flush();
    {
        std::lock_guard lock(shared_->mutex);
        EXPECT_EQ(shared_->identity.note_admitted_client(client("a", 2000)), identity::AdmittedClientChange::SeenAgain);
    }
    shared_->save_later();
    EXPECT_EQ(peers_on_disk()["a"]["last_connected_ms"], 1000);
    shared_->flush();
    EXPECT_EQ(peers_on_disk()["a"]["last_connected_ms"], 2000);
}

TEST_F(SharedIdentityWriterTest, RecordsAnotherWriterAddedAreKeptAndTakenIntoMemory) {
    {
        auto other = identity::DeviceIdentity::load_or_create(dir_.path(), "other");
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->trust_peer(client("from-elsewhere", 5000)));
    }
    note(client("mine"));
    shared_->flush();
    const auto peers = peers_on_disk();
    EXPECT_TRUE(peers.contains("from-elsewhere"));
    EXPECT_TRUE(peers.contains("mine"));
    std::lock_guard lock(shared_->mutex);
    EXPECT_EQ(shared_->identity.trusted_peers.count("from-elsewhere"), 1u);
}

TEST_F(SharedIdentityWriterTest, ARemovalDuringABurstStaysRemoved) {
    note(client("gone"));
    shared_->flush();
    std::thread burst([this] {
        for (int i = 0; i < 50; ++i) note(client(fmt::format("b{}", i)));
    });
    {
        std::scoped_lock lock(shared_->file_mutex, shared_->mutex);
        auto removed = shared_->identity.remove_trusted_peer("gone");
        ASSERT_TRUE(removed);
        EXPECT_TRUE(*removed);
    }
    burst.join();
    shared_->flush();
    const auto peers = peers_on_disk();
    EXPECT_FALSE(peers.contains("gone"));
    EXPECT_TRUE(peers.contains("b49"));
    std::lock_guard lock(shared_->mutex);
    EXPECT_EQ(shared_->identity.trusted_peers.count("gone"), 0u);
}

// A flush waits for the save that writes what it found unsaved, not for a writer that other
// threads keep busy: the host admitting clients must not hold up a runtime's end (or the
// program's exit, which flushes every identity).
TEST_F(SharedIdentityWriterTest, FlushEndsWhileOtherThreadsKeepAskingForSaves) {
    // A file of some size: each save takes long enough for the others to ask again meanwhile.
    for (int i = 0; i < 500; ++i) note(client(fmt::format("known-{}", i)));
    shared_->flush();
    constexpr int kAskers = 4;
    std::atomic<bool> flushed{false};
    std::atomic<bool> gave_up{false};
    std::vector<std::thread> askers;
    for (int t = 0; t < kAskers; ++t) {
        askers.emplace_back([&, t] {
            // Bounded: a flush that waits for the writer to go idle returns only once they stop.
            const auto limit = std::chrono::steady_clock::now() + 10s;
            for (std::uint64_t i = 1; !flushed; ++i) {
                if (std::chrono::steady_clock::now() >= limit) {
                    gave_up = true;
                    return;
                }
                note(client(fmt::format("busy-{}", t), 1000 + i));
            }
        });
    }
    std::this_thread::sleep_for(50ms);
    note(client("flushed", 2000));
    shared_->flush();
    flushed = true;
    for (auto& asker : askers) asker.join();
    EXPECT_FALSE(gave_up) << "flush returned only once the other threads stopped asking for saves";
    EXPECT_TRUE(peers_on_disk().contains("flushed")) << "flush returned before its change was on disk";
}

}  // namespace
}  // namespace quorvi::ffi
