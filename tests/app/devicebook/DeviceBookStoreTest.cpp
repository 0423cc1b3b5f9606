// The book's operations over the in-memory credential store and a manual clock: sorting, adding
// and updating, recording connections, merging trusted peers, presence, favourites and the shown
// form of a target.
#include "tests/app/devicebook/BookRig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

using testing::BookRig;
using ::testing::ElementsAre;

// Reduces a device list to its aliases in list order, so that a sort can be checked against a
// plain list of names.
std::vector<std::string> aliases(const std::vector<ManagedRemoteDevice>& devices) {
    std::vector<std::string> out;
    for (const ManagedRemoteDevice& d : devices) out.push_back(d.alias);
    return out;
}

// The id joins alias and notes, so records that share an alias still differ: "same" with notes "1"
// and "2" become "same1" and "same2". The favourite flag, the time and the alias are what the sort
// rows vary.
ManagedRemoteDevice record(std::string alias, bool favorite, std::uint64_t ms, std::string notes = {}) {
    return ManagedRemoteDevice{.id = alias + notes, .alias = alias, .isFavorite = favorite, .notes = notes, .lastConnectedMs = ms};
}

// A peer's code and ticket are passed separately because the sync picks the target from them. An
// empty string stands for a field the peer does not have, and a time left out is 0.
TrustedPeerModel peerOf(std::string id, std::string name, std::string code, std::string ticket, std::uint64_t ms = 0) {
    TrustedPeerModel peer{};
    peer.device_id = std::move(id);
    peer.device_name = std::move(name);
    peer.device_code = std::move(code);
    peer.last_ticket = std::move(ticket);
    peer.last_connected_ms = ms;
    return peer;
}

// The online flag and the via text are set independently, so a test can make them contradict each
// other.
DeviceProbeResultModel probe(std::string id, bool online, std::string via) {
    DeviceProbeResultModel result{};
    result.id = std::move(id);
    result.online = online;
    result.via = std::move(via);
    return result;
}

TEST(DeviceBookSort, FavouritesThenNewestThenAliasElseKeptInOrder) {
    BookRig rig;  // English collation
    struct Row {
        const char* what;
        std::vector<ManagedRemoteDevice> in;
        std::vector<std::string> out;
    };
    // The rows cover the sort keys in turn: favourite first, then the larger time, then the alias.
    // With equal times "alpha" comes before "Alpha", and "Mac 10" before "Mac 9" because the
    // character 1 sorts before 9.
    const Row rows[] = {
        {"a favourite above every newer device",
         {record("new", false, 900), record("old-fav", true, 1), record("mid", false, 500)},
         {"old-fav", "new", "mid"}},
        {"equal time by alias", {record("beta", false, 5), record("Alpha", false, 5), record("alpha", false, 5)},
         {"alpha", "Alpha", "beta"}},
        {"numbers compare as text", {record("Mac 10", false, 5), record("Mac 9", false, 5)}, {"Mac 10", "Mac 9"}},
        {"all equal keep their order",
         {record("same", false, 5, "1"), record("same", false, 5, "2"), record("same", false, 5, "3")},
         {"same", "same", "same"}},
    };
    for (const Row& row : rows) {
        // The rows are const and the sort works in place, so each row is sorted in a copy.
        std::vector<ManagedRemoteDevice> devices = row.in;
        DeviceBookStore::sortDevices(devices);
        EXPECT_EQ(aliases(devices), row.out) << row.what;
    }
    // Three equal aliases look the same in any order, so the table alone cannot show a swap. The
    // notes tell the records apart: a stable sort leaves them reading "123". The index 3 must keep
    // pointing at the row of equal records if rows are added.
    std::vector<ManagedRemoteDevice> same = rows[3].in;
    DeviceBookStore::sortDevices(same);
    EXPECT_EQ(same[0].notes + same[1].notes + same[2].notes, "123");
}

class DeviceBookStoreTest : public ::testing::Test {
protected:
    DeviceBookStore& book() { return *rig.book; }
    void SetUp() override { rig.reopen(); }

    // Saves a device through the same call for new and existing records: without an id the book
    // matches by target, with one it edits that record. The default group differs from the "常用"
    // that the book fills in for an empty group, so a test can tell a kept group from a defaulted
    // one.
    ManagedRemoteDevice add(std::string target, std::string alias = {}, std::string password = {},
                            std::optional<std::string> id = std::nullopt, std::string group = "办公",
                            std::uint16_t port = 39481) {
        return book().addOrUpdateDevice(ManagedDeviceUpdate{.id = std::move(id),
                                                            .alias = std::move(alias),
                                                            .target = std::move(target),
                                                            .port = port,
                                                            .savedPassword = std::move(password),
                                                            .groupTag = std::move(group),
                                                            .isFavorite = false,
                                                            .notes = "n"});
    }

    BookRig rig;
};

TEST_F(DeviceBookStoreTest, NewCodeTargetIsStoredAsDigitsWithAPlaceholderAliasAndTheTime) {
    // The first device gets the smaller time, so the second, saved at 2,000,000, must sort above
    // it although it was added later.
    rig.clock.setMs(1'234'567);
    add("10.0.0.9", "Older");
    rig.clock.setMs(2'000'000);
    // Each argument needs tidying: the target has blanks inside and around it, the alias is only
    // blanks and the group is empty. The placeholder alias takes the last four digits of the code,
    // so 601550599 gives "Mac (0599)".
    const ManagedRemoteDevice d = add(" 601 550 599 ", "  ", "", std::nullopt, "");
    EXPECT_EQ(d.target, "601550599");
    EXPECT_EQ(d.deviceCode, "601550599");
    EXPECT_EQ(d.alias, "Mac (0599)");
    EXPECT_EQ(d.groupTag, "常用");
    EXPECT_EQ(d.lastConnectedMs, 2'000'000u);
    EXPECT_EQ(d.id, "id-2");
    EXPECT_THAT(aliases(book().devices()), ElementsAre("Mac (0599)", "Older"));
}

TEST_F(DeviceBookStoreTest, UpdateByIDTakesEveryFieldByTargetKeepsWhatIsLeftEmpty) {
    const ManagedRemoteDevice first = add("601550599", "Office", "pw-1");
    // The hyphenated form reduces to the stored digits, so this call finds the first record
    // without an id. Its empty alias, password and group leave the saved values alone.
    const ManagedRemoteDevice byTarget = add("601-550-599", "", "", std::nullopt, "");
    EXPECT_EQ(byTarget.id, first.id);
    EXPECT_EQ(byTarget.alias, "Office");
    EXPECT_EQ(byTarget.savedPassword, "pw-1");
    EXPECT_EQ(byTarget.groupTag, "办公");
    // With an id the same empty fields act differently: the password is cleared and the group goes
    // back to the default. The alias is the exception and stays "Office". The target may change
    // completely, since the id alone picks the record.
    const ManagedRemoteDevice byID = add("10.0.0.7", "", "", first.id, "");
    EXPECT_EQ(byID.id, first.id);
    EXPECT_EQ(byID.target, "10.0.0.7");
    EXPECT_EQ(byID.alias, "Office");
    EXPECT_EQ(byID.savedPassword, "");
    EXPECT_EQ(byID.groupTag, "常用");
    EXPECT_EQ(byID.deviceCode, "601550599");  // no code in the new target: kept
    EXPECT_EQ(book().devices().size(), 1u);
    // Clearing the password removes the entry from the credential store; no empty string stays
    // behind.
    EXPECT_TRUE(rig.credentials.items().empty());
}

TEST_F(DeviceBookStoreTest, AddressAliasIsRenamedByTheConnectedHostWhileATypedOneStays) {
    // With no alias given, an address becomes its own alias. That equality marks the name as not
    // typed by the user, which lets a later connection replace it.
    const ManagedRemoteDevice plain = add("192.168.1.20");
    EXPECT_EQ(plain.alias, "192.168.1.20");
    EXPECT_EQ(plain.deviceCode, "");
    const ManagedRemoteDevice typed = add("192.168.1.21", "Studio");
    const ManagedRemoteDevice renamed = book().recordConnectedHost(
        {.existingID = plain.id, .remoteName = "Kitchen iMac", .remoteDeviceID = "r-1", .target = "192.168.1.20", .port = 5000});
    EXPECT_EQ(renamed.alias, "Kitchen iMac");
    EXPECT_EQ(renamed.remoteDeviceID, "r-1");
    // The alias "Studio" differs from the target, so the name reported by the host does not
    // overwrite it.
    const ManagedRemoteDevice kept = book().recordConnectedHost(
        {.existingID = typed.id, .remoteName = "Other", .target = "192.168.1.21", .port = 39481});
    EXPECT_EQ(kept.alias, "Studio");
}

TEST_F(DeviceBookStoreTest, ConnectionKeepsThePortAndWithoutAPasswordTheSavedOne) {
    const ManagedRemoteDevice d = add("10.0.0.5", "Lab", "secret-1", std::nullopt, "办公", 40001);
    // This time does not fit in 32 bits, so the later comparison would also show a truncated
    // timestamp.
    rig.clock.setMs(1'800'000'000'000);
    // The session reports port 39481 while the record holds 40001, and the record's port must win.
    // An empty password means none was used for this connection, not that the saved one should be
    // cleared.
    const ManagedRemoteDevice after = book().recordConnectedHost(
        {.existingID = d.id, .remoteName = "lab", .target = "10.0.0.5", .port = 39481, .passwordUsed = ""});
    EXPECT_EQ(after.port, 40001);
    EXPECT_EQ(after.savedPassword, "secret-1");
    EXPECT_EQ(after.lastConnectedMs, 1'800'000'000'000u);
    const ManagedRemoteDevice withPassword = book().recordConnectedHost(
        {.existingID = d.id, .target = "10.0.0.5", .port = 1, .passwordUsed = "secret-2"});
    EXPECT_EQ(withPassword.savedPassword, "secret-2");
    // The credential store keys each password by "device:" followed by the device id, so changing
    // a record's id would lose its password.
    EXPECT_EQ(rig.credentials.items().at("device:" + d.id), "secret-2");
}

TEST_F(DeviceBookStoreTest, ConnectionOfAnUnknownHostAppendsItUnderTheSessionID) {
    // The book is empty, so nothing matches and the session id becomes the id of the new record.
    // With no remote name the alias is the bare code, not the "Mac (0599)" placeholder that adding
    // by hand gives.
    const ManagedRemoteDevice d = book().recordConnectedHost({.existingID = "session-7", .remoteName = "",
                                                              .remoteDeviceID = "r-7", .target = "601 550 599",
                                                              .port = 39481, .passwordUsed = "pw"});
    EXPECT_EQ(d.id, "session-7");
    EXPECT_EQ(d.alias, "601550599");
    EXPECT_EQ(d.deviceCode, "601550599");
    EXPECT_EQ(d.groupTag, "常用");
    EXPECT_EQ(rig.credentials.items().at("device:session-7"), "pw");
}

// Two saved devices dial the same address; the session of the second one connects.
TEST_F(DeviceBookStoreTest, ConnectionUpdatesTheSessionsOwnDeviceBeforeAnotherWithTheSameTarget) {
    rig.clock.setMs(2000);
    const ManagedRemoteDevice first = add("10.0.0.5", "First");
    rig.clock.setMs(1000);
    // The extra ":1" makes this a different target. With the plain address the call would update
    // the first record instead of creating a second one.
    const ManagedRemoteDevice second = add("10.0.0.5:1", "Second");
    // Give the second one the same target through its id (an edit).
    add("10.0.0.5", "", "", second.id);
    // Checks the setup: the first device has the later time, 2000 against 1000, and so stands
    // ahead in the book. A search that went by target alone would stop at it, which makes the next
    // step a real test of the id.
    ASSERT_EQ(book().devices()[0].id, first.id);
    rig.clock.setMs(3000);
    const ManagedRemoteDevice connected = book().recordConnectedHost(
        {.existingID = second.id, .remoteName = "Host", .remoteDeviceID = "", .target = "10.0.0.5", .port = 39481});
    EXPECT_EQ(connected.id, second.id);
    // Both records are checked, because updating the right one is not enough: the other must keep
    // its time of 2000.
    for (const ManagedRemoteDevice& d : book().devices())
        EXPECT_EQ(d.lastConnectedMs, d.id == second.id ? 3000u : 2000u) << d.alias;
}

TEST_F(DeviceBookStoreTest, ConnectionMatchesTheHostsIdentityBeforeItsCodeOrTarget) {
    const ManagedRemoteDevice byTarget = add("10.0.0.5", "ByTarget");
    const ManagedRemoteDevice byIdentity = add("10.0.0.6", "ByIdentity");
    // No session id is given, so this connection finds its record by target and stores the
    // identity "host-9" on it.
    book().recordConnectedHost({.remoteName = "x", .remoteDeviceID = "host-9", .target = "10.0.0.6"});
    // As a favourite this record sorts to the top, so a single pass that accepted any matching key
    // would reach it before the one with the identity.
    book().toggleFavorite(byTarget.id);  // first in the book
    // The identity points at one record and the target at the other. The identity must win, as a
    // host may turn up under an address that was saved for another device.
    const ManagedRemoteDevice d =
        book().recordConnectedHost({.remoteDeviceID = "host-9", .target = "10.0.0.5", .port = 39481});
    EXPECT_EQ(d.id, byIdentity.id);
    EXPECT_NE(d.id, byTarget.id);
}

TEST_F(DeviceBookStoreTest, TrustedPeerWithACodeIsAddedOnceAndASecondSyncWritesNothing) {
    // The name and the ticket are empty, so the alias falls back to "Remote Mac" and the code,
    // stripped of hyphens, serves as target.
    const TrustedPeerModel peer = peerOf("peer-1", "", "601-550-599", "", 77);
    book().syncFromTrustedPeers({peer});
    ASSERT_EQ(book().devices().size(), 1u);
    const ManagedRemoteDevice d = book().devices()[0];
    EXPECT_EQ(d.alias, "Remote Mac");
    EXPECT_EQ(d.target, "601550599");
    EXPECT_EQ(d.port, 39481);
    EXPECT_EQ(d.remoteDeviceID, "peer-1");
    EXPECT_EQ(d.lastConnectedMs, 77u);
    // Any save would replace this marker text, so finding it intact after the second sync proves
    // that the file was not written.
    testing::writeFile(rig.file(), "untouched");
    // Reading the calls here drops those made by the first sync, so the check below sees only what
    // the second one did.
    rig.newCredentialCalls();
    book().syncFromTrustedPeers({peer});
    EXPECT_EQ(testing::readFile(rig.file()), "untouched");
    EXPECT_TRUE(rig.newCredentialCalls().empty());
}

TEST_F(DeviceBookStoreTest, TrustedPeersFillMissingIdentitiesTicketsBecomeTargetsOthersAreSkipped) {
    const ManagedRemoteDevice saved = add("601 550 599", "Mine");
    // The first peer has the code of the saved device and only adds its identity, leaving the
    // alias. The second has a code too short to dial, so its ticket becomes the target, with its
    // case kept. The third offers neither and adds no record.
    book().syncFromTrustedPeers({
        peerOf("peer-1", "Desk", "601550599", ""),
        peerOf("peer-2", "Tick", "12", "quorvi://AbC", 5),
        peerOf("peer-3", "Nothing", "", ""),
    });
    // The list is taken once, so that both searches and the end iterator they are compared with
    // belong to the same vector.
    const auto devices = book().devices();
    ASSERT_EQ(devices.size(), 2u);
    const auto mine = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == saved.id; });
    EXPECT_EQ(mine->remoteDeviceID, "peer-1");
    EXPECT_EQ(mine->alias, "Mine");
    const auto ticket = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.alias == "Tick"; });
    ASSERT_NE(ticket, devices.end());
    EXPECT_EQ(ticket->target, "quorvi://AbC");
    EXPECT_EQ(ticket->deviceCode, "12");
}

TEST_F(DeviceBookStoreTest, ProbeViaWinsOverOnlineAndAnUnknownViaFollowsOnline) {
    int presenceChanges = 0;
    const auto token = book().observe([&](DeviceBookChange c) { presenceChanges += c == DeviceBookChange::presence; });
    // The first and third results contradict their online flag: "lan" makes an offline one
    // lanOnline, and "offline" overrules an online one. An empty or unknown via falls back to the
    // flag, giving wanOnline or offline.
    book().applyProbeResults({probe("a", false, "lan"),
                              probe("b", true, ""),
                              probe("c", true, "offline"),
                              probe("d", false, "mdns")});
    // An empty list neither clears the known states nor tells the observers, so the count stays at
    // one for both calls.
    book().applyProbeResults({});
    EXPECT_EQ(book().presenceByID(), (std::map<std::string, DeviceOnlineState>{{"a", DeviceOnlineState::lanOnline},
                                                                               {"b", DeviceOnlineState::wanOnline},
                                                                               {"c", DeviceOnlineState::offline},
                                                                               {"d", DeviceOnlineState::offline}}));
    EXPECT_EQ(presenceChanges, 1);
}

TEST_F(DeviceBookStoreTest, ToggleFavoriteResortsAndAnUnknownIDWritesNothing) {
    rig.clock.setMs(2000);
    add("10.0.0.1", "Newer");
    rig.clock.setMs(1000);
    const ManagedRemoteDevice older = add("10.0.0.2", "Older");
    int deviceChanges = 0;
    // Subscribed after the two devices are added, so the count covers only the toggles. The token
    // must stay in scope, since dropping it ends the subscription.
    const auto token = book().observe([&](DeviceBookChange c) { deviceChanges += c == DeviceBookChange::devices; });
    book().toggleFavorite(older.id);
    EXPECT_THAT(aliases(book().devices()), ElementsAre("Older", "Newer"));
    EXPECT_EQ(deviceChanges, 1);
    testing::writeFile(rig.file(), "untouched");
    book().toggleFavorite("nobody");
    EXPECT_EQ(testing::readFile(rig.file()), "untouched");
    EXPECT_EQ(deviceChanges, 1);
}

TEST_F(DeviceBookStoreTest, FindsBySanitizedTargetOrByCode) {
    const ManagedRemoteDevice code = add("601550599", "Code", "pw");
    const ManagedRemoteDevice address = add("host.example", "Host");
    EXPECT_EQ(book().findMatchingDevice("601-550-599")->id, code.id);
    EXPECT_EQ(book().findMatchingDevice(" 601 550 599 ")->savedPassword, "pw");
    // The blank inside the host name is removed before the comparison, so this finds
    // "host.example".
    EXPECT_EQ(book().findMatchingDevice("host .example")->id, address.id);
    // Blanks reduce to an empty target, which must match no record. The line after it differs from
    // a saved code only in its last digit.
    EXPECT_FALSE(book().findMatchingDevice("   "));
    EXPECT_FALSE(book().findMatchingDevice("601550598"));
}

TEST_F(DeviceBookStoreTest, RemovingADeviceDropsItsPresenceAndItsPassword) {
    const ManagedRemoteDevice d = add("10.0.0.3", "Gone", "pw-3");
    // Gives the device a presence entry first, so that there is something for the removal to drop.
    book().applyProbeResults({probe(d.id, true, "lan")});
    book().removeDevice(d.id);
    EXPECT_TRUE(book().devices().empty());
    EXPECT_TRUE(book().presenceByID().empty());
    EXPECT_TRUE(rig.credentials.items().empty());
}

TEST_F(DeviceBookStoreTest, ObserversHearEveryChangeWhileTheirTokenLives) {
    std::vector<DeviceBookChange> first, second;
    auto one = book().observe([&](DeviceBookChange c) { first.push_back(c); });
    // Declared before it is assigned because the callback captures the token by reference in order
    // to release it.
    std::shared_ptr<void> two;
    two = book().observe([&](DeviceBookChange c) {
        // Recording comes before the release, because dropping the token may destroy this callback
        // together with its captures.
        second.push_back(c);
        two.reset();  // leaves while being told
    });
    const ManagedRemoteDevice d = add("10.0.0.4", "Seen");
    // Only the first observer is left to hear this change. Its token goes next, so the removal
    // that follows reaches neither of them.
    book().applyProbeResults({probe(d.id, true, "wan")});
    one.reset();
    book().removeDevice(d.id);
    EXPECT_EQ(first, (std::vector{DeviceBookChange::devices, DeviceBookChange::presence}));
    EXPECT_EQ(second, (std::vector{DeviceBookChange::devices}));
}

TEST(DeviceBookFormattedTarget, CodesAddressesAndDirectLinks) {
    BookRig rig;
    struct Row {
        std::string target;
        std::uint16_t port;
        std::string code;
        std::string shown;
    };
    // A code never shows its port, while an address shows any port except 39481. A link is shown
    // by its code only when that has nine digits; "60155" gives the general label. Text that
    // sanitizing would empty, such as " - - ", is shown trimmed instead, so the user still sees
    // something.
    const Row rows[] = {
        {"601550599", 39481, "", "601 550 599"},
        {"601550599", 5000, "", "601 550 599"},
        {"10.0.0.5", 39481, "", "10.0.0.5"},
        {"10.0.0.5", 5000, "", "10.0.0.5:5000"},
        {"quorvi://eyJ0", 39481, "601550599", "601 550 599 (Direct Link)"},
        {"quorvi://eyJ0", 39481, "60155", "Direct Link (quorvi://…)"},
        {" - - ", 39481, "", "- -"},
        {" - - ", 5000, "", "- -:5000"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(formattedTarget({.target = row.target, .deviceCode = row.code, .port = row.port}), row.shown)
            << row.target << " port " << row.port;
}

// Blanks and hyphens are skipped, and what remains must be exactly nine numeric characters;
// otherwise the result is empty. Full-width digits count here and are returned unconverted,
// although the formatter's isDeviceCodeLike rejects them.
TEST(DeviceBookCode, NineNumericCharactersOfACodeLikeText) {
    EXPECT_EQ(extractNineDigitCode(" 601-550 599\n"), "601550599");
    EXPECT_EQ(extractNineDigitCode("60155059"), "");
    EXPECT_EQ(extractNineDigitCode("601550599a"), "");
    EXPECT_EQ(extractNineDigitCode("６０１５５０５９９"), "６０１５５０５９９");  // full-width digits are numeric
    EXPECT_EQ(extractNineDigitCode(""), "");
}

}  // namespace
}  // namespace quorvi::app
