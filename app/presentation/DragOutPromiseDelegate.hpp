// The promise of one blob dragged out while (or after) it arrives: the name it offers, and the
// write a drop target asks for, run on a pool of two threads. What follows a write for the
// transfers is posted to the main thread, where the coordinator (held weakly) takes it.
#pragma once

#include "app/presentation/DragOutFileSystem.hpp"
#include "app/presentation/DragOutPromise.hpp"
#include "app/support/Executor.hpp"

#include <QThreadPool>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace quorvi::app {

// The coordinator's side of a write, on the main thread.
class DragOutPromiseOwner {
public:
    virtual ~DragOutPromiseOwner() = default;
    virtual void didFulfillDirectPromise(const std::string& blobID) = 0;
    virtual void attachPlaceholder(const std::string& blobID, const std::filesystem::path& placeholder,
                                   std::shared_ptr<dragout_files::PlaceholderBookmark> bookmark) = 0;
    virtual void deliverToDownloadsWhenDone(const std::string& blobID) = 0;
};

// How a write ended: no error, or a code in the file-promise error domain (the transfer was
// cancelled or failed, a placeholder could not be made) or the file system's error.
struct PromiseWriteResult {
    static constexpr int kUserCancelled = 3072;
    static constexpr int kFileWriteUnknown = 512;

    bool ok = false;
    int code = 0;  // kUserCancelled, kFileWriteUnknown, or 0 with `cause` set
    std::error_code cause;
    std::optional<std::filesystem::path> written;  // the file or placeholder placed

    static PromiseWriteResult success(std::filesystem::path path) { return {true, 0, {}, std::move(path)}; }
    static PromiseWriteResult failure(int code, std::error_code cause = {}) { return {false, code, cause, std::nullopt}; }
};

class DragOutPromiseDelegate final : public DragOutPromise,
                                     public std::enable_shared_from_this<DragOutPromiseDelegate> {
public:
    DragOutPromiseDelegate(std::string blobID, std::string originalFilename,
                           std::optional<std::filesystem::path> completedInbox, std::shared_ptr<QThreadPool> queue,
                           Executor& mainThread, std::weak_ptr<DragOutPromiseOwner*> owner);

    std::string proposedName() const override;
    std::optional<std::string> finishedFilePath() const override;
    bool placeInFolder(const std::string& directory) override;
    void deliverToDownloadsWhenDone() override;

    // The write to `directory` on the queue, waited for.
    PromiseWriteResult write(const std::filesystem::path& directory);

    // Main thread.
    void setCompletedInbox(std::filesystem::path inboxFile);
    void setCancelledOrFailed();
    const std::string& blobID() const { return blobID_; }

private:
    // On the queue.
    PromiseWriteResult writeTo(const std::filesystem::path& directory);
    void postToOwner(std::function<void(DragOutPromiseOwner&)> fn);

    mutable std::mutex lock_;
    const std::string blobID_;
    const std::string originalFilename_;
    std::optional<std::filesystem::path> completedInbox_;  // guarded by lock_
    bool isCancelledOrFailed_ = false;                    // guarded by lock_
    std::shared_ptr<QThreadPool> queue_;
    Executor& mainThread_;
    std::weak_ptr<DragOutPromiseOwner*> owner_;
};

}  // namespace quorvi::app
