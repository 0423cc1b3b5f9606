/*
 * Tracks each incoming blob from its first byte until its file is placed or discarded. The
 * transfer side reports start, progress, completion or failure; the drag side claims a blob
 * through makeDraggingItem and reports how the session ended. Either may finish first, so
 * attachPlaceholder, deliverToDownloadsWhenDone and markTransferCompleted all lead to
 * finalizePlaceholderWithCompletedFile once both a destination and a finished file exist. records_
 * holds the state, promiseDelegates_ the open promises and orderedHUDIDs_ the order of the rows.
 * Pool threads do not touch these; their results come back as posted callbacks.
 */
#include "app/presentation/DragOutTransferCoordinator.hpp"

#include "app/presentation/DragTransferHUDController.hpp"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>
#include <QThreadPool>

#include <algorithm>

namespace quorvi::app {
namespace fs = std::filesystem;
using dragout_files::PlaceholderBookmark;

namespace {

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// self_ is the slot the delegates hold weakly. It stores this object's address, so callbacks still
// queued at destruction can be turned off by clearing one pointer.
DragOutTransferCoordinator::DragOutTransferCoordinator(Timers& timers, Executor& mainThread)
    : timers_(timers), mainThread_(mainThread), promiseQueue_(std::make_shared<QThreadPool>()),
      self_(std::make_shared<DragOutPromiseOwner*>(static_cast<DragOutPromiseOwner*>(this))) {
    promiseQueue_->setMaxThreadCount(2);
    promiseQueue_->setObjectName("tovik.quorvi.filepromise");
}

// The slot is cleared first, so anything that running writes post from here on finds no owner. The
// records go only after the pool is idle.
DragOutTransferCoordinator::~DragOutTransferCoordinator() {
    *self_ = nullptr;
    // Writes still running finish first: the pool must not end on one of its own threads.
    promiseQueue_->waitForDone();
    sessionEndJobs_.clear();
    records_.clear();
}

TransferRecord* DragOutTransferCoordinator::find(const std::string& blobID) {
    const auto it = records_.find(blobID);
    return it == records_.end() ? nullptr : &it->second;
}

const TransferRecord* DragOutTransferCoordinator::record(const std::string& blobID) const {
    const auto it = records_.find(blobID);
    return it == records_.end() ? nullptr : &it->second;
}

std::shared_ptr<DragOutPromiseDelegate> DragOutTransferCoordinator::promiseDelegate(const std::string& blobID) const {
    const auto it = promiseDelegates_.find(blobID);
    return it == promiseDelegates_.end() ? nullptr : it->second;
}

// A blob that is already recorded keeps its record unchanged, and a full table adds none. The
// descriptor is returned in each case, so it does not prove that a record exists; callers here
// look the blob up again afterwards.
DragOutItemDescriptor DragOutTransferCoordinator::registerTransferStarted(const std::string& blobID,
                                                                          const std::string& filename,
                                                                          std::uint64_t totalBytes) {
    const std::string name = dragout_files::safeFileName(filename);
    if (!records_.contains(blobID) && records_.size() < kMaxRecords) {
        TransferRecord& record = records_[blobID];
        record.blobID = blobID;
        record.filename = name;
        record.totalBytes = totalBytes;
        record.lastSampleTime = timers_.now();
    }
    return {.blobID = blobID, .filename = name, .totalBytes = totalBytes};
}

void DragOutTransferCoordinator::updateTransferProgress(const std::string& blobID, const std::string& filename,
                                                        std::uint64_t receivedBytes, std::uint64_t totalBytes) {
    const SteadyTime now = timers_.now();
    if (!records_.contains(blobID)) registerTransferStarted(blobID, filename, totalBytes);
    if (!records_.contains(blobID)) return;
    TransferRecord& record = records_.at(blobID);
    // Progress that arrives after completion or failure must not overwrite the final numbers.
    if (record.phase != TransferPhase::transferring) return;
    const Duration elapsed = now - record.lastSampleTime;
    // The speed is sampled at most once per interval, which keeps bursts of small updates from
    // making it jump. The second test also protects the unsigned subtraction below from wrapping
    // when a smaller byte count is reported.
    if (elapsed >= kMinSpeedSampleInterval && receivedBytes >= record.lastSampleBytes) {
        const double instantaneous = static_cast<double>(receivedBytes - record.lastSampleBytes) / seconds(elapsed);
        // The first sample is taken as it is; later ones are blended with the old value. If the
        // new weight were 0.25, a speed of 100 followed by a sample of 200 would give 0.25 * 200 +
        // 0.75 * 100 = 125.
        record.speedBytesPerSec = record.speedBytesPerSec > 0
                                      ? kSpeedNewWeight * instantaneous + (1 - kSpeedNewWeight) * record.speedBytesPerSec
                                      : instantaneous;
        record.lastSampleTime = now;
        record.lastSampleBytes = receivedBytes;
    }
    // Stored on each call, even between speed samples, so the row stays current while the sampling
    // base stays put.
    record.receivedBytes = receivedBytes;
    // Zero means the total is unknown in this update, and the figure already known is kept.
    if (totalBytes != 0) record.totalBytes = totalBytes;
    if (record.showInHUD) refreshHUD();
}

// Returns false only for a file that no drag has claimed and that has no destination yet. True
// covers a discarded file, one sent on to placement and one that belongs to a claimed drag.
bool DragOutTransferCoordinator::markTransferCompleted(const std::string& blobID, const fs::path& inboxFile,
                                                       std::uint64_t totalBytes) {
    const std::uint64_t size = totalBytes != 0 ? totalBytes : dragout_files::fileSize(inboxFile);
    // With the table full, an unknown blob has no record to track its file, so the inbox copy is
    // deleted at once rather than left behind.
    if (!records_.contains(blobID) && records_.size() >= kMaxRecords) {
        dragout_files::deleteInboxFolder(inboxFile, blobID);
        return true;
    }
    // Completion can be the first news of a blob. The record is then built from the file itself,
    // already in its completed state, and passes through the steps below like the others.
    if (!records_.contains(blobID)) {
        TransferRecord& record = records_[blobID];
        record.blobID = blobID;
        record.filename = dragout_files::safeFileName(inboxFile.filename().string());
        record.receivedBytes = record.totalBytes = record.lastSampleBytes = size;
        record.lastSampleTime = timers_.now();
        record.phase = TransferPhase::completed;
        record.inboxCompletedPath = inboxFile;
    }
    TransferRecord& record = records_.at(blobID);
    record.hudRevealTask.cancel();
    if (record.phase == TransferPhase::cancelled) {
        dragout_files::deleteInboxFolder(inboxFile, blobID);
        removeRecord(blobID);
        return true;
    }
    record.phase = TransferPhase::completed;
    // Both counts get the larger value, so the row ends full: an announced total of 1000 and a
    // size of 990 give 1000 of 1000.
    record.receivedBytes = record.totalBytes = std::max(record.totalBytes, size);
    record.inboxCompletedPath = inboxFile;
    // The delegate learns the path before anything is placed, so from now on a folder request
    // moves the real file instead of making a placeholder.
    if (const auto delegate = promiseDelegate(blobID)) delegate->setCompletedInbox(inboxFile);
    if (record.hasPlaceholder() || record.deliversToDownloads) {
        finalizePlaceholderWithCompletedFile(blobID);
        return true;
    }
    if (record.showInHUD) {
        refreshHUD();
        scheduleAutoDismiss(blobID, kDismissAfterCompletion);
    }
    return record.isClaimedByDragOut;
}

void DragOutTransferCoordinator::abandonUnclaimedDragOut(const std::string& blobID) {
    TransferRecord* record = find(blobID);
    if (record == nullptr || record->isClaimedByDragOut) return;
    // A finished or failed blob has nothing left to stop, so only its inbox copy goes; a running
    // one is cancelled at its source.
    if (record->phase != TransferPhase::transferring) deleteInboxFolderOf(*record);
    else askToCancelBlob(blobID);
    removeRecord(blobID);
}

void DragOutTransferCoordinator::markTransferFailed(const std::string& blobID) {
    TransferRecord* record = find(blobID);
    if (record == nullptr) return;
    record->hudRevealTask.cancel();
    // From here on the promise answers a folder request with failure, even if the drag still holds
    // it after the record is gone.
    if (const auto delegate = promiseDelegate(blobID)) delegate->setCancelledOrFailed();
    cleanupPlaceholderIfPresent(*record);
    if (record->phase == TransferPhase::cancelled) {
        removeRecord(blobID);
        return;
    }
    record->phase = TransferPhase::failed;
    // A claimed blob gets a row even if it never had one, because the user is waiting for that
    // file. An unclaimed one without a row disappears silently.
    if (record->showInHUD || record->isClaimedByDragOut) {
        ensureShownInHUD(blobID);
        scheduleAutoDismiss(blobID, kDismissAfterFailure);
    } else {
        removeRecord(blobID);
    }
}

// Claims the blob for a drag and offers it in one of two ways: as a path if the inbox file is
// there, otherwise as a promise. No item is made for a failed or cancelled transfer, nor when the
// table has no room for a new record.
std::optional<DragOutDraggingItem> DragOutTransferCoordinator::makeDraggingItem(const DragOutItemDescriptor& item,
                                                                                double x, double y, int offsetIndex) {
    if (!records_.contains(item.blobID)) registerTransferStarted(item.blobID, item.filename, item.totalBytes);
    if (!records_.contains(item.blobID)) return std::nullopt;
    TransferRecord& record = records_.at(item.blobID);
    if (record.phase == TransferPhase::failed || record.phase == TransferPhase::cancelled) return std::nullopt;
    record.isClaimedByDragOut = true;
    record.isHeldByDragSession = true;

    DragOutDraggingItem dragging;
    dragging.blobID = item.blobID;
    // Centres the image on the start point and shifts later items. With a size of 48 and a stagger
    // of 6, x = 100 and offsetIndex = 2 give 100 - 24 + 12 = 88.
    dragging.x = x - kItemSize / 2 + kItemStagger * offsetIndex;
    dragging.y = y - kItemSize / 2 + kItemStagger * offsetIndex;
    dragging.width = dragging.height = kItemSize;
    dragging.mimeType = mimeTypeForFilename(record.filename);
    dragging.icon = iconForFilename(record.filename);

    std::error_code error;
    if (record.phase == TransferPhase::completed && record.inboxCompletedPath &&
        fs::is_regular_file(*record.inboxCompletedPath, error)) {
        dragging.filePath = record.inboxCompletedPath->string();
        // An item offered by path has no delegate, so an accepted drop is not reported back for
        // it. This timer is what finally removes its inbox copy.
        scheduleAutoCleanupUnplacedCompleted(item.blobID, kUnplacedCleanup);
        return dragging;
    }
    auto delegate = std::make_shared<DragOutPromiseDelegate>(item.blobID, record.filename, record.inboxCompletedPath,
                                                             promiseQueue_, mainThread_,
                                                             std::weak_ptr<DragOutPromiseOwner*>(self_));
    // The drag and this map share the delegate: the drag redeems it, while the map lets
    // completion, failure and cancellation reach it.
    promiseDelegates_[item.blobID] = delegate;
    dragging.promise = delegate;
    // The row waits a little, so a transfer that finishes quickly never flashes one. The record is
    // looked up again by id because it may be gone by then.
    record.hudRevealTask = timers_.after(kHUDRevealDelay, [this, id = item.blobID] {
        const TransferRecord* current = find(id);
        if (current != nullptr && current->phase == TransferPhase::transferring) ensureShownInHUD(id);
    });
    return dragging;
}

// Settles what the drop left open. An accepted drag sends the remaining promised files to
// Downloads or lets their inbox copies expire; a refused one is cancelled, but only after a grace
// period.
void DragOutTransferCoordinator::noteDraggingSessionEnded(const std::vector<std::string>& blobIDs, bool accepted) {
    for (const std::string& id : blobIDs)
        if (TransferRecord* record = find(id)) record->isHeldByDragSession = false;
    if (accepted) {
        for (const std::string& id : blobIDs) {
            TransferRecord* record = find(id);
            // Skips blobs that already have a destination, and those offered by path, whose
            // cleanup timer has been running since the drag began.
            if (record == nullptr || record->hasPlaceholder() || record->deliversToDownloads ||
                !promiseDelegates_.contains(id))
                continue;
            if (record->phase == TransferPhase::transferring) {
                // Taken by a target that named no folder: the file goes to Downloads when done.
                deliverToDownloadsWhenDone(id);
            } else if (record->phase == TransferPhase::completed) {
                // A finished file the target took by its address: its row goes, the inbox copy
                // stays a while for the target to read.
                hideRow(id);
                // Takes over the task slot from a pending dismissal, which would drop the record
                // but leave the file in the inbox.
                scheduleAutoCleanupUnplacedCompleted(id, kUnplacedCleanup);
            }
        }
        return;
    }
    const std::uint64_t job = nextSessionJob_++;
    // A placeholder written just before the drop ended may still be on its way as a posted
    // callback. The state is therefore read when the delay is over, and a blob that has gained a
    // destination by then is left alone. Numbered jobs let several ended sessions wait side by
    // side.
    sessionEndJobs_[job] = timers_.after(kDroppedNowhereGrace, [this, job, blobIDs] {
        for (const std::string& id : blobIDs) {
            TransferRecord* record = find(id);
            if (record == nullptr || record->hasPlaceholder() || record->deliversToDownloads) continue;
            if (record->phase == TransferPhase::transferring) {
                cancelTransfer(id);
            } else {
                deleteInboxFolderOf(*record);
                removeRecord(id);
            }
        }
        sessionEndJobs_.erase(job);
    });
}

// Ends a transfer at once, whichever side wanted it stopped. The delegate is flagged even without
// a record, since a drag may still hold it, and the record is looked up only after the cancel
// callback, which may itself have changed the table.
void DragOutTransferCoordinator::cancelTransfer(const std::string& blobID) {
    askToCancelBlob(blobID);
    if (const auto delegate = promiseDelegate(blobID)) delegate->setCancelledOrFailed();
    TransferRecord* record = find(blobID);
    if (record == nullptr) return;
    record->hudRevealTask.cancel();
    record->hudDismissTask.cancel();
    record->phase = TransferPhase::cancelled;
    cleanupPlaceholderIfPresent(*record);
    deleteInboxFolderOf(*record);
    removeRecord(blobID);
}

void DragOutTransferCoordinator::askToCancelBlob(const std::string& blobID) {
    if (onCancelIncomingBlob) onCancelIncomingBlob(blobID);
}

void DragOutTransferCoordinator::didFulfillDirectPromise(const std::string& blobID) {
    TransferRecord* record = find(blobID);
    if (record == nullptr) return;
    // The file left the inbox.
    record->inboxCompletedPath.reset();
    if (record->showInHUD) {
        refreshHUD();
        scheduleAutoDismiss(blobID, kDismissAfterDirectWrite);
    } else {
        removeRecord(blobID);
    }
}

void DragOutTransferCoordinator::attachPlaceholder(const std::string& blobID, const fs::path& placeholder,
                                                   std::shared_ptr<PlaceholderBookmark> bookmark) {
    TransferRecord* record = find(blobID);
    // The transfer ended while the placeholder was being written. Nothing would ever replace it,
    // so it is deleted here instead of staying in the user's folder.
    if (record == nullptr || record->phase == TransferPhase::failed || record->phase == TransferPhase::cancelled) {
        dragout_files::deletePlaceholder(placeholder, bookmark);
        return;
    }
    record->placeholderPath = placeholder;
    record->placeholderBookmark = std::move(bookmark);
    record->isHeldByDragSession = false;  // its promise is redeemed
    // If the file completed before this callback ran, markTransferCompleted saw no placeholder to
    // replace, so the swap is made now.
    if (record->phase == TransferPhase::completed && record->inboxCompletedPath) finalizePlaceholderWithCompletedFile(blobID);
    else ensureShownInHUD(blobID);
}

// Chooses Downloads as the destination. A blob with a placeholder is left alone, because the
// target has already named a folder for it. A finished file is placed immediately, otherwise the
// flag waits for markTransferCompleted.
void DragOutTransferCoordinator::deliverToDownloadsWhenDone(const std::string& blobID) {
    TransferRecord* record = find(blobID);
    if (record == nullptr || record->phase == TransferPhase::failed || record->phase == TransferPhase::cancelled ||
        record->hasPlaceholder())
        return;
    record->deliversToDownloads = true;
    record->isHeldByDragSession = false;
    if (record->phase == TransferPhase::completed && record->inboxCompletedPath) finalizePlaceholderWithCompletedFile(blobID);
    else ensureShownInHUD(blobID);
}

void DragOutTransferCoordinator::finalizePlaceholderWithCompletedFile(const std::string& blobID) {
    TransferRecord* record = find(blobID);
    if (record == nullptr || !record->inboxCompletedPath) return;
    // The destination is taken out of the record before the swap, so a later cleanup or a second
    // call cannot act on the same placeholder again.
    const std::optional<fs::path> placeholder = std::exchange(record->placeholderPath, std::nullopt);
    const std::shared_ptr<PlaceholderBookmark> bookmark = std::exchange(record->placeholderBookmark, nullptr);
    record->deliversToDownloads = false;
    const fs::path inbox = *record->inboxCompletedPath;
    const std::string name = record->filename;
    const bool placed = swapPlaceholderToFinal(blobID, placeholder, bookmark, inbox, name);
    record = find(blobID);
    if (record == nullptr) return;
    if (placed) {
        record->inboxCompletedPath.reset();
        ensureShownInHUD(blobID);
        scheduleAutoDismiss(blobID, kDismissAfterCompletion);
        return;
    }
    // Nowhere to put it: the file stays in the inbox and the row says so.
    record->phase = TransferPhase::failed;
    // Only the record expires after this; inboxCompletedPath stays set and the dismissal does not
    // delete the file.
    ensureShownInHUD(blobID);
    scheduleAutoDismiss(blobID, kDismissAfterFailure);
}

// Replaces the placeholder with the finished file, preferring the placeholder's folder. A path
// resolved from the bookmark wins over the recorded one. Returns false only if neither that folder
// nor Downloads could take the file.
bool DragOutTransferCoordinator::swapPlaceholderToFinal(const std::string& blobID,
                                                        const std::optional<fs::path>& placeholder,
                                                        const std::shared_ptr<PlaceholderBookmark>& bookmark,
                                                        const fs::path& inboxFile, const std::string& preferredName) {
    std::optional<fs::path> current = placeholder;
    if (bookmark)
        if (const auto resolved = bookmark->resolve()) current = resolved;
    std::error_code error;
    std::optional<fs::path> folder;
    // The folder is worked out while the placeholder's path is still at hand and must still exist;
    // otherwise it stays empty and Downloads is used.
    if (current && fs::is_directory(current->parent_path(), error)) folder = current->parent_path();
    if (current) dragout_files::deletePlaceholder(current, bookmark);
    std::optional<fs::path> placed;
    if (folder) placed = dragout_files::placeFile(inboxFile, *folder, preferredName, error);
    // Reached in three cases: there was no placeholder, its folder is gone, or placing the file
    // there failed.
    if (!placed)
        if (const auto downloads = dragout_files::downloadsFolder())
            placed = dragout_files::placeFile(inboxFile, *downloads, preferredName, error);
    if (!placed) return false;
    // The inbox copy goes only after a successful placement, so a failure on both routes loses
    // nothing.
    dragout_files::deleteInboxFolder(inboxFile, blobID);
    return true;
}

void DragOutTransferCoordinator::refreshHUD() {
    // The panel is created on the first refresh. Its cancel handler checks the shared slot before
    // using this object, as the posted callbacks do.
    if (!hud_) {
        hud_ = std::make_unique<DragTransferHUDController>();
        hud_->onCancel = [self = std::weak_ptr<DragOutPromiseOwner*>(self_), this](const std::string& id) {
            if (const auto alive = self.lock(); alive && *alive != nullptr) cancelTransfer(id);
        };
    }
    hud_->update(visibleRows());
}

// Rows come out in the order in which they were first shown, not in the order of the record table.
std::vector<TransferRowData> DragOutTransferCoordinator::visibleRows() const {
    std::vector<TransferRowData> rows;
    for (const std::string& id : orderedHUDIDs_) {
        const TransferRecord* r = record(id);
        if (r == nullptr || !r->showInHUD) continue;
        rows.push_back({.blobID = r->blobID,
                        .filename = r->filename,
                        .receivedBytes = r->receivedBytes,
                        .totalBytes = r->totalBytes,
                        .speedBytesPerSec = r->speedBytesPerSec,
                        .phase = r->phase,
                        .hasPlaceholder = r->placeholderPath.has_value()});
    }
    return rows;
}

// Forgets the blob but deletes no files; callers do that first if needed. Record pointers for this
// blob are invalid afterwards, and blobID is read again after the erase, so it must not refer to
// the record's own string. A drag may still hold the delegate; a placeholder it writes later finds
// no record and is deleted.
void DragOutTransferCoordinator::removeRecord(const std::string& blobID) {
    records_.erase(blobID);
    std::erase(orderedHUDIDs_, blobID);
    promiseDelegates_.erase(blobID);
    refreshHUD();
}

void DragOutTransferCoordinator::ensureShownInHUD(const std::string& blobID) {
    TransferRecord* record = find(blobID);
    if (record == nullptr) return;
    record->showInHUD = true;
    // A blob already listed keeps its place, so repeated calls do not reorder or duplicate rows.
    if (std::find(orderedHUDIDs_.begin(), orderedHUDIDs_.end(), blobID) == orderedHUDIDs_.end())
        orderedHUDIDs_.push_back(blobID);
    refreshHUD();
}

// Unlike removeRecord, this keeps the record and the delegate, so the blob can still be placed or
// cleaned up.
void DragOutTransferCoordinator::hideRow(const std::string& blobID) {
    TransferRecord* record = find(blobID);
    if (record == nullptr) return;
    record->showInHUD = false;
    std::erase(orderedHUDIDs_, blobID);
    refreshHUD();
}

void DragOutTransferCoordinator::scheduleAutoDismiss(const std::string& blobID, Duration delay) {
    TransferRecord* record = find(blobID);
    if (record == nullptr) return;
    // This shares its task slot with scheduleAutoCleanupUnplacedCompleted, and the later call
    // takes the slot. A record kept here for a held drag is dealt with when its promise is
    // redeemed or the session ends.
    record->hudDismissTask = timers_.after(delay, [this, blobID] {
        TransferRecord* current = find(blobID);
        // A drag still holding the blob may yet redeem its promise: only the row goes.
        if (current != nullptr && current->isHeldByDragSession && current->phase == TransferPhase::completed &&
            promiseDelegates_.contains(blobID))
            hideRow(blobID);
        else removeRecord(blobID);
    });
}

// Differs from scheduleAutoDismiss in that the inbox file is deleted too. The delay gives a target
// that was handed the path time to read it.
void DragOutTransferCoordinator::scheduleAutoCleanupUnplacedCompleted(const std::string& blobID, Duration delay) {
    TransferRecord* record = find(blobID);
    if (record == nullptr) return;
    record->hudDismissTask = timers_.after(delay, [this, blobID] {
        TransferRecord* current = find(blobID);
        if (current == nullptr || current->hasPlaceholder()) return;
        deleteInboxFolderOf(*current);
        removeRecord(blobID);
    });
}

// Clears the destination but leaves the record in the table, so the caller can still show a failed
// row or remove it.
void DragOutTransferCoordinator::cleanupPlaceholderIfPresent(TransferRecord& record) {
    if (record.hasPlaceholder()) dragout_files::deletePlaceholder(record.placeholderPath, record.placeholderBookmark);
    record.placeholderPath.reset();
    record.placeholderBookmark.reset();
}

void DragOutTransferCoordinator::deleteInboxFolderOf(const TransferRecord& record) {
    // The path is empty until the file completes and again after it has been placed, so there is
    // nothing to delete in those states.
    if (record.inboxCompletedPath) dragout_files::deleteInboxFolder(*record.inboxCompletedPath, record.blobID);
}

std::string DragOutTransferCoordinator::mimeTypeForFilename(const std::string& filename) {
    static const QMimeDatabase database;
    // Matching by extension looks at the name alone, which matters because the file may not have
    // arrived yet.
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(filename), QMimeDatabase::MatchExtension);
    return (type.isValid() ? type.name() : QStringLiteral("application/octet-stream")).toStdString();
}

QIcon DragOutTransferCoordinator::iconForFilename(const std::string& filename) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(filename), QMimeDatabase::MatchExtension);
    // Goes from specific to general: the type's own icon, its generic family, the theme's plain
    // binary icon, then the style's file icon. The last step needs a running application, hence
    // the qApp check; without one the icon may stay null.
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("application-octet-stream"));
    if (icon.isNull() && qApp != nullptr) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icon;
}

}  // namespace quorvi::app
