// The book on disk: the file and its settings mirror, records read one by one with a damaged file
// kept aside, passwords in the credential store only (moved there from earlier files), and items
// kept while the store could not be read.
#include "tests/app/devicebook/BookRig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvi::app {
namespace {

using testing::BookRig;
using testing::recordJson;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Mode = platform::FakeCredentialStore::Mode;

// Runs the book against real files and compares what it leaves there with what the next start
// loads. A test either lets the book write or seeds the file with writeRecords, then calls
// reopen() on the same rig to play another start. The fake credential store's mode, set before
// reopen(), decides whether that start can read passwords. Results are read from the raw file, the
// settings mirror, the log and the fake store's items. A file that cannot be examined has mode 0
// here, so it fails a comparison with 0600.
unsigned modeOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// The folder must exist, or the iterator throws. Its order is unspecified, so callers check the
// number of copies before they take the first.
std::vector<std::filesystem::path> corruptCopies(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with("device_book.json.corrupt-")) out.push_back(entry.path());
    return out;
}

void writeRecords(const std::filesystem::path& file, const nlohmann::json& records) {
    // No book may have run yet, so the folder is made here. dump() without an indent gives one
    // line of JSON.
    std::filesystem::create_directories(file.parent_path());
    testing::writeFile(file, records.dump());
}

TEST(DeviceBookFile, CompactElevenKeysPrivateFileMirroredPasswordOnlyInTheCredentialStore) {
    BookRig rig;
    rig.reopen().addOrUpdateDevice({.alias = "Office", .target = "601 550 599", .savedPassword = "pw-office",
                                    .groupTag = "", .notes = "desk"});
    const std::string bytes = testing::readFile(rig.file());
    // The raw text is searched because parsing would hide the spacing. JSON escapes line breaks
    // and tabs inside strings, so a raw one could only come from formatting. The next two searches
    // would also match inside a value, so the device's texts must not contain those sequences.
    EXPECT_EQ(bytes.find_first_of("\n\t"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("\": "), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find(", \""), std::string::npos) << bytes;
    EXPECT_EQ(modeOf(rig.file()), 0600u);
    const nlohmann::json records = nlohmann::json::parse(bytes);
    ASSERT_EQ(records.size(), 1u);
    // Eleven keys in total, together with the eleven names found below, means that no other key is
    // written.
    EXPECT_EQ(records[0].size(), 11u);
    for (const char* key : {"id", "alias", "target", "port", "savedPassword", "groupTag", "isFavorite", "remoteDeviceID",
                            "deviceCode", "notes", "lastConnectedMs"})
        EXPECT_TRUE(records[0].contains(key)) << key;
    // The key stays in the record with an empty value; a record that lacks a key could be skipped
    // on loading, as one without "notes" is.
    EXPECT_EQ(records[0]["savedPassword"], "");
    EXPECT_EQ(bytes.find("pw-office"), std::string::npos);
    EXPECT_EQ(rig.mirror(), bytes);
    // The account is "device:" plus the device's id, and "id-1" is the first id the rig hands out.
    EXPECT_EQ(rig.credentials.items(), (std::map<std::string, std::string>{{"device:id-1", "pw-office"}}));
    // Settings may still be waiting to be written. Without the flush the search could pass merely
    // because the mirror had not reached the disk.
    rig.settings->flush();
    EXPECT_EQ(testing::readFile(rig.settingsFile()).find("pw-office"), std::string::npos);

    // The next start reads it back, the password from the credential store.
    const auto devices = rig.reopen().devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].savedPassword, "pw-office");
    EXPECT_EQ(devices[0].alias, "Office");
    EXPECT_EQ(devices[0].notes, "desk");
}

TEST(DeviceBookFile, TimesKeepEverySixtyFourBits) {
    BookRig rig;
    nlohmann::json a = recordJson("a", "A", "10.0.0.1");
    // This value does not fit a signed 64-bit integer, so reading it as one would fail or change
    // it.
    a["lastConnectedMs"] = std::numeric_limits<std::uint64_t>::max();
    nlohmann::json b = recordJson("b", "B", "10.0.0.2");
    b["lastConnectedMs"] = 9007199254740993ull;  // 2^53 + 1: a double would round it
    // The file lists b first, yet the book must return a first: the later connection time leads.
    writeRecords(rig.file(), nlohmann::json::array({b, a}));
    DeviceBookStore& book = rig.reopen();
    ASSERT_EQ(book.devices().size(), 2u);
    EXPECT_EQ(book.devices()[0].lastConnectedMs, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(book.devices()[1].lastConnectedMs, 9007199254740993ull);
    // Any change makes the book write its file again, so the numbers are tested on the way out as
    // well as in.
    book.toggleFavorite("b");
    const std::string bytes = testing::readFile(rig.file());
    // Matched as text with all its digits: a number that had passed through a double would be
    // rounded or written with an exponent.
    EXPECT_THAT(bytes, HasSubstr("\"lastConnectedMs\":18446744073709551615"));
    EXPECT_THAT(bytes, HasSubstr("\"lastConnectedMs\":9007199254740993"));
}

TEST(DeviceBookFile, MissingOrUnreadableFileFallsBackToTheMirror) {
    BookRig rig;
    rig.reopen().addOrUpdateDevice({.alias = "Kept", .target = "10.0.0.8"});
    rig.settings->flush();
    // Both rounds use the same rig and harm only the device file, so the record can come back only
    // from the mirror in the settings.
    for (const char* damage : {"remove", "garbage"}) {
        // The second text lacks its closing brace, so it is not valid JSON at all.
        if (std::string(damage) == "remove")
            std::filesystem::remove(rig.file());
        else
            testing::writeFile(rig.file(), "{\"not\":\"an array\"");
        const auto devices = rig.reopen().devices();
        ASSERT_EQ(devices.size(), 1u) << damage;
        EXPECT_EQ(devices[0].alias, "Kept") << damage;
    }
}

// One record without "notes" and one with a port out of range among good ones.
TEST(DeviceBookFile, MalformedRecordsAreSkippedOneByOneAndTheFileKeptAsideBeforeTheFirstWrite) {
    BookRig rig;
    nlohmann::json noNotes = recordJson("bad-1", "NoNotes", "10.0.0.2");
    noNotes.erase("notes");
    nlohmann::json badPort = recordJson("bad-2", "BadPort", "10.0.0.3");
    // A port has 16 bits, so 65535 is the highest; 70000 must be refused, not cut down to 4464.
    badPort["port"] = 70000;
    nlohmann::json badFlag = recordJson("bad-3", "BadFlag", "10.0.0.4");
    // The number 1 is not a JSON boolean, and the loader must not convert it.
    badFlag["isFavorite"] = 1;
    // Counted from zero, the bad records stand at 1, 2 and 4, the numbers the warnings must name.
    // The good ones share a connection time and keep their order in the file.
    const nlohmann::json records = nlohmann::json::array(
        {recordJson("good-1", "One", "10.0.0.1"), noNotes, badPort, recordJson("good-2", "Two", "10.0.0.5"), badFlag});
    writeRecords(rig.file(), records);
    const std::string original = testing::readFile(rig.file());

    DeviceBookStore& book = rig.reopen();
    std::vector<std::string> ids;
    for (const ManagedRemoteDevice& d : book.devices()) ids.push_back(d.id);
    EXPECT_THAT(ids, ElementsAre("good-1", "good-2"));
    const auto warnings = rig.warnings();
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_THAT(warnings[0], HasSubstr("record 1"));
    EXPECT_THAT(warnings[1], HasSubstr("record 2"));
    EXPECT_THAT(warnings[2], HasSubstr("record 4"));
    // Nothing moves before a write.
    EXPECT_TRUE(corruptCopies(rig.file()).empty());
    // Loading alone leaves the damaged file byte for byte as it was, so nothing is lost if the
    // user changes nothing.
    EXPECT_EQ(testing::readFile(rig.file()), original);

    // This write holds only the records that loaded, so the three skipped ones would vanish
    // without the copy made before it.
    book.addOrUpdateDevice({.alias = "Three", .target = "10.0.0.9"});
    const auto copies = corruptCopies(rig.file());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(testing::readFile(copies[0]), original);
    EXPECT_EQ(modeOf(copies[0]), 0600u);
    // Two good records and the new one; the skipped ones live on only in the copy.
    EXPECT_EQ(rig.fileRecords().size(), 3u);
    // Only once.
    book.addOrUpdateDevice({.alias = "Four", .target = "10.0.0.10"});
    EXPECT_EQ(corruptCopies(rig.file()).size(), 1u);
}

TEST(DeviceBookFile, HostileFilesLoadNothingAndDoNotCrash) {
    // In turn: very deep nesting, objects never closed, array elements that are not records, an
    // object where the id string belongs, and bytes that are not UTF-8.
    const std::string texts[] = {
        std::string(100000, '['),
        "[" + std::string(1000, '{') + "]",
        "[1,\"x\",null,[],{}]",
        "[{\"id\":{\"id\":[[[[1]]]]}}]",
        std::string("[\"\xff\xfe\"]"),
    };
    for (const std::string& text : texts) {
        // A new rig for each text has no mirror, so no earlier record can stand in for the bad
        // file.
        BookRig rig;
        std::filesystem::create_directories(rig.file().parent_path());
        testing::writeFile(rig.file(), text);
        EXPECT_TRUE(rig.reopen().devices().empty()) << text.substr(0, 40);
    }
}

TEST(DeviceBookFile, PasswordInClearFromAnEarlierVersionMovesIntoTheCredentialStore) {
    BookRig rig;
    nlohmann::json old = recordJson("old-1", "Old", "10.0.0.1");
    old["savedPassword"] = "clear-pw";
    writeRecords(rig.file(), nlohmann::json::array({old}));
    // Built by hand because the mirror must hold the clear password before the book first opens.
    // reopen() flushes and replaces this object.
    rig.settings = std::make_unique<SettingsStore>(rig.settingsFile(), rig.logger);
    rig.settings->set(DeviceBookStore::kMirrorKey, nlohmann::json::array({old}).dump());
    rig.settings->flush();

    DeviceBookStore& book = rig.reopen();
    EXPECT_EQ(book.devices()[0].savedPassword, "clear-pw");
    // No change has been made through the book: opening it is enough to store the secret and
    // rewrite the record without it.
    EXPECT_EQ(rig.credentials.items().at("device:old-1"), "clear-pw");
    EXPECT_EQ(rig.fileRecords()[0]["savedPassword"], "");
    EXPECT_EQ(rig.mirror(), testing::readFile(rig.file()));
    rig.settings->flush();
    // The password started out in both the settings and the device file, so both are searched.
    EXPECT_EQ(testing::readFile(rig.settingsFile()).find("clear-pw"), std::string::npos);
    EXPECT_EQ(testing::readFile(rig.file()).find("clear-pw"), std::string::npos);
}

TEST(DeviceBookFile, WritingWithoutAPasswordChangeMakesNoCredentialCall) {
    BookRig rig;
    DeviceBookStore& book = rig.reopen();
    const ManagedRemoteDevice a = book.addOrUpdateDevice({.alias = "A", .target = "10.0.0.1", .savedPassword = "pw"});
    book.addOrUpdateDevice({.alias = "B", .target = "10.0.0.2"});
    // Drops the calls made by opening the book and adding the devices, so that the check below
    // sees only what follows.
    rig.newCredentialCalls();
    book.toggleFavorite(a.id);
    book.recordConnectedHost({.existingID = a.id, .target = "10.0.0.1", .port = 39481});
    EXPECT_TRUE(rig.newCredentialCalls().empty());
}

// The keyring could not be read at start; the book is written before it comes back.
TEST(DeviceBookFile, PasswordsUnreadableAtStartKeepTheirItemsAndComeBackAtTheNextStart) {
    BookRig rig;
    DeviceBookStore& first = rig.reopen();
    const ManagedRemoteDevice a = first.addOrUpdateDevice({.alias = "A", .target = "10.0.0.1", .savedPassword = "pw-a"});
    const ManagedRemoteDevice b = first.addOrUpdateDevice({.alias = "B", .target = "10.0.0.2", .savedPassword = "pw-b"});

    // Set before the reopen because the book reads its passwords when it opens.
    rig.credentials.setMode(Mode::unavailable);
    DeviceBookStore& locked = rig.reopen();
    EXPECT_EQ(locked.devices()[0].savedPassword, "");
    // Three writes while the loaded passwords are empty. A book that took "could not be read" for
    // "has none" would remove both items here.
    locked.addOrUpdateDevice({.alias = "C", .target = "10.0.0.3"});
    locked.toggleFavorite(a.id);
    locked.recordConnectedHost({.existingID = b.id, .target = "10.0.0.2", .port = 39481});
    // The list goes back to the rig's start, so this also shows that the earlier adds removed
    // nothing.
    for (const std::string& call : rig.credentials.calls()) EXPECT_FALSE(call.starts_with("remove")) << call;

    rig.credentials.setMode(Mode::working);
    std::map<std::string, std::string> passwords;
    // Keyed by alias, since recording a connection can change the order of the devices.
    for (const ManagedRemoteDevice& d : rig.reopen().devices()) passwords[d.alias] = d.savedPassword;
    EXPECT_EQ(passwords, (std::map<std::string, std::string>{{"A", "pw-a"}, {"B", "pw-b"}, {"C", ""}}));
}

TEST(DeviceBookFile, EmptiedPasswordOrRemovedDeviceRemovesTheItem) {
    BookRig rig;
    DeviceBookStore& book = rig.reopen();
    const ManagedRemoteDevice a = book.addOrUpdateDevice({.alias = "A", .target = "10.0.0.1", .savedPassword = "pw-a"});
    const ManagedRemoteDevice b = book.addOrUpdateDevice({.alias = "B", .target = "10.0.0.2", .savedPassword = "pw-b"});
    // The user empties A's password in the editor (by id).
    book.addOrUpdateDevice({.id = a.id, .alias = "A", .target = "10.0.0.1", .savedPassword = ""});
    // Passing the id marks this as an edit of that device, so the empty password is a decision to
    // clear it.
    EXPECT_FALSE(rig.credentials.items().contains("device:" + a.id));
    book.removeDevice(b.id);
    EXPECT_TRUE(rig.credentials.items().empty());
    // Emptied while the store was unreadable: the item goes once the password was set by the user.
    const ManagedRemoteDevice c = book.addOrUpdateDevice({.alias = "C", .target = "10.0.0.3", .savedPassword = "pw-c"});
    rig.credentials.setMode(Mode::unavailable);
    DeviceBookStore& locked = rig.reopen();
    rig.credentials.setMode(Mode::working);
    // The book loaded an empty password for C and is now given an empty one. Comparing the two
    // values would show no change, so the item goes only if the book takes an edit by id as the
    // user's own choice.
    locked.addOrUpdateDevice({.id = c.id, .alias = "C", .target = "10.0.0.3", .savedPassword = ""});
    EXPECT_TRUE(rig.credentials.items().empty());
}

TEST(DeviceBookFile, RefusedCredentialStoreKeepsThePasswordForTheRunNeverInAFile) {
    BookRig rig;
    rig.credentials.setMode(Mode::refusing);
    DeviceBookStore& book = rig.reopen();
    const ManagedRemoteDevice a = book.addOrUpdateDevice({.alias = "A", .target = "10.0.0.1", .savedPassword = "pw-mem"});
    EXPECT_EQ(book.devices()[0].savedPassword, "pw-mem");
    // The store refused the password, so the vault answers from memory. std::get throws if the
    // result is anything but a found credential.
    EXPECT_EQ(std::get<platform::CredentialFound>(rig.vault->read("device:" + a.id)).secret, "pw-mem");
    rig.settings->flush();
    EXPECT_EQ(testing::readFile(rig.file()).find("pw-mem"), std::string::npos);
    EXPECT_EQ(testing::readFile(rig.settingsFile()).find("pw-mem"), std::string::npos);
    int warned = 0;
    // Each comparison adds 0 or 1, so this counts the warnings that mention memory; the user's log
    // must hold exactly one.
    for (const std::string& w : rig.warnings()) warned += w.find("memory") != std::string::npos;
    EXPECT_EQ(warned, 1);
}

}  // namespace
}  // namespace quorvi::app
