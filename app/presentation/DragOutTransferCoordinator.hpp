// The files dragged out of remote windows, in a dock proxy: one record per incoming blob, fed by
// the application's drag-out messages, offered to the local drag (the finished file, or a promise
// while it arrives), placed where the drop went (a placeholder followed until the file is done,
// else Downloads) under a free name, shown in the transfer panel and cleaned up after cancels,
// failures and drops that went nowhere. Main thread, except the promise writes (on their pool).
#pragma once

#include "app/presentation/DragOutPromise.hpp"
#include "app/presentation/DragOutPromiseDelegate.hpp"
#include "app/presentation/TransferRecord.hpp"
#include "app/support/Executor.hpp"
#include "app/support/Timers.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThreadPool;

namespace quorvi::app {

class DragTransferHUDController;

class DragOutTransferCoordinator final : public DragOutCoordinatorApi, private DragOutPromiseOwner {
public:
    static constexpr Duration kMinSpeedSampleInterval = std::chrono::milliseconds(80);
    static constexpr double kSpeedNewWeight = 0.35;
    static constexpr Duration kHUDRevealDelay = std::chrono::milliseconds(180);
    static constexpr Duration kDismissAfterCompletion = std::chrono::milliseconds(1800);
    static constexpr Duration kDismissAfterDirectWrite = std::chrono::milliseconds(1500);
    static constexpr Duration kDismissAfterFailure = std::chrono::milliseconds(2600);
    static constexpr Duration kUnplacedCleanup = std::chrono::seconds(60);
    static constexpr Duration kDroppedNowhereGrace = std::chrono::milliseconds(600);
    // Transfers kept at most: a host announcing more gets the later ones forgotten (a finished
    // one's inbox folder removed).
    static constexpr std::size_t kMaxRecords = 1024;
    static constexpr double kItemSize = 48;
    static constexpr double kItemStagger = 6;

    DragOutTransferCoordinator(Timers& timers, Executor& mainThread);
    ~DragOutTransferCoordinator() override;
    DragOutTransferCoordinator(const DragOutTransferCoordinator&) = delete;
    DragOutTransferCoordinator& operator=(const DragOutTransferCoordinator&) = delete;

    // Tells the application to stop receiving a blob nobody wants ("cancelIncomingBlob").
    std::function<void(const std::string& blobID)> onCancelIncomingBlob;

    // The application's messages.
    DragOutItemDescriptor registerTransferStarted(const std::string& blobID, const std::string& filename,
                                                  std::uint64_t totalBytes);
    void updateTransferProgress(const std::string& blobID, const std::string& filename, std::uint64_t receivedBytes,
                                std::uint64_t totalBytes);
    // True when the file was placed or discarded, or a drag holds it.
    bool markTransferCompleted(const std::string& blobID, const std::filesystem::path& inboxFile, std::uint64_t totalBytes);
    void markTransferFailed(const std::string& blobID);

    // The view's.
    std::optional<DragOutDraggingItem> makeDraggingItem(const DragOutItemDescriptor& item, double x, double y,
                                                        int offsetIndex) override;
    void noteDraggingSessionEnded(const std::vector<std::string>& blobIDs, bool accepted) override;
    void abandonUnclaimedDragOut(const std::string& blobID) override;

    // The panel's cancel button.
    void cancelTransfer(const std::string& blobID);

    // What the panel shows, in its order.
    std::vector<TransferRowData> visibleRows() const;
    // For the tests.
    const TransferRecord* record(const std::string& blobID) const;
    std::shared_ptr<DragOutPromiseDelegate> promiseDelegate(const std::string& blobID) const;
    DragTransferHUDController* hud() const { return hud_.get(); }

    // The file's type (a MIME type name) and its icon from the theme, else a generic one.
    static std::string mimeTypeForFilename(const std::string& filename);
    static QIcon iconForFilename(const std::string& filename);

private:
    void didFulfillDirectPromise(const std::string& blobID) override;
    void attachPlaceholder(const std::string& blobID, const std::filesystem::path& placeholder,
                           std::shared_ptr<dragout_files::PlaceholderBookmark> bookmark) override;
    void deliverToDownloadsWhenDone(const std::string& blobID) override;

    TransferRecord* find(const std::string& blobID);
    void askToCancelBlob(const std::string& blobID);
    void refreshHUD();
    void removeRecord(const std::string& blobID);
    void ensureShownInHUD(const std::string& blobID);
    void hideRow(const std::string& blobID);
    void finalizePlaceholderWithCompletedFile(const std::string& blobID);
    // Places the finished file; false when it could be placed nowhere (it then stays in the inbox).
    bool swapPlaceholderToFinal(const std::string& blobID, const std::optional<std::filesystem::path>& placeholder,
                                const std::shared_ptr<dragout_files::PlaceholderBookmark>& bookmark,
                                const std::filesystem::path& inboxFile, const std::string& preferredName);
    void scheduleAutoDismiss(const std::string& blobID, Duration delay);
    void scheduleAutoCleanupUnplacedCompleted(const std::string& blobID, Duration delay);
    void cleanupPlaceholderIfPresent(TransferRecord& record);
    void deleteInboxFolderOf(const TransferRecord& record);

    Timers& timers_;
    Executor& mainThread_;
    std::shared_ptr<QThreadPool> promiseQueue_;
    std::map<std::string, TransferRecord> records_;
    std::vector<std::string> orderedHUDIDs_;
    std::map<std::string, std::shared_ptr<DragOutPromiseDelegate>> promiseDelegates_;
    std::unique_ptr<DragTransferHUDController> hud_;
    std::map<std::uint64_t, TimerHandle> sessionEndJobs_;
    std::uint64_t nextSessionJob_ = 0;
    // What the delegates and the delayed jobs hold: empty once the coordinator is gone.
    std::shared_ptr<DragOutPromiseOwner*> self_;
};

}  // namespace quorvi::app
