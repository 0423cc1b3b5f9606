// The drag-out transfers on real temporary folders, manual timers and a manual main loop: the
// application's messages, the local drag's items and end, promise writes as a drop target asks
// for them, placing the finished file, the panel's rows and every clean-up.
#include "app/presentation/DragOutTransferCoordinator.hpp"

#include "app/presentation/DragTransferHUDController.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/dragout/DragOutTestFolders.hpp"

#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DragOutTestFolders;

// Takes one coordinator through whole transfers: a test announces a blob, makes a dragging item,
// lets a drop target write through the promise, then completes, fails, cancels or abandons the
// blob and looks at records, rows and files on disk. The clock moves when a test calls
// timers.advance, and posted work runs when it calls mainThread.runPending, so a test chooses the
// order in which a placeholder, a completion and a time limit meet. Blob ids tie the steps
// together, and cancelled collects the ids the coordinator wants stopped.
class DragOutCoordinatorTest : public ::testing::Test {
protected:
    DragOutCoordinatorTest() {
        // Ids are appended in call order and the tests compare the whole vector, so a repeated or
        // unwanted cancel fails a test as surely as a missing one.
        coordinator.onCancelIncomingBlob = [this](const std::string& id) { cancelled.push_back(id); };
    }

    // Keeps the order of visibleRows, so comparing the result checks the order of the rows as well
    // as which blobs have one.
    std::vector<std::string> rowIDs() const {
        std::vector<std::string> ids;
        for (const TransferRowData& row : coordinator.visibleRows()) ids.push_back(row.blobID);
        return ids;
    }
    bool panelShown() const { return coordinator.hud() != nullptr && coordinator.hud()->panel() != nullptr &&
                                     coordinator.hud()->panel()->isVisible(); }
    // A drag from the view of one transfer; its promise.
    std::shared_ptr<DragOutPromise> dragPromise(const std::string& id, const std::string& name = "a.txt") {
        // EXPECT is used because gtest's ASSERT cannot stand in a function that returns a value;
        // the null return covers a missing item. Callers may discard the promise, as
        // promiseDelegate still reaches the same blob by its id.
        auto item = coordinator.makeDraggingItem({.blobID = id, .filename = name, .totalBytes = 100}, 100, 100, 0);
        EXPECT_TRUE(item && item->promise);
        return item ? item->promise : nullptr;
    }
    // The drop target's write into `folder`, with what follows on the main thread.
    PromiseWriteResult dropInto(const std::string& id, const fs::path& folder) {
        const auto delegate = coordinator.promiseDelegate(id);
        EXPECT_TRUE(delegate);
        if (!delegate) return {};
        // write puts the placeholder on disk, but the coordinator attaches it to the record in a
        // task on the main thread. Running that task here makes the drop complete; tests that need
        // the gap between the two steps call write themselves.
        PromiseWriteResult result = delegate->write(folder);
        mainThread.runPending();
        return result;
    }

    DragOutTestFolders folders;
    ManualTimers timers;
    ManualExecutor mainThread;
    // Must stay below timers and mainThread: members are built in declaration order and this one
    // takes both, and on teardown it is destroyed before them.
    DragOutTransferCoordinator coordinator{timers, mainThread};
    std::vector<std::string> cancelled;
};

TEST_F(DragOutCoordinatorTest, ProgressKeepsAKnownTotalAndCountsBackwardsTakeNoSample) {
    coordinator.registerTransferStarted("b", "a.txt", 1000);
    timers.advance(100ms);
    // A total of 0 means unknown and leaves the announced 1000 in place. The speed is 400 bytes
    // over 0.1 s, which is 4000 bytes per second.
    coordinator.updateTransferProgress("b", "a.txt", 400, 0);
    EXPECT_EQ(coordinator.record("b")->totalBytes, 1000u);
    EXPECT_DOUBLE_EQ(coordinator.record("b")->speedBytesPerSec, 4000);
    timers.advance(100ms);
    // The count falls from 400 to 300. The record takes the new count and the new total, but a
    // negative rate would make no sense, so the speed and the sample point of 400 bytes stay as
    // they were.
    coordinator.updateTransferProgress("b", "a.txt", 300, 2000);
    EXPECT_EQ(coordinator.record("b")->receivedBytes, 300u);
    EXPECT_EQ(coordinator.record("b")->totalBytes, 2000u);
    EXPECT_DOUBLE_EQ(coordinator.record("b")->speedBytesPerSec, 4000);
    EXPECT_EQ(coordinator.record("b")->lastSampleBytes, 400u);
}

TEST_F(DragOutCoordinatorTest, SpeedStartsInstantaneousThenBlendsAndIgnoresCloseUpdates) {
    coordinator.registerTransferStarted("b", "a.txt", 0);
    timers.advance(100ms);
    coordinator.updateTransferProgress("b", "a.txt", 1000, 0);
    EXPECT_DOUBLE_EQ(coordinator.record("b")->speedBytesPerSec, 10000);
    timers.advance(50ms);
    // Just 50 ms after the last sample, so the count is stored but no speed is worked out, and the
    // sample point stays at 1000 bytes.
    coordinator.updateTransferProgress("b", "a.txt", 5000, 0);
    EXPECT_DOUBLE_EQ(coordinator.record("b")->speedBytesPerSec, 10000);
    EXPECT_EQ(coordinator.record("b")->receivedBytes, 5000u);
    // 0.15 s after the last sample: 7000 bytes, 46 667 bytes per second.
    timers.advance(100ms);
    coordinator.updateTransferProgress("b", "a.txt", 8000, 0);
    // The bytes are counted from the last sample taken, 8000 - 1000, and not from the 5000 seen in
    // between. The new rate weighs 0.35 and the old one 0.65, giving about 22 833 bytes per
    // second.
    EXPECT_NEAR(coordinator.record("b")->speedBytesPerSec, 0.35 * (7000 / 0.15) + 0.65 * 10000, 1e-6);
}

TEST_F(DragOutCoordinatorTest, ProgressForAnUnknownBlobRegistersItWithASafeName) {
    coordinator.updateTransferProgress("b", "../../x.txt", 10, 100);
    ASSERT_TRUE(coordinator.record("b"));
    // Only the last part of the path is kept, so the folders in the name have no say in where the
    // file lands. An empty name becomes file.bin.
    EXPECT_EQ(coordinator.record("b")->filename, "x.txt");
    EXPECT_EQ(coordinator.registerTransferStarted("c", "", 0).filename, "file.bin");
}

TEST_F(DragOutCoordinatorTest, CompletionSizeComesFromTheFileOrTheLargerTotal) {
    const fs::path inbox = folders.inboxFile("b", "a.txt", std::string(1234, 'x'));
    // With a total of 0 the size is read from the file. The result is false because no drag has
    // claimed the blob; the claimed blobs in the tests below give true.
    EXPECT_FALSE(coordinator.markTransferCompleted("b", inbox, 0));
    EXPECT_EQ(coordinator.record("b")->totalBytes, 1234u);
    EXPECT_EQ(coordinator.record("b")->phase, TransferPhase::completed);

    coordinator.registerTransferStarted("c", "c.txt", 5000);
    const fs::path other = folders.inboxFile("c", "c.txt", "12");
    // The announced 5000 wins over the reported 2 and over the two bytes on disk, and the received
    // count is raised to match it, so the record ends at its full size.
    coordinator.markTransferCompleted("c", other, 2);
    EXPECT_EQ(coordinator.record("c")->totalBytes, 5000u);
    EXPECT_EQ(coordinator.record("c")->receivedBytes, 5000u);
}

TEST_F(DragOutCoordinatorTest, ItemsAreStaggeredAndAFailedBlobGivesNone) {
    coordinator.registerTransferStarted("a", "a.txt", 10);
    coordinator.registerTransferStarted("f", "f.txt", 10);
    coordinator.registerTransferStarted("c", "c.png", 10);
    coordinator.markTransferFailed("f");  // never shown nor claimed: gone
    coordinator.registerTransferStarted("f", "f.txt", 10);
    // The first failure met a blob nobody had claimed and dropped its record. Announced again and
    // given an item here, f is claimed when it fails the second time, and the item asked for below
    // is refused.
    coordinator.makeDraggingItem({"f", "f.txt", 10}, 0, 0, 0);
    coordinator.markTransferFailed("f");
    const auto first = coordinator.makeDraggingItem({"a", "a.txt", 10}, 200, 100, 0);
    const auto failed = coordinator.makeDraggingItem({"f", "f.txt", 10}, 200, 100, 1);
    const auto third = coordinator.makeDraggingItem({"c", "c.png", 10}, 200, 100, 2);
    ASSERT_TRUE(first && third);
    EXPECT_FALSE(failed);
    // Half of the 48 width is taken off the pointer position: 200 - 24 = 176 and 100 - 24 = 76. An
    // index adds 6 in both directions, so index 2 gives 188 and 88. The offset follows the index
    // passed in, so the refused item at index 1 leaves its step empty.
    EXPECT_EQ(std::make_pair(first->x, first->y), std::make_pair(176.0, 76.0));
    EXPECT_EQ(std::make_pair(third->x, third->y), std::make_pair(188.0, 88.0));
    EXPECT_EQ(third->width, 48);
    EXPECT_EQ(third->mimeType, "image/png");
    EXPECT_FALSE(third->icon.isNull());
    EXPECT_TRUE(coordinator.record("c")->isClaimedByDragOut);
}

TEST_F(DragOutCoordinatorTest, AFinishedFileIsDraggedItselfAndCleanedUpAMinuteLater) {
    const fs::path inbox = folders.inboxFile("b", "a.txt", "done");
    coordinator.markTransferCompleted("b", inbox, 4);
    const auto item = coordinator.makeDraggingItem({"b", "a.txt", 4}, 10, 10, 0);
    ASSERT_TRUE(item);
    // The blob was complete before the drag began, so the item carries the inbox path itself and
    // there is no promise to write.
    EXPECT_EQ(item->filePath, inbox.string());
    EXPECT_FALSE(item->promise);
    // No call tells the coordinator when the target has finished reading the path, so the file has
    // to outlast the start of the drag. It is still there after 59 s; by 61 s the blob's inbox
    // folder and the record are gone.
    timers.advance(59s);
    EXPECT_TRUE(fs::exists(inbox));
    timers.advance(2s);
    EXPECT_FALSE(fs::exists(inbox.parent_path()));
    EXPECT_FALSE(coordinator.record("b"));
}

TEST_F(DragOutCoordinatorTest, APlaceholderIsReplacedByTheFinishedFile) {
    coordinator.registerTransferStarted("b", "a.txt", 4);
    const auto promise = dragPromise("b");
    EXPECT_EQ(promise->proposedName(), "a.txt.downloading");
    EXPECT_FALSE(promise->finishedFilePath());
    const fs::path drop = folders.folder("drop");
    const PromiseWriteResult wrote = dropInto("b", drop);
    ASSERT_TRUE(wrote.ok);
    EXPECT_EQ(wrote.written, drop / "a.txt.downloading");
    EXPECT_EQ(fs::file_size(drop / "a.txt.downloading"), 0u);
    // No time has passed since the drag started, so it is the written placeholder that brings the
    // row up, without the delay a drag alone has.
    ASSERT_EQ(rowIDs(), std::vector<std::string>{"b"});
    EXPECT_TRUE(coordinator.visibleRows()[0].hasPlaceholder);

    const fs::path inbox = folders.inboxFile("b", "a.txt", "data");
    // The completion does the swap within this call: the content appears under the final name, and
    // the placeholder and the blob's inbox folder go.
    EXPECT_TRUE(coordinator.markTransferCompleted("b", inbox, 4));
    EXPECT_EQ(DragOutTestFolders::read(drop / "a.txt"), "data");
    EXPECT_FALSE(fs::exists(drop / "a.txt.downloading"));
    EXPECT_FALSE(fs::exists(inbox.parent_path()));
    ASSERT_EQ(coordinator.visibleRows().size(), 1u);
    EXPECT_EQ(coordinator.visibleRows()[0].phase, TransferPhase::completed);
    // The finished row lasts 1800 ms, checked on both sides of the limit. The file is already
    // placed, so the record leaves together with the row.
    timers.advance(1799ms);
    EXPECT_EQ(rowIDs().size(), 1u);
    timers.advance(1ms);
    EXPECT_TRUE(rowIDs().empty());
    EXPECT_FALSE(panelShown());
    EXPECT_FALSE(coordinator.record("b"));
}

// The placeholder written on the pool and the completion meet on the main thread in either order.
TEST_F(DragOutCoordinatorTest, ACompletionBeforeThePlaceholderIsAttachedFinalizesAtOnce) {
    coordinator.registerTransferStarted("b", "a.txt", 2);
    dragPromise("b");
    const fs::path drop = folders.folder("drop");
    // Calls the delegate without runPending, so the placeholder is on disk while the record knows
    // nothing of it yet.
    ASSERT_TRUE(coordinator.promiseDelegate("b")->write(drop).ok);
    const fs::path inbox = folders.inboxFile("b", "a.txt", "ok");
    // The blob is claimed, so the completion is accepted, but no destination is attached and the
    // file has to wait in the inbox. The pending task then finds a completed blob and must
    // finalize it itself, as no second completion will come.
    EXPECT_TRUE(coordinator.markTransferCompleted("b", inbox, 2));
    EXPECT_TRUE(fs::exists(drop / "a.txt.downloading"));
    mainThread.runPending();
    EXPECT_EQ(DragOutTestFolders::read(drop / "a.txt"), "ok");
    EXPECT_FALSE(fs::exists(drop / "a.txt.downloading"));
    EXPECT_FALSE(fs::exists(inbox.parent_path()));
}

TEST_F(DragOutCoordinatorTest, APlaceholderForAFailedTransferIsRemovedWhenItArrives) {
    coordinator.registerTransferStarted("b", "a.txt", 2);
    dragPromise("b");
    const fs::path drop = folders.folder("drop");
    ASSERT_TRUE(coordinator.promiseDelegate("b")->write(drop).ok);
    // The failure finds no placeholder attached and so has none to remove. The task that arrives
    // later has to delete the file, or an empty a.txt.downloading would stay in the user's folder.
    coordinator.markTransferFailed("b");
    mainThread.runPending();
    EXPECT_TRUE(fs::is_empty(drop));
}

TEST_F(DragOutCoordinatorTest, AnInboxOnAnotherFileSystemIsCopiedToTheDrop) {
    coordinator.registerTransferStarted("b", "a.bin", 0);
    dragPromise("b", "a.bin");
    const fs::path drop = folders.folder("drop");
    ASSERT_TRUE(dropInto("b", drop).ok);
    const std::string content(2 * 1024 * 1024, 'q');
    // A rename cannot cross file systems, so the content has to be copied to the drop and the
    // source removed afterwards. Comparing all 2 MiB shows that the copy does not stop short.
    const fs::path inbox = folders.inboxFile("b", "a.bin", content, /*onShm=*/true);
    coordinator.markTransferCompleted("b", inbox, 0);
    EXPECT_EQ(DragOutTestFolders::read(drop / "a.bin"), content);
    EXPECT_FALSE(fs::exists(inbox.parent_path()));
}

TEST_F(DragOutCoordinatorTest, AMovedPlaceholderTakesTheFileAlongAndAGoneFolderSendsItToDownloads) {
    const fs::path drop = folders.folder("drop");
    const fs::path elsewhere = folders.folder("elsewhere");
    coordinator.registerTransferStarted("m", "m.txt", 1);
    coordinator.registerTransferStarted("g", "g.txt", 1);
    dragPromise("m", "m.txt");
    dragPromise("g", "g.txt");
    const fs::path gone = folders.folder("gone");
    ASSERT_TRUE(dropInto("m", drop).ok);
    ASSERT_TRUE(dropInto("g", gone).ok);
    // The path noted at the drop is now stale for both blobs. The placeholder of m still exists
    // under another folder and the file follows it there; that of g was deleted with its folder,
    // which leaves Downloads as the destination.
    fs::rename(drop / "m.txt.downloading", elsewhere / "m.txt.downloading");
    fs::remove_all(gone);

    coordinator.markTransferCompleted("m", folders.inboxFile("m", "m.txt", "M"), 1);
    coordinator.markTransferCompleted("g", folders.inboxFile("g", "g.txt", "G"), 1);
    EXPECT_EQ(DragOutTestFolders::read(elsewhere / "m.txt"), "M");
    EXPECT_FALSE(fs::exists(elsewhere / "m.txt.downloading"));
    EXPECT_FALSE(fs::exists(drop / "m.txt"));
    EXPECT_EQ(DragOutTestFolders::read(folders.downloads() / "g.txt"), "G");
}

TEST_F(DragOutCoordinatorTest, ADropWithoutANamedFolderDeliversToDownloads) {
    coordinator.registerTransferStarted("b", "a.txt", 1);
    const auto promise = dragPromise("b");
    promise->deliverToDownloadsWhenDone();
    mainThread.runPending();
    coordinator.noteDraggingSessionEnded({"b"}, true);
    EXPECT_EQ(rowIDs(), std::vector<std::string>{"b"});
    // Far beyond the 600 ms after which a drag that ended nowhere has its running transfer
    // cancelled.
    timers.advance(5s);  // nothing cancels it
    EXPECT_TRUE(cancelled.empty());
    coordinator.markTransferCompleted("b", folders.inboxFile("b", "a.txt", "x"), 1);
    EXPECT_EQ(DragOutTestFolders::read(folders.downloads() / "a.txt"), "x");
    EXPECT_FALSE(fs::exists(folders.root / "inbox" / "b"));
}

TEST_F(DragOutCoordinatorTest, ADropTakenWithoutAWriteWhileArrivingGoesToDownloads) {
    coordinator.registerTransferStarted("b", "a.txt", 1);
    dragPromise("b");
    // The target accepted the drop but neither wrote the promise nor asked for Downloads. The blob
    // is still arriving, so it is kept, gets its row at once and goes to Downloads when it
    // completes.
    coordinator.noteDraggingSessionEnded({"b"}, true);
    EXPECT_EQ(rowIDs(), std::vector<std::string>{"b"});
    coordinator.markTransferCompleted("b", folders.inboxFile("b", "a.txt", "y"), 1);
    EXPECT_EQ(DragOutTestFolders::read(folders.downloads() / "a.txt"), "y");
    timers.advance(1800ms);
    EXPECT_FALSE(coordinator.record("b"));
}

TEST_F(DragOutCoordinatorTest, ADirectWriteOfAFinishedFileTakesAFreeName) {
    coordinator.registerTransferStarted("b", "a.txt", 6);
    const auto promise = dragPromise("b");
    const fs::path inbox = folders.inboxFile("b", "a.txt", "remote");
    coordinator.markTransferCompleted("b", inbox, 6);
    // The same promise answers differently once the blob is complete: the plain name without the
    // suffix, and the inbox path where it had none before.
    EXPECT_EQ(promise->proposedName(), "a.txt");
    EXPECT_EQ(promise->finishedFilePath(), inbox.string());
    const fs::path drop = folders.folder("drop");
    // A file of that name already stands in the folder and must survive. The new one takes the
    // next free name, with the number put before the extension.
    DragOutTestFolders::write(drop / "a.txt", "local");
    ASSERT_TRUE(promise->placeInFolder(drop.string()));
    mainThread.runPending();
    EXPECT_EQ(DragOutTestFolders::read(drop / "a.txt"), "local");
    EXPECT_EQ(DragOutTestFolders::read(drop / "a (2).txt"), "remote");
    EXPECT_FALSE(fs::exists(inbox.parent_path()));
    EXPECT_FALSE(coordinator.record("b"));  // never shown: gone at once
}

TEST_F(DragOutCoordinatorTest, PromiseWritesAreRefusedForCancelledFailedAndUnwritableDrops) {
    coordinator.registerTransferStarted("c", "c.txt", 1);
    coordinator.registerTransferStarted("f", "f.txt", 1);
    coordinator.registerTransferStarted("u", "u.txt", 1);
    const auto cancelledPromise = coordinator.makeDraggingItem({"c", "c.txt", 1}, 0, 0, 0)->promise;
    const auto failedPromise = coordinator.makeDraggingItem({"f", "f.txt", 1}, 0, 0, 1)->promise;
    dragPromise("u", "u.txt");
    // The delegates are fetched while the three blobs are still running, as a target would hold
    // them, so the writes below meet a cancel and a failure that came after the drag began.
    const auto unwritable = coordinator.promiseDelegate("u");
    const auto failedDelegate = coordinator.promiseDelegate("f");
    const auto cancelledDelegate = coordinator.promiseDelegate("c");
    coordinator.cancelTransfer("c");
    coordinator.markTransferFailed("f");
    const fs::path drop = folders.folder("drop");
    EXPECT_EQ(cancelledDelegate->write(drop).code, PromiseWriteResult::kUserCancelled);
    EXPECT_EQ(failedDelegate->write(drop).code, PromiseWriteResult::kUserCancelled);
    EXPECT_FALSE(cancelledPromise->placeInFolder(drop.string()));
    // The folder was never created, so the write fails with its own code rather than as a cancel.
    // No placeholder may be attached for it, since a later completion would then look for a file
    // that was not written.
    EXPECT_EQ(unwritable->write(folders.root / "missing").code, PromiseWriteResult::kFileWriteUnknown);
    mainThread.runPending();
    EXPECT_TRUE(fs::is_empty(drop));
    EXPECT_FALSE(coordinator.record("u")->hasPlaceholder());
    // A relative folder would be resolved against the working directory of the process, so it is
    // refused.
    EXPECT_FALSE(unwritable->placeInFolder("relative/folder"));
}

TEST_F(DragOutCoordinatorTest, ADragEndedNowhereCancelsARunningTransferButKeepsOneWithAPlaceholder) {
    coordinator.registerTransferStarted("run", "r.txt", 10);
    coordinator.registerTransferStarted("held", "h.txt", 10);
    const fs::path done = folders.inboxFile("done", "d.txt", "d");
    coordinator.markTransferCompleted("done", done, 1);
    dragPromise("run", "r.txt");
    dragPromise("held", "h.txt");
    coordinator.makeDraggingItem({"done", "d.txt", 1}, 0, 0, 2);
    ASSERT_TRUE(dropInto("held", folders.folder("drop")).ok);
    // False means that no target took the drop. After 600 ms run is cancelled because it has
    // nowhere to go, done loses its inbox file without a cancel because it has already arrived,
    // and held goes on because its placeholder still waits for the content.
    coordinator.noteDraggingSessionEnded({"run", "held", "done"}, false);
    timers.advance(599ms);
    EXPECT_TRUE(cancelled.empty());
    EXPECT_TRUE(coordinator.record("run"));
    timers.advance(1ms);
    EXPECT_EQ(cancelled, std::vector<std::string>{"run"});
    EXPECT_FALSE(coordinator.record("run"));
    EXPECT_FALSE(coordinator.record("done"));
    EXPECT_FALSE(fs::exists(done.parent_path()));
    ASSERT_TRUE(coordinator.record("held"));
    EXPECT_TRUE(fs::exists(folders.root / "drop" / "h.txt.downloading"));
}

TEST_F(DragOutCoordinatorTest, ACompletionRightAfterTheDragStartShowsNoRow) {
    coordinator.registerTransferStarted("b", "a.txt", 1);
    dragPromise("b");
    // A drag without a placeholder shows its row after a delay: none yet at 170 ms, shown by 180
    // ms. A completion inside that delay keeps the row away for good, which the extra second
    // checks.
    timers.advance(170ms);
    coordinator.markTransferCompleted("b", folders.inboxFile("b", "a.txt", "x"), 1);
    timers.advance(1s);
    EXPECT_TRUE(rowIDs().empty());
    EXPECT_FALSE(panelShown());

    coordinator.registerTransferStarted("slow", "s.txt", 1);
    dragPromise("slow", "s.txt");
    timers.advance(180ms);
    EXPECT_EQ(rowIDs(), std::vector<std::string>{"slow"});
    EXPECT_TRUE(panelShown());
}

TEST_F(DragOutCoordinatorTest, CancelFromThePanelRemovesTheRowAtOnceAndALateCompletionIsAbandoned) {
    coordinator.registerTransferStarted("b", "a.txt", 10);
    dragPromise("b");
    const fs::path drop = folders.folder("drop");
    ASSERT_TRUE(dropInto("b", drop).ok);
    ASSERT_TRUE(coordinator.hud());
    ASSERT_EQ(coordinator.hud()->rowViews().size(), 1u);
    TransferRowView* row = coordinator.hud()->rowViews().at("b");
    ASSERT_TRUE(row->isCancelShown());
    // Clicking the real button runs the whole way from the row view through the panel to the
    // coordinator. The row pointer must not be used after this, since the view has left rowViews.
    QTest::mouseClick(&row->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancelled, std::vector<std::string>{"b"});
    EXPECT_TRUE(coordinator.hud()->rowViews().empty());
    EXPECT_FALSE(panelShown());
    EXPECT_FALSE(fs::exists(drop / "a.txt.downloading"));
    EXPECT_FALSE(coordinator.record("b"));

    const fs::path inbox = folders.inboxFile("b", "a.txt", "late");
    // The blob finishes although it was cancelled. It comes back as a new, unclaimed record, and
    // abandoning that deletes the inbox folder without a second cancel, as nothing is left to
    // stop.
    EXPECT_FALSE(coordinator.markTransferCompleted("b", inbox, 4));
    ASSERT_TRUE(coordinator.record("b"));
    EXPECT_FALSE(coordinator.record("b")->isClaimedByDragOut);
    coordinator.abandonUnclaimedDragOut("b");
    EXPECT_FALSE(coordinator.record("b"));
    EXPECT_FALSE(fs::exists(inbox.parent_path()));
    EXPECT_EQ(cancelled.size(), 1u);
}

TEST_F(DragOutCoordinatorTest, AbandoningARunningTransferCancelsTheBlob) {
    coordinator.registerTransferStarted("b", "a.txt", 10);
    // The blob is still arriving here, so dropping the record is not enough and its id is also
    // reported through onCancelIncomingBlob.
    coordinator.abandonUnclaimedDragOut("b");
    EXPECT_EQ(cancelled, std::vector<std::string>{"b"});
    EXPECT_FALSE(coordinator.record("b"));
}

TEST_F(DragOutCoordinatorTest, AFailureNeverShownNorClaimedLeavesSilently) {
    coordinator.registerTransferStarted("b", "a.txt", 10);
    coordinator.markTransferFailed("b");
    EXPECT_FALSE(coordinator.record("b"));
    EXPECT_FALSE(panelShown());
    EXPECT_TRUE(cancelled.empty());
    // A failure for an id without a record does nothing, while a cancel for one is still passed
    // on. The vector then holds that single id, so neither failure has reported a cancel.
    coordinator.markTransferFailed("unknown");
    coordinator.cancelTransfer("unknown");
    EXPECT_EQ(cancelled, std::vector<std::string>{"unknown"});
}

TEST_F(DragOutCoordinatorTest, AClaimedFailureShowsForAWhileAndRemovesItsPlaceholder) {
    coordinator.registerTransferStarted("b", "a.txt", 10);
    dragPromise("b");
    const fs::path drop = folders.folder("drop");
    ASSERT_TRUE(dropInto("b", drop).ok);
    // The placeholder goes at once, while the failed row stays to be read and is gone, with its
    // record, 2600 ms later.
    coordinator.markTransferFailed("b");
    EXPECT_FALSE(fs::exists(drop / "a.txt.downloading"));
    ASSERT_EQ(coordinator.visibleRows().size(), 1u);
    EXPECT_EQ(coordinator.visibleRows()[0].phase, TransferPhase::failed);
    timers.advance(2600ms);
    EXPECT_FALSE(coordinator.record("b"));
}

// A file that completes while its drag is still held keeps its promise past the row's
// dismissal: a drop that comes later still gets the file, and the inbox goes.
TEST_F(DragOutCoordinatorTest, APromiseOutlivesItsRowWhileTheDragHoldsIt) {
    coordinator.registerTransferStarted("b", "a.txt", 1);
    const auto promise = dragPromise("b");
    timers.advance(200ms);
    ASSERT_EQ(rowIDs(), std::vector<std::string>{"b"});
    const fs::path inbox = folders.inboxFile("b", "a.txt", "x");
    EXPECT_TRUE(coordinator.markTransferCompleted("b", inbox, 1));
    // The row reaches its 1800 ms limit, but the file has not been placed and no end of the drag
    // was noted, so the record and its delegate have to stay.
    timers.advance(1800ms);
    EXPECT_TRUE(rowIDs().empty());
    ASSERT_TRUE(coordinator.record("b"));
    ASSERT_TRUE(coordinator.promiseDelegate("b"));
    const fs::path drop = folders.folder("drop");
    // With the row already gone nothing else holds the record, so placing the file also ends it,
    // once the posted task has run.
    ASSERT_TRUE(promise->placeInFolder(drop.string()));
    mainThread.runPending();
    EXPECT_EQ(DragOutTestFolders::read(drop / "a.txt"), "x");
    EXPECT_FALSE(fs::exists(inbox.parent_path()));
    EXPECT_FALSE(coordinator.record("b"));
}

TEST_F(DragOutCoordinatorTest, AFinishedPromiseTheTargetTookByItsAddressIsCleanedUpAfterTheDrag) {
    coordinator.registerTransferStarted("b", "a.txt", 1);
    dragPromise("b");
    const fs::path inbox = folders.inboxFile("b", "a.txt", "x");
    coordinator.markTransferCompleted("b", inbox, 1);
    // The drop was taken with no write, but unlike a blob still arriving this one has a path the
    // target can read by itself. The file is therefore not sent to Downloads and stays for about a
    // minute.
    coordinator.noteDraggingSessionEnded({"b"}, true);
    timers.advance(59s);
    EXPECT_TRUE(fs::exists(inbox));
    timers.advance(2s);
    EXPECT_FALSE(fs::exists(inbox.parent_path()));
    EXPECT_FALSE(coordinator.record("b"));
}

// When the file can be placed neither at the drop nor in Downloads it stays in the inbox and the
// row shows the failure.
TEST_F(DragOutCoordinatorTest, AFileThatCannotBePlacedStaysInTheInbox) {
    coordinator.registerTransferStarted("b", "a.txt", 1);
    dragPromise("b");
    const fs::path drop = folders.folder("drop");
    ASSERT_TRUE(dropInto("b", drop).ok);
    // The drop folder is gone, and Downloads cannot be made (a file stands at its name).
    DragOutTestFolders::write(folders.downloads(), "not a folder");
    coordinator.noteDraggingSessionEnded({"b"}, true);
    fs::remove_all(drop);
    const fs::path inbox = folders.inboxFile("b", "a.txt", "precious");
    // The call still returns true for a claimed blob. Placing fails at both destinations, so
    // deleting the inbox folder as usual would destroy the last copy of the content.
    EXPECT_TRUE(coordinator.markTransferCompleted("b", inbox, 8));
    EXPECT_EQ(DragOutTestFolders::read(inbox), "precious");
    ASSERT_EQ(coordinator.visibleRows().size(), 1u);
    EXPECT_EQ(coordinator.visibleRows()[0].phase, TransferPhase::failed);
    // Past the time by which a failed row is dismissed, to show that its clean-up leaves the file
    // alone too.
    timers.advance(3s);
    EXPECT_EQ(DragOutTestFolders::read(inbox), "precious");
}

TEST_F(DragOutCoordinatorTest, PanelRowsFollowTheOrderFirstShownAndKeepTheLastThree) {
    for (const std::string id : {"1", "2", "3", "4"}) {
        coordinator.registerTransferStarted(id, id + ".txt", 10);
        dragPromise(id, id + ".txt");
        ASSERT_TRUE(dropInto(id, folders.folder("drop")).ok);
    }
    // The coordinator reports all four rows; it is the panel that cuts them to the last three,
    // dropping the one shown first. Its height is 3 * 64 + 2 * 8 = 208.
    EXPECT_EQ(rowIDs(), (std::vector<std::string>{"1", "2", "3", "4"}));
    ASSERT_TRUE(coordinator.hud());
    EXPECT_EQ(coordinator.hud()->rowViews().size(), 3u);
    EXPECT_FALSE(coordinator.hud()->rowViews().contains("1"));
    EXPECT_EQ(coordinator.hud()->panel()->height(), 208);
}

TEST_F(DragOutCoordinatorTest, AFloodOfAnnouncedTransfersIsBounded) {
    for (std::size_t i = 0; i < DragOutTransferCoordinator::kMaxRecords + 50; ++i) {
        const std::string id = "f" + std::to_string(i);
        coordinator.registerTransferStarted(id, "a.txt", 1);
        // Progress registers unknown blobs too, so the bound has to hold on this path as well as
        // on the announcement.
        coordinator.updateTransferProgress(id, "a.txt", 1, 1);
    }
    // At the bound new blobs are turned away and old ones kept: f0 is still there and f1024 never
    // got a record.
    EXPECT_TRUE(coordinator.record("f0"));
    EXPECT_FALSE(coordinator.record("f1024"));
    EXPECT_FALSE(coordinator.makeDraggingItem({"f1060", "a.txt", 1}, 0, 0, 0));
    // A finished file beyond the bound is not kept in the inbox either.
    const fs::path inbox = folders.inboxFile("late", "a.txt", "x");
    // There is no record that could clean this file up later, so its inbox folder has to go within
    // the call.
    EXPECT_TRUE(coordinator.markTransferCompleted("late", inbox, 1));
    EXPECT_FALSE(fs::exists(inbox.parent_path()));
    EXPECT_FALSE(coordinator.record("late"));
}

}  // namespace
}  // namespace quorvi::app
