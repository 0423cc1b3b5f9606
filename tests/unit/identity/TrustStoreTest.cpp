/*
 * Checks how a DeviceIdentity keeps its trusted peers, both in the map trusted_peers and in
 * identity.json. Each fixture test starts with an identity created in its own temporary directory,
 * changes it through the calls under test or directly in the map, and then compares memory with a
 * fresh parse of the file. The two can differ: trust_peer and remove_trusted_peer save, while
 * note_admitted_client and direct changes to the map touch memory only. Credentials decide whether
 * a new record may inherit from, or replace, the one already held for a device id.
 */
#include "TestSupport.hpp"

#include "core/identity/DeviceIdentity.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>

namespace quorvi::identity {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The default time is 1000 rather than 0 because trust_peer replaces 0 with the current time,
// which would make stored records differ from the expected ones.
TrustedPeer peer(std::string id, std::string endpoint = {}, std::string fingerprint = {},
                 bool inbound = false, std::uint64_t when = 1000) {
    TrustedPeer p;
    p.device_id = id;
    p.device_name = "name of " + id;
    p.endpoint_id = std::move(endpoint);
    p.cert_fingerprint = std::move(fingerprint);
    p.allow_inbound = inbound;
    p.last_connected_ms = when;
    return p;
}

// dir_ is declared before identity_, so it is destroyed after it and the directory outlives the
// identity that saves into it.
class TrustStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto id = DeviceIdentity::load_or_create(dir_.path(), "host");
        // A fatal failure in SetUp keeps the test body from running, so id() never dereferences an
        // empty optional.
        ASSERT_TRUE(id);
        identity_.emplace(std::move(*id));
    }
    DeviceIdentity& id() { return *identity_; }
    // Reads the disk anew on each call. A missing or malformed file makes the parse throw, so
    // tests that remove or break the file look at it with fs::exists or read_file instead.
    Json file() const { return Json::parse(test::read_file(dir_ / "identity.json")); }

    TempDir dir_;
    std::optional<DeviceIdentity> identity_;
};

TEST_F(TrustStoreTest, ZeroTimeMeansNow) {
    // The clock is read on both sides of the call, so the stored time must lie between the two
    // readings however long the save takes.
    const std::uint64_t before = now_epoch_ms();
    ASSERT_TRUE(id().trust_peer(peer("a", "e", "", false, 0)));
    const std::uint64_t after = now_epoch_ms();
    const std::uint64_t stored = id().trusted_peers.at("a").last_connected_ms;
    EXPECT_GE(stored, before);
    EXPECT_LE(stored, after);
    ASSERT_TRUE(id().trust_peer(peer("b", "e", "", false, 42)));
    EXPECT_EQ(id().trusted_peers.at("b").last_connected_ms, 42u);
    EXPECT_EQ(file()["trusted_peers"]["b"]["last_connected_ms"], 42u);
}

// An old permission survives if the update repeats either credential or names none. One match is
// enough: the fingerprint F keeps it although the endpoint id changes to X. A credential that
// differs, with no other match, drops it, and an old empty fingerprint does not count as a match
// for a new F.
TEST_F(TrustStoreTest, AllowInboundSurvivesAnUpdateWithTheSameCredential) {
    struct Case {
        std::string name;
        TrustedPeer old_record;
        TrustedPeer update;
        bool inbound_after;
    };
    const std::vector<Case> cases = {
        {"same endpoint id", peer("c", "E", "", true), peer("c", "E", "", false), true},
        {"same fingerprint", peer("c", "", "F", true), peer("c", "X", "F", false), true},
        {"nothing proven", peer("c", "E", "F", true), peer("c", "", "", false), true},
        {"other endpoint id", peer("c", "E", "", true), peer("c", "E2", "", false), false},
        {"other endpoint, old fingerprint empty", peer("c", "E", "", true),
         peer("c", "E2", "F", false), false},
        // Compared as given: the endpoint id filled in from the old record proves nothing.
        {"other fingerprint, no endpoint id", peer("c", "E", "F", true),
         peer("c", "", "G", false), false},
        {"old false never clears new true", peer("c", "E", "", false), peer("c", "E", "", true),
         true},
        {"old false stays false", peer("c", "E", "", false), peer("c", "E", "", false), false},
    };
    for (const auto& c : cases) {
        id().trusted_peers.clear();
        // Clearing the map leaves the previous case's record in the file; this removes it there
        // too. It succeeds in the first round as well, when there is nothing to remove.
        ASSERT_TRUE(id().remove_trusted_peer("c"));
        ASSERT_TRUE(id().trust_peer(c.old_record));
        ASSERT_TRUE(id().trust_peer(c.update));
        EXPECT_EQ(id().trusted_peers.at("c").allow_inbound, c.inbound_after) << c.name;
        EXPECT_EQ(file()["trusted_peers"]["c"]["allow_inbound"], c.inbound_after) << c.name;
    }
}

TEST_F(TrustStoreTest, EmptyMembersAreFilledFromTheOldRecord) {
    TrustedPeer old = peer("d", "E", "F", true, 10);
    old.device_code = "123456789";
    old.last_relay_url = "https://relay";
    old.last_ticket = "quorvi://old";
    ASSERT_TRUE(id().trust_peer(old));
    // This update names no credential, so the old ones are filled in and the inbound permission
    // stays, although the update says false. The name and the time are not empty and replace the
    // old values.
    TrustedPeer update = peer("d", "", "", false, 20);
    update.device_name = "renamed";
    ASSERT_TRUE(id().trust_peer(update));
    const TrustedPeer& now = id().trusted_peers.at("d");
    EXPECT_EQ(now.endpoint_id, "E");
    EXPECT_EQ(now.cert_fingerprint, "F");
    EXPECT_EQ(now.device_code, "123456789");
    EXPECT_EQ(now.last_relay_url, "https://relay");
    EXPECT_EQ(now.last_ticket, "quorvi://old");
    EXPECT_EQ(now.device_name, "renamed");
    EXPECT_EQ(now.last_connected_ms, 20u);
    EXPECT_TRUE(now.allow_inbound);

    // Filling in applies to empty members only: a ticket given in the update replaces the stored
    // one.
    TrustedPeer with_ticket = peer("d", "E", "", false, 30);
    with_ticket.last_ticket = "quorvi://new";
    ASSERT_TRUE(id().trust_peer(with_ticket));
    EXPECT_EQ(id().trusted_peers.at("d").last_ticket, "quorvi://new");
}

TEST_F(TrustStoreTest, HostThenClientRecordOfTheSamePeer) {
    // The host admits the client (inbound, credential E); later the client logic of the same
    // process reaches it as a host with the same endpoint id.
    ASSERT_TRUE(id().trust_peer(peer("m", "E", "", true)));
    TrustedPeer reached = peer("m", "E", "FP", false);
    reached.device_code = "987654321";
    ASSERT_TRUE(id().trust_peer(reached));
    EXPECT_TRUE(id().trusted_peers.at("m").allow_inbound);
    EXPECT_TRUE(id().is_trusted_authenticated("m", "E"));
    // The fingerprint came with the second record and the permission with the first, so this holds
    // only if the two were merged.
    EXPECT_TRUE(id().is_trusted_authenticated("m", "FP"));
}

TEST_F(TrustStoreTest, AnAdmittedClientNeverTakesOverARecordBoundToAnotherCredential) {
    // The client's credential KEY arrives as an endpoint id but is compared with the stored
    // fingerprint too. A record with no credential at all can be taken over; one that holds only
    // other credentials is kept.
    const struct {
        const char* what;
        std::optional<TrustedPeer> old_record;  // of the device id "c<i>"
        bool recorded;
    } cases[] = {
        {"no record", std::nullopt, true},
        {"same endpoint id", peer("", "KEY", "", true), true},
        {"credential is the pinned fingerprint", peer("", "", "KEY", false), true},
        {"record without any credential", peer(""), true},
        {"another endpoint id", peer("", "OTHER", "", true), false},
        {"another fingerprint only", peer("", "", "OTHER-FP", false), false},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each row gets its own device id, c0 to c5, so records left by earlier rows cannot
        // influence it.
        const std::string device = "c" + std::to_string(i++);
        std::optional<TrustedPeer> old = c.old_record;
        if (old) {
            old->device_id = device;
            ASSERT_TRUE(id().trust_peer(*old));
        }
        // Taken after the old record was saved, so any later difference would come from
        // note_admitted_client.
        const auto file_before = file();
        TrustedPeer admitted = peer(device, "KEY", "", true, 5000);
        admitted.device_name = "claimed name";
        const auto change = id().note_admitted_client(admitted);
        EXPECT_EQ(change != AdmittedClientChange::KeptOther, c.recorded) << c.what;
        // Memory only: the caller saves.
        EXPECT_EQ(file(), file_before) << c.what;
        const auto& stored = id().trusted_peers.at(device);
        if (c.recorded) {
            EXPECT_EQ(stored.device_name, "claimed name") << c.what;
            EXPECT_TRUE(id().is_trusted_authenticated(device, "KEY")) << c.what;
        } else {
            // Compares the whole record: neither the claimed name nor the time 5000 may leak into
            // a record that was kept.
            EXPECT_EQ(stored, *old) << c.what;
            EXPECT_FALSE(id().is_trusted_authenticated(device, "KEY")) << c.what;
        }
    }
}

TEST_F(TrustStoreTest, AReturningClientIsSeenAgainUnlessAMemberOtherThanTheTimeChanges) {
    ASSERT_EQ(id().note_admitted_client(peer("r", "KEY", "", true, 1000)), AdmittedClientChange::Recorded);
    // Only the time differs from the stored record, 2000 against 1000. It is still updated in
    // memory, but the result tells the caller that nothing else changed.
    EXPECT_EQ(id().note_admitted_client(peer("r", "KEY", "", true, 2000)), AdmittedClientChange::SeenAgain);
    EXPECT_EQ(id().trusted_peers.at("r").last_connected_ms, 2000u);
    TrustedPeer renamed = peer("r", "KEY", "", true, 3000);
    renamed.device_name = "renamed";
    EXPECT_EQ(id().note_admitted_client(renamed), AdmittedClientChange::Recorded);
    EXPECT_EQ(id().trusted_peers.at("r").device_name, "renamed");
    EXPECT_EQ(id().note_admitted_client(peer("r", "OTHER", "", true, 4000)), AdmittedClientChange::KeptOther);
    // The refused client came at 4000, yet the time stays at 3000, that of the last accepted one.
    EXPECT_EQ(id().trusted_peers.at("r").last_connected_ms, 3000u);
}

TEST_F(TrustStoreTest, SavingFailureKeepsTheRecordInMemory) {
    fs::remove(dir_ / "identity.json");
    // A directory under the name of the temporary file, which contains the process id, makes the
    // save fail.
    fs::create_directory(dir_ / ("identity.json.tmp." + std::to_string(::getpid())));
    auto r = id().trust_peer(peer("x", "E"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), QuorviError::Kind::Io);
    // The failed save does not undo the change: an error from trust_peer still leaves the peer
    // trusted in memory.
    EXPECT_EQ(id().trusted_peers.count("x"), 1u);
}

TEST_F(TrustStoreTest, FindByCodeOrId) {
    TrustedPeer coded = peer("dev-a", "endpoint-a");
    coded.device_code = "123456789";
    TrustedPeer dashed = peer("dev-b", "endpoint-b");
    dashed.device_code = "987-654-321";
    TrustedPeer empty_endpoint = peer("dev-c", "");
    // Assigned directly, so the codes are stored exactly as written, dashes included.
    id().trusted_peers = {{"dev-a", coded}, {"dev-b", dashed}, {"dev-c", empty_endpoint}};

    struct Case {
        std::string query;
        std::optional<std::string> found;
    };
    // Spaces and dashes are dropped from the query before it is compared with stored codes, but
    // not from the stored codes: 987-654-321 becomes 987654321 and misses the dashed record.
    // Device and endpoint ids are compared with the query exactly as typed.
    const std::vector<Case> cases = {
        {"123 456 789", "dev-a"},
        {" 123-456-789 ", "dev-a"},
        {"123456789", "dev-a"},
        {"987654321", std::nullopt},  // a stored code with dashes never matches
        {"987-654-321", std::nullopt},
        {"dev-a", "dev-a"},
        {"endpoint-b", "dev-b"},
        {"DEV-A", std::nullopt},      // case-sensitive
        {" dev-a", std::nullopt},     // untrimmed
        {"", std::nullopt},           // never matches an empty endpoint id or code
        {"12345", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = id().find_trusted_by_code_or_id(c.query);
        ASSERT_EQ(found.has_value(), c.found.has_value()) << '"' << c.query << '"';
        if (found) {
            EXPECT_EQ(found->device_id, *c.found) << c.query;
        }
    }
}

// Admission needs a record under exactly this device id, its inbound permission, and a non-empty
// credential equal to its endpoint id or its fingerprint. The records are never saved here, so the
// admitted cases also show that the check works from memory.
TEST_F(TrustStoreTest, AdmissionWithoutPassword) {
    id().trusted_peers = {{"in", peer("in", "E", "f0f0", true)},
                          {"out", peer("out", "E2", "", false)},
                          {"blank", peer("blank", "", "", true)}};
    struct Case {
        std::string device_id;
        std::string credential;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"in", "E", true},
        {"in", "f0f0", true},
        {"in", "F0F0", false},  // case-sensitive
        {"in", "", false},
        {"in", "other", false},
        {"out", "E2", false},   // not allowed inbound
        {"blank", "", false},   // empty credential never matches an empty endpoint id
        {"unknown", "E", false},
        {"IN", "E", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(id().is_trusted_authenticated(c.device_id, c.credential), c.admitted)
            << c.device_id << " / " << c.credential;
    }
    // The pair in / E was admitted above; without its record it no longer is.
    id().trusted_peers.clear();
    EXPECT_FALSE(id().is_trusted_authenticated("in", "E"));
}

TEST_F(TrustStoreTest, RemoveFromMemoryAndFile) {
    ASSERT_TRUE(id().trust_peer(peer("a", "E")));
    ASSERT_TRUE(id().trust_peer(peer("b", "E")));
    auto removed = id().remove_trusted_peer("a");
    ASSERT_TRUE(removed);
    // The result has two layers: the outer one says whether the operation succeeded, the inner
    // bool whether a record was found.
    EXPECT_TRUE(*removed);
    EXPECT_EQ(id().trusted_peers.count("a"), 0u);
    EXPECT_FALSE(file()["trusted_peers"].contains("a"));
    EXPECT_TRUE(file()["trusted_peers"].contains("b"));
}

TEST_F(TrustStoreTest, RemoveUnknownStillRewritesTheFileWithMemorysRecords) {
    // Bypasses trust_peer, so the file learns of this record only if the removal below writes the
    // list from memory.
    id().trusted_peers["mem"] = peer("mem", "E");  // in memory only
    auto removed = id().remove_trusted_peer("nobody");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_TRUE(file()["trusted_peers"].contains("mem"));
}

TEST_F(TrustStoreTest, RemoveFindsARecordOnlyTheFileHas) {
    // A second identity on the same directory saves a peer after id() was loaded, so id() has no
    // such record in its map.
    auto other = DeviceIdentity::load_or_create(dir_.path(), std::nullopt);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->trust_peer(peer("file-only", "E")));
    auto removed = id().remove_trusted_peer("file-only");
    ASSERT_TRUE(removed);
    // True although memory never held the record: finding it in the file is enough.
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(file()["trusted_peers"].contains("file-only"));
}

TEST_F(TrustStoreTest, RemoveWritesOnlyTheTrustList) {
    // Changed in memory without a save. The removal must replace the trust list inside the file's
    // own content; writing out the whole identity would carry this setting along.
    id().wan_config.relay_url = "https://only-in-memory";
    ASSERT_TRUE(id().remove_trusted_peer("x"));
    EXPECT_EQ(file()["wan_config"]["relay_url"], "");
}

TEST_F(TrustStoreTest, RemoveWithoutFileOrWithBrokenFile) {
    fs::remove(dir_ / "identity.json");
    id().trusted_peers["a"] = peer("a");
    auto removed = id().remove_trusted_peer("a");
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    // With no file present, the removal succeeds from memory alone and does not create one.
    EXPECT_FALSE(fs::exists(dir_ / "identity.json"));

    test::write_file(dir_ / "identity.json", "{broken");
    id().trusted_peers["b"] = peer("b");
    auto failed = id().remove_trusted_peer("b");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), QuorviError::Kind::Tls);
    // The record is gone from memory even though the call failed, while the unreadable file keeps
    // its content byte for byte.
    EXPECT_EQ(id().trusted_peers.count("b"), 0u);
    EXPECT_EQ(test::read_file(dir_ / "identity.json"), "{broken");

    fs::remove(dir_ / "identity.json");
    // A directory in place of the file is reported as an I/O error, unlike malformed content,
    // which gives the Tls kind above.
    fs::create_directory(dir_ / "identity.json");
    auto io = id().remove_trusted_peer("c");
    ASSERT_FALSE(io);
    EXPECT_EQ(io.error().kind(), QuorviError::Kind::Io);
}

TEST_F(TrustStoreTest, SetDeviceCode) {
    const std::string original = id().device_code;
    ASSERT_TRUE(id().set_device_code("12-345-6789"));
    EXPECT_EQ(id().device_code, "123456789");
    EXPECT_EQ(file()["device_code"], "123456789");
    // Input that does not yield nine digits, here five and below none, is ignored: the call
    // reports success and the code stays as it was.
    ASSERT_TRUE(id().set_device_code("12345"));
    EXPECT_EQ(id().device_code, "123456789");
    ASSERT_TRUE(id().set_device_code("abc"));
    EXPECT_EQ(id().device_code, "123456789");

    // An assigned code survives the next load even though it differs from the derived one.
    auto again = DeviceIdentity::load_or_create(dir_.path(), std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->device_code, "123456789");
    // Had the generated code been the same by chance, its survival across the load would prove
    // nothing.
    EXPECT_NE(original, "123456789");
}

TEST_F(TrustStoreTest, SetSameCodeDoesNotWrite) {
    ASSERT_TRUE(id().set_device_code("111 222 333"));
    // Removing the file makes a write visible: a save would bring it back. The spaced and the
    // plain form are the same code once normalised, so none may happen.
    fs::remove(dir_ / "identity.json");
    ASSERT_TRUE(id().set_device_code("111222333"));
    EXPECT_FALSE(fs::exists(dir_ / "identity.json"));
}

TEST(NowEpochMsTest, FollowsTheWallClock) {
    const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const std::uint64_t now = now_epoch_ms();
    EXPECT_GE(now, static_cast<std::uint64_t>(expected));
    // Leaves up to five seconds between the two clock readings, enough to catch a wrong unit or
    // epoch without depending on a fast machine.
    EXPECT_LT(now, static_cast<std::uint64_t>(expected) + 5000);
}

}  // namespace
}  // namespace quorvi::identity
