// One file dragged out of a remote window as the drag-out transfers keep it, and the part of it
// a row of the transfer panel shows.
#pragma once

#include "app/presentation/DragOutFileSystem.hpp"
#include "app/support/Clock.hpp"
#include "app/support/Timers.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvi::app {

enum class TransferPhase { transferring = 0, completed = 1, failed = 2, cancelled = 3 };

struct TransferRecord {
    std::string blobID;
    std::string filename;  // a plain name, the base of the final name
    std::uint64_t receivedBytes = 0;
    std::uint64_t totalBytes = 0;  // 0 until known
    double speedBytesPerSec = 0;  // smoothed; 0 until the first sample
    SteadyTime lastSampleTime{};
    std::uint64_t lastSampleBytes = 0;
    TransferPhase phase = TransferPhase::transferring;
    std::optional<std::filesystem::path> inboxCompletedPath;
    std::optional<std::filesystem::path> placeholderPath;
    std::shared_ptr<dragout_files::PlaceholderBookmark> placeholderBookmark;
    bool isClaimedByDragOut = false;
    bool showInHUD = false;
    // A local drag holds the blob: its promise may still be redeemed.
    bool isHeldByDragSession = false;
    // A target that does not save by name took the drop: the file goes to Downloads.
    bool deliversToDownloads = false;
    TimerHandle hudRevealTask;
    TimerHandle hudDismissTask;

    bool hasPlaceholder() const { return placeholderPath.has_value() || placeholderBookmark != nullptr; }
};

// What a row of the transfer panel reads of a record.
struct TransferRowData {
    std::string blobID;
    std::string filename;
    std::uint64_t receivedBytes = 0;
    std::uint64_t totalBytes = 0;
    double speedBytesPerSec = 0;
    TransferPhase phase = TransferPhase::transferring;
    bool hasPlaceholder = false;

    bool operator==(const TransferRowData&) const = default;
};

}  // namespace quorvi::app
