// Received files, batched per target window before anything is done with them: clipboard files
// (key 0) go onto the clipboard, dropped files are pasted into their window. Main thread only.
#include "app/store/AppState.hpp"
#include "app/l10n/L10n.hpp"
#include "app/store/ReceivedFilesInbox.hpp"

#include <QPointer>

namespace quorvi::app {

std::optional<std::string> AppState::acceptedInboxFile(const std::string& path) {
    const auto resolved =
        services_.inboxDir.empty() ? std::nullopt : resolveInboxFile(path, services_.inboxDir);
    if (!resolved) {
        services_.logger.warn("FILE", "received file refused: not a regular file in the inbox: " + path);
        return std::nullopt;
    }
    return resolved->string();
}

void AppState::enqueueClipboardFile(const std::string& path) {
    if (auto file = acceptedInboxFile(path)) enqueueReceivedFile(0, std::move(*file));
}

void AppState::enqueueDroppedFileForPaste(std::uint32_t windowID, const std::string& path) {
    if (auto file = acceptedInboxFile(path)) enqueueReceivedFile(windowID, std::move(*file));
}

void AppState::enqueueReceivedFile(std::uint32_t key, std::string path) {
    pendingDroppedFiles_[key].push_back(std::move(path));
    // Each new file restarts the key's quiet period: the batch it replaces never runs.
    pendingDropTasks_[key] = services_.timers.after(kDropBatchQuietPeriod, [weak = QPointer<AppState>(this), key] {
        if (weak) weak->runDropBatch(key);
    });
}

void AppState::runDropBatch(std::uint32_t key) {
    pendingDropTasks_.erase(key);
    const auto queued = pendingDroppedFiles_.find(key);
    if (queued == pendingDroppedFiles_.end()) return;
    std::vector<std::string> files = std::move(queued->second);
    pendingDroppedFiles_.erase(queued);
    if (files.empty()) return;
    if (key == 0)
        services_.neighbours.clipboardSync.applyRemoteClipboardFiles(files);
    else
        pasteDroppedBatch(key, std::move(files));
}

void AppState::pasteDroppedBatch(std::uint32_t windowID, std::vector<std::string> files) {
    platform::Pasteboard& pasteboard = services_.pasteboard;
    // The user's own contents, kept once while pastes follow each other.
    if (!clipboardBeforePaste_) clipboardBeforePaste_ = pasteboard.contents();
    clipboardRestoreTimer_.cancel();
    pasteboard.setFileURLs(files);
    clipboardDuringPaste_ = pasteboard.contents();
    services_.neighbours.clipboardSync.ignoreCurrentPasteboardChange(files);
    const auto count = static_cast<std::int64_t>(files.size());
    services_.neighbours.inputInjector.pasteDroppedFiles(
        windowID, files,
        [weak = QPointer<AppState>(this), &mainThread = services_.mainThread, count](bool injected) {
            mainThread.post([weak, count, injected] {
                if (!weak) return;
                weak->setStatusLog(L10n::f(injected ? "log.host_pasted_dropped" : "log.host_paste_dropped_failed", count));
                // The target reads the clipboard after the paste chord: the files stay for a while.
                weak->clipboardRestoreTimer_ = weak->services_.timers.after(
                    injected ? kDropPasteClipboardHold : Duration::zero(), [weak] {
                        if (weak) weak->restoreClipboardAfterPaste();
                    });
            });
        });
}

void AppState::restoreClipboardAfterPaste() {
    if (!clipboardBeforePaste_) return;
    const platform::PasteboardContents before = std::move(*clipboardBeforePaste_);
    clipboardBeforePaste_.reset();
    platform::Pasteboard& pasteboard = services_.pasteboard;
    // Something the user copied meanwhile stays.
    if (pasteboard.contents() != clipboardDuringPaste_) return;
    pasteboard.setContents(before);
    services_.neighbours.clipboardSync.ignoreCurrentPasteboardChange({});
}

}  // namespace quorvi::app
