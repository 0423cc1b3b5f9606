// Keeps the general clipboard in step with a peer's, both ways: a local change is polled, hashed
// and offered as a text, a picture or files; a peer's item is written to the clipboard. The last
// synced item (sent or applied) is never offered or applied again until another item was synced,
// so that neither side echoes what it just got; within the cool-down after our own write any
// recently seen content is held back as well (a clipboard manager republishing it).
// Everything runs on the main thread.
#pragma once

#include "app/platform/Pasteboard.hpp"
#include "app/sidechannels/ClipboardSyncManagerApi.hpp"
#include "app/support/Timers.hpp"

#include <deque>
#include <filesystem>
#include <memory>
#include <unordered_set>

namespace quorvi::app {

namespace clipboard {
struct ImageResult;
}

class ClipboardSyncManager final : public ClipboardSyncManagerApi {
public:
    // The largest text offered, in UTF-8 bytes, and the largest file.
    static constexpr std::size_t kMaxTextBytes = 2'097'152;
    static constexpr std::uintmax_t kMaxFileBytes = 536'870'912;
    static constexpr std::size_t kRememberedHashes = 64;
    static constexpr Duration kPollInterval = std::chrono::milliseconds(300);
    static constexpr Duration kTextCooldown = std::chrono::milliseconds(800);
    static constexpr Duration kImageCooldown = std::chrono::milliseconds(1000);

    // `inbox` is the folder the core receives files into (one folder per file).
    ClipboardSyncManager(platform::Pasteboard& pasteboard, Timers& timers, std::filesystem::path inbox);
    ~ClipboardSyncManager() override;
    ClipboardSyncManager(const ClipboardSyncManager&) = delete;
    ClipboardSyncManager& operator=(const ClipboardSyncManager&) = delete;

    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isRunning() const override { return running_; }
    void checkLocalPasteboardIfChanged() override;
    void ignoreCurrentPasteboardChange(const std::vector<std::string>& files) override;
    void applyRemoteClipboardFiles(const std::vector<std::string>& files) override;
    void setOnSendText(std::function<void(const std::string&, const std::string&)> handler) override {
        onSendText_ = std::move(handler);
    }
    void setOnSendImage(std::function<void(const std::string&, const std::string&, std::span<const std::uint8_t>)>
                            handler) override {
        onSendImage_ = std::move(handler);
    }
    void setOnSendFiles(std::function<void(const std::vector<std::string>&)> handler) override {
        onSendFiles_ = std::move(handler);
    }
    void setOnStatusLog(std::function<void(const std::string&)> handler) override { onStatusLog_ = std::move(handler); }
    void start() override;
    void stop() override;
    void applyRemoteClipboard(const std::string& hash, std::int32_t clipKind, const std::optional<std::string>& text,
                              const std::optional<std::string>& mimeType,
                              const std::optional<std::string>& imageBase64) override;

private:
    using HashList = std::vector<std::string>;

    void schedulePoll();
    void offerFiles(const std::vector<std::string>& types);
    void emitImageIfNew(const clipboard::ImageResult& image);
    // Content already synced: any of the hashes is the last synced item's, or, within the
    // cool-down after our own write, among the recent ones.
    bool isEcho(const HashList& hashes) const;
    // Remembers the hashes; as the last synced item when `synced`, else (an echo) as more
    // hashes of the item they matched.
    void recordSeen(const HashList& hashes, bool synced);
    void markOwnWrite(Duration cooldown, bool image);
    void removeEchoedInboxFolders(const std::vector<std::filesystem::path>& files) const;
    void sendImage(const std::string& hash, const std::string& mimeType, const std::string& bytes);

    platform::Pasteboard& pasteboard_;
    Timers& timers_;
    std::filesystem::path inbox_;
    bool enabled_ = true;
    bool running_ = false;
    std::uint64_t lastObservedChangeCount_;
    std::deque<std::string> recentHashes_;
    std::unordered_set<std::string> recentHashSet_;
    std::unordered_set<std::string> lastSynced_;
    SteadyTime cooldownUntil_{};
    bool lastAppliedWasImage_ = false;
    TimerHandle poll_;
    std::function<void(const std::string&, const std::string&)> onSendText_;
    std::function<void(const std::string&, const std::string&, std::span<const std::uint8_t>)> onSendImage_;
    std::function<void(const std::vector<std::string>&)> onSendFiles_;
    std::function<void(const std::string&)> onStatusLog_;
};

}  // namespace quorvi::app
