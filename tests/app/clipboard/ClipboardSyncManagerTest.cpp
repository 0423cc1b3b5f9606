// The clipboard sync manager over the in-memory clipboard and manual timers: what a local change
// offers, what a peer's item writes, and that nothing echoes between two managers wired together.
#include "app/sidechannels/clipboard/ClipboardSyncManager.hpp"

#include "app/platform/fake/FakePasteboard.hpp"
#include "app/sidechannels/clipboard/ClipboardHashes.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/clipboard/ClipboardFiles.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <QByteArray>

#include <unistd.h>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using clipboard::sha256Hex;
using clipboard::test::encoded;
using clipboard::test::writeFile;
using Items = std::vector<std::pair<std::string, std::string>>;

std::string uriList(const std::vector<std::filesystem::path>& files) {
    std::string list;
    for (const auto& file : files) list += "file://" + file.string() + "\r\n";
    return list;
}

// Pictures reach applyRemoteClipboard as base64 text. fromStdString takes the string by its
// length, so zero bytes inside a picture survive.
std::string base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// One side: its clipboard, its manager and what the manager offered.
struct Side {
    // The handlers capture this, so a Side has to stay at the address where it was built; copying
    // or moving one would leave them recording into the old object. The constructor does not start
    // the manager, which lets a test fill the clipboard first.
    Side(ManualTimers& timers, const std::filesystem::path& inbox) : manager(pasteboard, timers, inbox) {
        manager.setOnSendText([this](const std::string& hash, const std::string& text) { texts.push_back({hash, text}); });
        // The span is only a view of the picture, so its bytes are copied into the record, which
        // is read long after the call has returned.
        manager.setOnSendImage([this](const std::string& hash, const std::string& type, std::span<const std::uint8_t> data) {
            images.push_back({hash, type, std::string(data.begin(), data.end())});
        });
        manager.setOnSendFiles([this](const std::vector<std::string>& list) { files.push_back(list); });
        manager.setOnStatusLog([this](const std::string& line) { logs.push_back(line); });
    }
    // Another program takes the clipboard over with these items.
    void copy(Items items) { pasteboard.setContents({std::move(items)}); }
    void copyText(const std::string& text) { copy({{"text/plain", text}}); }
    // The x-special/gnome-copied-files entry is the mark of a file manager's copy. With it a
    // picture file is offered as a file; without it, a picture file in a clipboard manager's cache
    // is offered as a picture.
    void copyFiles(const std::vector<std::filesystem::path>& list, bool fromFileManager = false) {
        Items items{{"text/uri-list", uriList(list)}};
        if (fromFileManager) items.emplace_back("x-special/gnome-copied-files", "copy\n");
        copy(std::move(items));
    }
    // Counts offers of all three kinds, so a zero rules out an item that slipped through as
    // another kind. The records are never cleared, so counts add up over a whole test.
    std::size_t offers() const { return texts.size() + images.size() + files.size(); }

    struct Text {
        std::string hash, text;
    };
    struct Image {
        std::string hash, type, bytes;
    };
    // Declared before the manager because members are built in declaration order and the manager's
    // constructor is handed this clipboard.
    platform::FakePasteboard pasteboard;
    ClipboardSyncManager manager;
    std::vector<Text> texts;
    std::vector<Image> images;
    // One entry per offer, each holding that offer's whole list of paths.
    std::vector<std::vector<std::string>> files;
    std::vector<std::string> logs;
};

// One started manager over an empty clipboard. Time moves only when a test advances the timers, so
// a copy goes unnoticed until tick(), and two copies without a tick between them would be seen as
// one change.
class ClipboardSyncManagerTest : public ::testing::Test {
protected:
    // Started before any test copies something; otherwise the first copy would count as content at
    // start and never be offered.
    void SetUp() override { side.manager.start(); }
    // One poll interval passes.
    void tick() { timers.advance(ClipboardSyncManager::kPollInterval); }

    // The order of these members matters: inbox is derived from dir, and side is built from timers
    // and inbox. Destruction runs the other way, so the manager is gone before its timers and its
    // folder.
    quorvi::test::TempDir dir;
    std::filesystem::path inbox = dir / "quorvi-inbox";
    ManualTimers timers;
    Side side{timers, inbox};
};

TEST_F(ClipboardSyncManagerTest, ContentAtStartIsNeverOfferedTheNextChangeIs) {
    // A second side, because the fixture's own manager is already running and could not show what
    // happens to content that is there before start().
    Side late{timers, inbox};
    late.copyText("before");
    late.manager.start();
    tick();
    EXPECT_EQ(late.offers(), 0u);
    late.copyText("after");
    tick();
    ASSERT_EQ(late.texts.size(), 1u);
    EXPECT_EQ(late.texts[0].text, "after");
    EXPECT_EQ(late.texts[0].hash, sha256Hex("text:", "after"));
    // Without a change the poll offers nothing more; stopped, it does not poll.
    tick();
    late.manager.stop();
    late.copyText("stopped");
    tick();
    EXPECT_EQ(late.texts.size(), 1u);
    // Both managers share these timers. The fixture's side is still polling, so one pending timer
    // means that stop() cancelled the poll of the late one.
    EXPECT_EQ(timers.pendingCount(), 1u) << "only the running manager's poll is pending";
}

// The limit is inclusive: of exactly kMaxTextBytes, one byte more and no text at all, only the
// first is offered. The longer text uses another letter, so it is its size and not a repeated
// content that holds it back.
TEST_F(ClipboardSyncManagerTest, TextUpToTwoMiBIsOffered) {
    side.copyText(std::string(ClipboardSyncManager::kMaxTextBytes, 'a'));
    tick();
    side.copyText(std::string(ClipboardSyncManager::kMaxTextBytes + 1, 'b'));
    tick();
    side.copyText("");
    tick();
    ASSERT_EQ(side.texts.size(), 1u);
    EXPECT_EQ(side.texts[0].text.size(), ClipboardSyncManager::kMaxTextBytes);
}

TEST_F(ClipboardSyncManagerTest, PictureBesideTextIsOfferedAsPicture) {
    const std::string png = encoded(clipboard::test::testPicture(), "PNG");
    side.copy({{"text/plain", "caption"}, {"image/png", png}});
    tick();
    EXPECT_TRUE(side.texts.empty());
    ASSERT_EQ(side.images.size(), 1u);
    EXPECT_EQ(side.images[0].type, "image/png");
    EXPECT_EQ(side.images[0].bytes, png);
    // The hash covers the prefix and the PNG bytes as copied, which holds because a PNG this small
    // is passed on without re-encoding.
    EXPECT_EQ(side.images[0].hash, sha256Hex("image:", png));
}

TEST_F(ClipboardSyncManagerTest, PasswordManagerCopiesAreNotOffered) {
    // Three ways to be concealed: the hint beside a text, the hint with a trailing newline and
    // ahead of a picture, and a marker type whose mere presence counts although its data is empty.
    const Items concealed[] = {
        {{"text/plain", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
        {{"x-kde-passwordManagerHint", "secret\n"}, {"image/png", encoded(clipboard::test::testPicture(), "PNG")}},
        {{"text/plain", "hunter3"}, {"org.nspasteboard.ConcealedType", ""}},
    };
    for (const auto& items : concealed) {
        side.copy(items);
        tick();
    }
    EXPECT_EQ(side.offers(), 0u);
    // The hint conceals by its value, not by being there: anything other than "secret", such as
    // "accepted", leaves the text to be offered.
    side.copy({{"text/plain", "public"}, {"x-kde-passwordManagerHint", "accepted"}});
    tick();
    EXPECT_EQ(side.texts.size(), 1u);
}

TEST_F(ClipboardSyncManagerTest, OnlyNonEmptyRegularFilesAreOffered) {
    const auto folder = dir / "folder";
    std::filesystem::create_directories(folder);
    const auto empty = writeFile(dir / "empty.txt", "");
    const auto a = writeFile(dir / "a.txt", "alpha"), b = writeFile(dir / "b.txt", "beta");
    side.copyFiles({folder});
    tick();
    side.copyFiles({empty, dir / "missing.txt"});
    tick();
    EXPECT_EQ(side.offers(), 0u);
    // Unsuitable entries are dropped one by one and do not spoil the list: folder, a, empty, b is
    // offered as a, b, in the order copied.
    side.copyFiles({folder, a, empty, b}, true);
    tick();
    ASSERT_EQ(side.files.size(), 1u);
    EXPECT_EQ(side.files[0], (std::vector<std::string>{a.string(), b.string()}));
    // Files win over the text a file manager puts beside them.
    const auto c = writeFile(dir / "c.txt", "gamma");
    side.copy({{"text/uri-list", uriList({c})}, {"text/plain", c.string()}});
    tick();
    EXPECT_EQ(side.files.size(), 2u);
    EXPECT_TRUE(side.texts.empty());
}

TEST_F(ClipboardSyncManagerTest, PictureFileFromFileManagerIsAFileFromClipboardManagerAPicture) {
    const std::string png = encoded(clipboard::test::testPicture(), "PNG");
    // The path lies in a folder named Maccy in both halves of this test, so it looks like a
    // clipboard manager's cache each time. The file manager's mark alone makes the difference.
    const auto cached = writeFile(dir / "Maccy/1.png", png);
    side.copyFiles({cached}, true);
    tick();
    ASSERT_EQ(side.files.size(), 1u);
    EXPECT_TRUE(side.images.empty());

    // Another seed gives other pixels, so nothing remembered from the first half can hold this
    // picture back.
    const std::string other = encoded(clipboard::test::testPicture(97, 61, 90), "PNG");
    const auto cached2 = writeFile(dir / "Maccy/2.png", other);
    side.copyFiles({cached2});
    tick();
    ASSERT_EQ(side.images.size(), 1u);
    EXPECT_EQ(side.images[0].bytes, other);
    EXPECT_EQ(side.images[0].hash, sha256Hex("image:", other));
}

TEST_F(ClipboardSyncManagerTest, ClipboardManagerRepublishingAnAppliedPictureIsHeldBack) {
    const std::string applied = encoded(clipboard::test::testPicture(), "PNG");
    // The hash is the peer's claim and need not match the bytes. What matters here is that a
    // picture was applied at this moment, which starts the cool-down.
    side.manager.applyRemoteClipboard("peer-hash", 1, std::nullopt, "image/png", base64(applied));
    // The manager stores another picture in its cache within the cool-down (none of its hashes known).
    const std::string fresh = encoded(clipboard::test::testPicture(97, 61, 77), "PNG");
    side.copyFiles({writeFile(dir / "cache/mac_1234567890.png", fresh)});
    tick();
    EXPECT_EQ(side.offers(), 0u);
    // After the cool-down such a file is offered as a picture.
    timers.advance(2s);
    // Again a new picture under a new name, so the earlier one cannot explain the result; "mac_"
    // with ten digits still marks it as a cache file.
    const std::string later = encoded(clipboard::test::testPicture(97, 61, 150), "PNG");
    side.copyFiles({writeFile(dir / "cache/mac_1234567891.png", later)});
    tick();
    // A count of one also shows that the picture held back earlier is dropped for good, not
    // offered late once the cool-down is over.
    ASSERT_EQ(side.images.size(), 1u);
    EXPECT_EQ(side.images[0].bytes, later);
}

TEST_F(ClipboardSyncManagerTest, RemoteTextIsAppliedOnceAndNotOfferedBack) {
    const std::string hash = sha256Hex("text:", "héllo");
    // The second argument is the kind of item: 0 is text and 1 a picture, whose type and base64
    // data follow the text.
    side.manager.applyRemoteClipboard(hash, 0, "héllo", std::nullopt, std::nullopt);
    side.manager.applyRemoteClipboard(hash, 0, "héllo", std::nullopt, std::nullopt);
    EXPECT_EQ(side.pasteboard.writes, 1);
    EXPECT_EQ(side.pasteboard.text, "héllo");
    // The log counts characters, not bytes: "héllo" is 5 characters but 6 bytes in UTF-8. A single
    // line also shows that the repeated item was dropped silently.
    EXPECT_EQ(side.logs, (std::vector<std::string>{"Synced remote clipboard text (5 chars)"}));
    tick();
    EXPECT_EQ(side.offers(), 0u);
}

// Each item fails for one reason: no hash, empty text, kind 2 (files come through
// applyRemoteClipboardFiles), invalid base64, empty picture data. The hashes differ, so none is
// dropped merely as a repeat of another.
TEST_F(ClipboardSyncManagerTest, RemoteItemsThatAreIgnored) {
    side.manager.applyRemoteClipboard("", 0, "no hash", std::nullopt, std::nullopt);
    side.manager.applyRemoteClipboard("h1", 0, "", std::nullopt, std::nullopt);
    side.manager.applyRemoteClipboard("h2", 2, "files", std::nullopt, std::nullopt);
    side.manager.applyRemoteClipboard("h3", 1, std::nullopt, "image/png", "not*base64!");
    side.manager.applyRemoteClipboard("h4", 1, std::nullopt, "image/png", "");
    EXPECT_EQ(side.pasteboard.writes, 0);
    EXPECT_TRUE(side.logs.empty());
}

TEST_F(ClipboardSyncManagerTest, RemotePictureTypes) {
    const std::string jpeg = encoded(clipboard::test::testPicture(), "JPEG");
    // The type is matched without regard to case, and "jpg" is written as image/jpeg. A JPEG gets
    // a PNG of the same pixels beside it, for programs that take only PNG.
    side.manager.applyRemoteClipboard("j", 1, std::nullopt, "IMAGE/JPG", base64(jpeg));
    const auto written = side.pasteboard.types();
    EXPECT_EQ(written, (std::vector<std::string>{"image/jpeg", "image/png"}));
    EXPECT_EQ(side.pasteboard.data("image/jpeg"), jpeg);
    EXPECT_EQ(clipboard::pixelHashOfBytes(*side.pasteboard.data("image/png")), clipboard::pixelHashOfBytes(jpeg));

    const std::string bytes(2048, 'x');
    // Without a type the data is taken as PNG. It is written byte for byte even though it does not
    // decode as a picture.
    side.manager.applyRemoteClipboard("p", 1, std::nullopt, std::nullopt, base64(bytes));
    EXPECT_EQ(side.pasteboard.types(), (std::vector<std::string>{"image/png"}));
    EXPECT_EQ(side.pasteboard.data("image/png"), bytes);
    side.manager.applyRemoteClipboard("q", 1, std::nullopt, "image/gif", base64(std::string(2047, 'y')));
    side.manager.applyRemoteClipboard("r", 1, std::nullopt, "image/png", base64(std::string(500, 'z')));
    // logs[0] belongs to the JPEG above. Sizes are whole KB rounded down, but at least 1: 2048
    // bytes give 2, 2047 give 1, and 500 would give 0 and are shown as 1.
    EXPECT_EQ(side.logs[1], "Synced remote clipboard image (2 KB)");
    EXPECT_EQ(side.logs[2], "Synced remote clipboard image (1 KB)");
    EXPECT_EQ(side.logs[3], "Synced remote clipboard image (1 KB)");
    tick();
    EXPECT_EQ(side.offers(), 0u) << "our own writes are not offered";
}

TEST_F(ClipboardSyncManagerTest, ReceivedFilesAreWrittenAndEchoesRemoved) {
    const auto first = writeFile(inbox / "1/report.txt", "quarterly");
    // The missing file is left out of the list and the rest still goes to the clipboard; one lost
    // file does not fail the whole item.
    side.manager.applyRemoteClipboardFiles({first.string(), (dir / "gone.txt").string()});
    EXPECT_EQ(side.pasteboard.data("text/uri-list"), uriList({first}));
    EXPECT_EQ(side.logs.back(), "Synced remote file(s) to clipboard (press ⌘V to paste): report.txt");
    // The same content again is an echo: not written, its folder removed.
    const auto echo = writeFile(inbox / "2/report.txt", "quarterly");
    side.manager.applyRemoteClipboardFiles({echo.string()});
    EXPECT_EQ(side.pasteboard.writes, 1);
    EXPECT_FALSE(std::filesystem::exists(inbox / "2"));
    // The first copy has to stay, since the clipboard still points at it.
    EXPECT_TRUE(std::filesystem::exists(first));
    tick();
    EXPECT_EQ(side.offers(), 0u);
}

TEST_F(ClipboardSyncManagerTest, EchoRemovesOnlyTheFoldersOfReceivedFiles) {
    // File lists are compared by content, not by name or folder, so every file with these bytes is
    // taken for an echo of the first.
    const std::string content = "same bytes";
    const auto received = writeFile(inbox / "1/a.txt", content);
    side.manager.applyRemoteClipboardFiles({received.string()});
    // Echoes of that content that are not a received file in a folder of its own are left alone:
    // a file outside the inbox whose path names it, a link into the inbox, a file right in the inbox,
    // a file two folders down.
    const auto outside = writeFile(dir / "home/quorvi-inbox/x/a.txt", content);
    const auto target = writeFile(dir / "precious/a.txt", content);
    std::filesystem::create_directories(inbox / "3");
    std::filesystem::create_symlink(target, inbox / "3/a.txt");
    const auto direct = writeFile(inbox / "a.txt", content);
    const auto deep = writeFile(inbox / "4/sub/a.txt", content);
    for (const auto& echo : {outside, inbox / "3/a.txt", direct, deep}) {
        side.manager.applyRemoteClipboardFiles({echo.string()});
        // exists() follows links, so for the link this checks the link and its target together.
        EXPECT_TRUE(std::filesystem::exists(echo)) << echo;
    }
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::exists(inbox));
    // Still one write: each of the four was recognised as an echo, so they survived the clean-up
    // itself and not because it was never reached.
    EXPECT_EQ(side.pasteboard.writes, 1);
}

TEST_F(ClipboardSyncManagerTest, OwnCopiesAreNotOffered) {
    side.pasteboard.setPlainText("ABCD-EFGH");
    // Has to come after our own write and before the next poll, which would otherwise take the
    // write for a user's copy. Text needs no paths, hence the empty list.
    side.manager.ignoreCurrentPasteboardChange({});
    tick();
    EXPECT_EQ(side.offers(), 0u);
    const auto file = writeFile(inbox / "5/shot.txt", "pasted into a window");
    side.pasteboard.setFileURLs({file.string()});
    // Passing the paths lets the manager know these files again later. Skipping the current change
    // alone would not cover the copy below, which is a new change with the same files.
    side.manager.ignoreCurrentPasteboardChange({file.string()});
    tick();
    // The same files put there again by another program within the cool-down: still ours.
    side.copyFiles({file});
    tick();
    EXPECT_EQ(side.offers(), 0u);
}

TEST_F(ClipboardSyncManagerTest, DisabledNothingEitherWay) {
    side.manager.setEnabled(false);
    side.copyText("while off");
    tick();
    side.manager.applyRemoteClipboard("h", 0, "remote", std::nullopt, std::nullopt);
    side.manager.applyRemoteClipboardFiles({writeFile(inbox / "1/a.txt", "a").string()});
    EXPECT_EQ(side.offers(), 0u);
    EXPECT_EQ(side.pasteboard.text, "while off") << "the remote text was not written";
    // The one write is copyText above, which the fake clipboard counts too, so neither the remote
    // text nor the remote file was written.
    EXPECT_EQ(side.pasteboard.writes, 1);
    // Turned on again, the change made while off is offered.
    side.manager.setEnabled(true);
    tick();
    ASSERT_EQ(side.texts.size(), 1u);
    EXPECT_EQ(side.texts[0].text, "while off");
}

TEST_F(ClipboardSyncManagerTest, SameTextTwiceIsOfferedOnceAnotherItemBetweenOffersItAgain) {
    // Each copy is a clipboard change even when the text is the same. The offers are A, B, A: the
    // second and the fifth copy repeat the item just offered, while the fourth follows B and
    // counts as new.
    for (const char* text : {"A", "A", "B", "A", "A"}) {
        side.copyText(text);
        tick();
    }
    ASSERT_EQ(side.texts.size(), 3u);
    EXPECT_EQ(side.texts[2].text, "A");
}

TEST_F(ClipboardSyncManagerTest, StopForgetsWhatWasSynced) {
    side.copyText("A");
    tick();
    side.manager.stop();
    side.manager.start();
    // A is still on the clipboard at the restart and counts as content at start, so it takes a
    // fresh copy to be offered. Without the stop in between, this copy would be dropped as a
    // repeat.
    side.copyText("A");
    tick();
    EXPECT_EQ(side.texts.size(), 2u);
}

// Two sides wired as the store wires them: each offer is the other side's remote item.
class ClipboardSyncPairTest : public ::testing::Test {
protected:
    // Both directions are wired before either manager starts, so no poll can offer something to a
    // handler that does not yet pass it on.
    void SetUp() override {
        wire(host, client);
        wire(client, host);
        host.manager.start();
        client.manager.start();
    }
    // Replaces the text and picture handlers set by Side's constructor, and therefore records the
    // offer itself before passing it on. Delivery is a direct call: the peer's clipboard is
    // written while the sender's poll is still running. File offers are not wired and stay with
    // the sender.
    static void wire(Side& from, Side& to) {
        from.manager.setOnSendText([&from, &to](const std::string& hash, const std::string& text) {
            from.texts.push_back({hash, text});
            to.manager.applyRemoteClipboard(hash, 0, text, std::nullopt, std::nullopt);
        });
        from.manager.setOnSendImage([&from, &to](const std::string& hash, const std::string& type,
                                                 std::span<const std::uint8_t> data) {
            const std::string bytes(data.begin(), data.end());
            from.images.push_back({hash, type, bytes});
            to.manager.applyRemoteClipboard(hash, 1, std::nullopt, type, base64(bytes));
        });
    }
    // Both managers run on the same timers, so one call lets either side poll.
    void tick() { timers.advance(ClipboardSyncManager::kPollInterval); }

    quorvi::test::TempDir dir;
    ManualTimers timers;
    Side host{timers, dir / "host-inbox"};
    Side client{timers, dir / "client-inbox"};
};

TEST_F(ClipboardSyncPairTest, CopyingABackToAReachesThePeer) {
    for (const char* text : {"A", "B", "A"}) {
        host.copyText(text);
        tick();
        // The pause keeps the copies apart, so that A again is a new copy and not an echo within
        // the cool-down, and it gives a wrong echo time to show up.
        timers.advance(1s);
    }
    EXPECT_EQ(client.pasteboard.text, "A");
    EXPECT_EQ(host.texts.size(), 3u);
    EXPECT_TRUE(client.texts.empty()) << "nothing echoed back";
    // And the other way round.
    for (const char* text : {"C", "A", "C"}) {
        client.copyText(text);
        tick();
        timers.advance(1s);
    }
    EXPECT_EQ(host.pasteboard.text, "C");
    EXPECT_EQ(client.texts.size(), 3u);
    // Still the three offers from the first loop: the host applied C, A, C without sending any of
    // them back.
    EXPECT_EQ(host.texts.size(), 3u);
}

TEST_F(ClipboardSyncPairTest, EchoWithinTheCooldownIsDropped) {
    host.copyText("A");
    tick();
    host.copyText("B");
    tick();
    ASSERT_EQ(client.pasteboard.text, "B");
    // A clipboard manager on the client puts an earlier item back right after our write.
    client.copyText("A");
    tick();
    // The client last applied B, yet A is held back too: within the cool-down the manager knows
    // earlier applied items, not just the latest one.
    EXPECT_TRUE(client.texts.empty());
    EXPECT_EQ(host.pasteboard.text, "B");
    // A picture applied on the client, republished by its clipboard manager as the same PNG.
    const std::string png = encoded(clipboard::test::testPicture(), "PNG");
    // Lets the cool-down of the texts run out, so that the picture below is judged by its own
    // arrival alone.
    timers.advance(2s);
    host.copy({{"image/png", png}});
    tick();
    ASSERT_EQ(client.pasteboard.data("image/png"), png);
    // The bytes are the same but the clipboard has changed, so the client's next poll does look at
    // it and has to recognise the picture.
    client.copy({{"image/png", png}});
    tick();
    EXPECT_TRUE(client.images.empty());
    EXPECT_EQ(host.images.size(), 1u);
}

}  // namespace
}  // namespace quorvi::app
