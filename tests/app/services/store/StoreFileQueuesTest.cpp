// Received files on their way to the clipboard: batched per target on the store's timers, pasted
// into their window with the user's clipboard put back afterwards, and refused unless they are
// regular files inside the core's inbox.
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

namespace quorvi::app::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// The rig's timers are a clock that moves only when a test advances it, so the quiet periods can
// be checked to the millisecond. The fake neighbours log the calls they get as text, in order, and
// the tests compare that log.
class StoreFileQueuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The inbox exists before the store starts and lies inside the rig's own directory, next
        // to which other files can be placed as "outside" ones.
        inbox = rig.dir.path() / "inbox";
        fs::create_directories(inbox);
        ASSERT_TRUE(rig.start());
        rig.pasteboard.setPlainText("the user's own words");
        // Kept for comparison: after a paste the clipboard must equal this copy again. The work
        // queued so far is then run and the log cleared, so a test sees only the calls it caused
        // itself.
        userClipboard = rig.pasteboard.contents();
        rig.mainThread.runPending();
        managers.log.clear();
    }

    // A received file in its own folder of the inbox, as the core leaves it.
    std::string received(const std::string& name) {
        const fs::path folder = inbox / ("blob-" + name);
        fs::create_directories(folder);
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before its path is handed out. Its content is its own name.
        std::ofstream(folder / name) << name;
        return (folder / name).string();
    }
    std::vector<std::string> callsStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& call : managers.log.texts())
            if (call.starts_with(prefix)) out.push_back(call);
        return out;
    }
    // Moves the store's clock and runs what the main thread was handed meanwhile.
    void advance(Duration delta) {
        // Timers come first because they hand work to the main thread. A timer that this work sets
        // in turn is not fired until the next advance, even if it has no delay.
        rig.timers.advance(delta);
        rig.mainThread.runPending();
    }

    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
    // Bound to a member of the rig, so it has to be declared after it.
    FakeNeighbours& managers = rig.neighbours;
    fs::path inbox;
    platform::PasteboardContents userClipboard;
};

TEST_F(StoreFileQueuesTest, ABurstForOneWindowIsPastedOnceAfterTheQuietPeriodAndTheClipboardComesBack) {
    const std::string a = received("a.txt"), b = received("b.png"), c = received("c.pdf");
    rig.state->enqueueDroppedFileForPaste(7, a);
    advance(50ms);
    rig.state->enqueueDroppedFileForPaste(7, b);
    advance(50ms);
    rig.state->enqueueDroppedFileForPaste(7, c);
    EXPECT_THAT(rig.state->pendingDroppedFiles().at(7), ElementsAre(a, b, c));
    // Each new file restarts the quiet period. The files come at 0, 50 and 100 ms, so nothing may
    // happen at 239 ms and the paste follows at 240 ms.
    advance(139ms);
    EXPECT_THAT(callsStartingWith("InputInjector.pasteDroppedFiles"), IsEmpty());
    advance(1ms);
    // One paste of all three, in arrival order, 140 ms after the last.
    EXPECT_THAT(managers.log.texts(),
                ElementsAre("ClipboardSyncManager.ignoreCurrentPasteboardChange([" + a + "," + b + "," + c + "])",
                            "InputInjector.pasteDroppedFiles(7,[" + a + "," + b + "," + c + "])"));
    EXPECT_EQ(rig.state->statusLog(), "[Host] Received and pasted 3 dropped file(s)");
    EXPECT_TRUE(rig.state->pendingDroppedFiles().empty());
    // The files stay on the clipboard while the target reads it, then the user's contents return.
    ASSERT_EQ(rig.pasteboard.current.items.size(), 1u);
    EXPECT_EQ(rig.pasteboard.current.items[0].first, "text/uri-list");
    EXPECT_EQ(rig.pasteboard.current.items[0].second, "file://" + a + "\r\nfile://" + b + "\r\nfile://" + c + "\r\n");
    // The hold is counted from the paste: one millisecond before its end the files are still
    // there, and at its end the user's contents are back.
    advance(AppState::kDropPasteClipboardHold - 1ms);
    EXPECT_NE(rig.pasteboard.contents(), userClipboard);
    advance(1ms);
    EXPECT_EQ(rig.pasteboard.contents(), userClipboard);
    // Putting the contents back is a clipboard change too, so the sync manager is told to ignore
    // it, this time with an empty file list.
    EXPECT_EQ(managers.log.texts().back(), "ClipboardSyncManager.ignoreCurrentPasteboardChange([])");
    EXPECT_EQ(rig.timers.pendingCount(), 0u);
}

TEST_F(StoreFileQueuesTest, WithoutInjectionTheStatusSaysSoAndTheClipboardReturnsAtOnce) {
    managers.inputInjector.pasteInjects = false;
    rig.state->enqueueDroppedFileForPaste(7, received("a.txt"));
    // Moves the clock without running the main thread, unlike advance(), so the moment between the
    // injector's answer and the status update can be seen.
    rig.timers.advance(140ms);
    // The injector answers on its own queue: the status waits for the main thread.
    EXPECT_EQ(rig.state->statusLog(), "Ready");
    rig.mainThread.runPending();
    EXPECT_EQ(rig.state->statusLog(),
              "[Host] Could not paste 1 dropped file(s): input injection is unavailable");
    // Nothing will read the files, so there is no hold: a step of zero is enough to fire the timer
    // that restores the clipboard.
    advance(0ms);
    EXPECT_EQ(rig.pasteboard.contents(), userClipboard);
}

TEST_F(StoreFileQueuesTest, WhatTheUserCopiesDuringThePasteStays) {
    rig.state->enqueueDroppedFileForPaste(7, received("a.txt"));
    advance(140ms);
    // The clipboard no longer holds what the store put there, so the restore at the end of the
    // hold must leave it alone instead of bringing back the older contents.
    rig.pasteboard.setPlainText("copied meanwhile");
    advance(AppState::kDropPasteClipboardHold);
    EXPECT_EQ(rig.pasteboard.text, "copied meanwhile");
}

TEST_F(StoreFileQueuesTest, KeysAreIndependent) {
    // All three queues start at 0 ms. The file added for window 8 at 100 ms moves its paste to 240
    // ms, while window 7 and the clipboard batch still go out at 140 ms.
    const std::string a = received("a.txt"), b = received("b.txt"), c = received("c.txt"), d = received("d.txt");
    rig.state->enqueueDroppedFileForPaste(7, a);
    rig.state->enqueueDroppedFileForPaste(8, b);
    rig.state->enqueueClipboardFile(c);
    advance(100ms);
    // More for window 8 restarts only window 8's quiet period.
    rig.state->enqueueDroppedFileForPaste(8, d);
    advance(40ms);
    EXPECT_THAT(callsStartingWith("InputInjector.pasteDroppedFiles"), ElementsAre("InputInjector.pasteDroppedFiles(7,[" + a + "])"));
    EXPECT_THAT(callsStartingWith("ClipboardSyncManager.applyRemoteClipboardFiles"),
                ElementsAre("ClipboardSyncManager.applyRemoteClipboardFiles([" + c + "])"));
    advance(100ms);
    EXPECT_THAT(callsStartingWith("InputInjector.pasteDroppedFiles"),
                ElementsAre("InputInjector.pasteDroppedFiles(7,[" + a + "])",
                            "InputInjector.pasteDroppedFiles(8,[" + b + "," + d + "])"));
    // The user's clipboard survives two pastes in a row.
    advance(AppState::kDropPasteClipboardHold);
    // The second paste must not take the first one's file list for the user's contents, or that
    // list would be what returns here.
    EXPECT_EQ(rig.pasteboard.contents(), userClipboard);
}

TEST_F(StoreFileQueuesTest, ClipboardFilesFromHostAndSessionShareOneBatchWithoutAStatusLine) {
    const std::string a = received("a.txt"), b = received("b.txt");
    rig.state->setStatusLog("before");
    rig.state->enqueueClipboardFile(a);
    advance(100ms);
    rig.state->enqueueClipboardFile(b);
    advance(140ms);
    // The exact match also rules out calls to the injector and to ignoreCurrentPasteboardChange:
    // this path only hands the batch to the clipboard manager, 140 ms after the later file.
    EXPECT_THAT(managers.log.texts(), ElementsAre("ClipboardSyncManager.applyRemoteClipboardFiles([" + a + "," + b + "])"));
    EXPECT_EQ(rig.state->statusLog(), "before");
    EXPECT_EQ(rig.pasteboard.contents(), userClipboard);  // the clipboard manager's to write
}

TEST_F(StoreFileQueuesTest, OnlyRegularFilesInsideTheInboxAreTaken) {
    const fs::path outside = rig.dir.path() / "secret.txt";
    std::ofstream(outside) << "not received";
    const std::string inside = received("inside.txt");
    fs::create_symlink(outside, inbox / "link-out.txt");
    // This link leads to a file that would be accepted under its own path, so its refusal shows
    // that links are turned down as such and not only for where they lead.
    fs::create_symlink(inside, inbox / "link-in.txt");
    fs::create_directories(inbox / "folder");
    // Here the last part of the path is a regular file and only a folder on the way is a link, so
    // looking at the final name alone would not be enough.
    fs::create_directory_symlink(rig.dir.path(), inbox / "dirlink");
    struct Row {
        const char* name;
        std::string path;
    };
    const Row refused[] = {
        {"a file outside the inbox", outside.string()},
        {"a link in the inbox to a file outside", (inbox / "link-out.txt").string()},
        {"a link in the inbox to a received file", (inbox / "link-in.txt").string()},
        {"a folder", (inbox / "folder").string()},
        {"a missing file", (inbox / "missing.txt").string()},
        {"a relative path", "inbox/blob-inside.txt/inside.txt"},
        {"dot-dot out of the inbox", (inbox / ".." / ".." / "secret.txt").string()},
        {"through a linked folder", (inbox / "dirlink" / "secret.txt").string()},
        {"the inbox itself", inbox.string()},
        {"empty", ""},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        // Both entry points get the same path, because the clipboard queue needs the same check as
        // the paste queue.
        rig.state->enqueueDroppedFileForPaste(7, row.path);
        rig.state->enqueueClipboardFile(row.path);
        EXPECT_TRUE(rig.state->pendingDroppedFiles().empty());
        EXPECT_NE(rig.logText().find("received file refused: not a regular file in the inbox: " + row.path),
                  std::string::npos);
    }
    // Far longer than the 140 ms quiet period, so a refused file that had been queued after all
    // would show up in the log by now.
    advance(1s);
    EXPECT_THAT(managers.log.texts(), IsEmpty());
    EXPECT_EQ(rig.pasteboard.contents(), userClipboard);

    // The same store still takes a proper file, so the refusals above do not come from a queue
    // that accepts nothing.
    rig.state->enqueueDroppedFileForPaste(7, inside);
    advance(140ms);
    EXPECT_THAT(callsStartingWith("InputInjector.pasteDroppedFiles"),
                ElementsAre("InputInjector.pasteDroppedFiles(7,[" + inside + "])"));
}

TEST_F(StoreFileQueuesTest, QueuedFilesGoWithTheStore) {
    rig.state->enqueueDroppedFileForPaste(7, received("a.txt"));
    // Destroys the store while its quiet period is still running. The rig's timers and main thread
    // outlive it, so a callback left behind would run in the steps below and reach for a store
    // that is gone.
    rig.state.reset();
    rig.timers.advance(1s);
    rig.mainThread.runPending();
    EXPECT_THAT(callsStartingWith("InputInjector.pasteDroppedFiles"), IsEmpty());
}

}  // namespace
}  // namespace quorvi::app::testing
