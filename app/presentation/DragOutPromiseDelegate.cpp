/*
 * Carries out the write behind one dragged blob. placeInFolder checks the folder and hands the
 * work to a pool thread through write, which blocks until writeTo has a result. writeTo moves the
 * finished file if there is one and otherwise leaves a placeholder, then posts the follow-up to
 * the owner. The mutex guards the two facts that change during the transfer: the finished inbox
 * path and the cancelled flag.
 */
#include "app/presentation/DragOutPromiseDelegate.hpp"

#include <QRunnable>

#include <future>

namespace quorvi::app {
namespace fs = std::filesystem;

DragOutPromiseDelegate::DragOutPromiseDelegate(std::string blobID, std::string originalFilename,
                                               std::optional<fs::path> completedInbox, std::shared_ptr<QThreadPool> queue,
                                               Executor& mainThread, std::weak_ptr<DragOutPromiseOwner*> owner)
    : blobID_(std::move(blobID)), originalFilename_(std::move(originalFilename)),
      completedInbox_(std::move(completedInbox)), queue_(std::move(queue)), mainThread_(mainThread),
      owner_(std::move(owner)) {}

std::string DragOutPromiseDelegate::proposedName() const {
    std::lock_guard guard(lock_);
    if (!completedInbox_) return originalFilename_ + std::string(dragout_files::kPlaceholderSuffix);
    return originalFilename_;
}

std::optional<std::string> DragOutPromiseDelegate::finishedFilePath() const {
    std::lock_guard guard(lock_);
    if (!completedInbox_ || isCancelledOrFailed_) return std::nullopt;
    return completedInbox_->string();
}

bool DragOutPromiseDelegate::placeInFolder(const std::string& directory) {
    std::error_code error;
    const fs::path folder(directory);
    if (!folder.is_absolute() || !fs::is_directory(folder, error)) return false;
    return write(folder).ok;
}

void DragOutPromiseDelegate::deliverToDownloadsWhenDone() {
    postToOwner([id = blobID_](DragOutPromiseOwner& owner) { owner.deliverToDownloadsWhenDone(id); });
}

PromiseWriteResult DragOutPromiseDelegate::write(const fs::path& directory) {
    auto done = std::make_shared<std::promise<PromiseWriteResult>>();
    std::future<PromiseWriteResult> result = done->get_future();
    // The job holds a shared reference to the delegate, so it outlives a drag that lets go early.
    // Since the caller blocks on the result, calling this from a pool thread would tie up one of
    // the threads the job needs.
    queue_->start([self = shared_from_this(), directory, done] { done->set_value(self->writeTo(directory)); });
    return result.get();
}

void DragOutPromiseDelegate::setCompletedInbox(fs::path inboxFile) {
    std::lock_guard guard(lock_);
    completedInbox_ = std::move(inboxFile);
}

void DragOutPromiseDelegate::setCancelledOrFailed() {
    std::lock_guard guard(lock_);
    // Nothing here clears the flag again. A write that took its snapshot earlier still finishes,
    // and the owner sorts that out in its callbacks.
    isCancelledOrFailed_ = true;
}

PromiseWriteResult DragOutPromiseDelegate::writeTo(const fs::path& directory) {
    std::optional<fs::path> inbox;
    bool refused = false;
    {
        // Both facts are copied in one locked step, so they belong together, and the slow file
        // work below runs without holding the lock.
        std::lock_guard guard(lock_);
        inbox = completedInbox_;
        refused = isCancelledOrFailed_;
    }
    if (refused) return PromiseWriteResult::failure(PromiseWriteResult::kUserCancelled);
    std::error_code error;
    if (inbox) {
        // A file already here goes straight to a free name in the folder; the inbox folder goes
        // only once it stands there.
        const auto placed = dragout_files::placeFile(*inbox, directory, originalFilename_, error);
        if (!placed) return PromiseWriteResult::failure(0, error);
        dragout_files::deleteInboxFolder(*inbox, blobID_);
        postToOwner([id = blobID_](DragOutPromiseOwner& owner) { owner.didFulfillDirectPromise(id); });
        return PromiseWriteResult::success(*placed);
    }
    const auto placeholder = dragout_files::createPlaceholder(directory, originalFilename_, error);
    if (!placeholder) return PromiseWriteResult::failure(PromiseWriteResult::kFileWriteUnknown, error);
    auto bookmark = dragout_files::PlaceholderBookmark::open(*placeholder);
    // The transfer may complete or fail between this write and the callback, so the owner decides
    // there what becomes of the placeholder.
    postToOwner([id = blobID_, path = *placeholder, bookmark = std::move(bookmark)](DragOutPromiseOwner& owner) mutable {
        owner.attachPlaceholder(id, path, std::move(bookmark));
    });
    return PromiseWriteResult::success(*placeholder);
}

void DragOutPromiseDelegate::postToOwner(std::function<void(DragOutPromiseOwner&)> fn) {
    mainThread_.post([owner = owner_, fn = std::move(fn)] {
        // owner_ points to a shared slot that holds the owner's address. Both checks matter: the
        // slot may be gone, or still exist with its address already set to null.
        if (const auto alive = owner.lock(); alive && *alive != nullptr) fn(**alive);
    });
}

}  // namespace quorvi::app
