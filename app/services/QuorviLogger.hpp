// The application's one logging facility: one formatted line per entry, the newest 2000 entries
// in memory, every line appended to the log file (written on a serial queue of its own), and one
// observer told of each entry on the main thread. Never fails towards the caller and never
// blocks on disk.
#pragma once

#include "app/platform/Screens.hpp"
#include "app/services/LogFileWriter.hpp"
#include "app/services/QuorviLogLevel.hpp"
#include "app/support/Clock.hpp"
#include "app/support/Executor.hpp"
#include "app/support/SerialQueue.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

struct QuorviLogEntry {
    std::uint64_t id = 0;
    QuorviLogLevel level = QuorviLogLevel::debug;
    std::string category;
    // The complete line without its line feed, exactly as written to the file.
    std::string formatted;
};

class QuorviLogger {
public:
    static constexpr std::size_t kMaxMemoryEntries = 2000;
    static constexpr std::uint64_t kMaxFileBytes = 8'388'608;

    // The process's logger, created on first use: "quorvi.log" in xdg::logDir().
    static QuorviLogger& shared();

    // A logger writing to `logFile` (its folder is created), with the time of day from `clock`.
    explicit QuorviLogger(std::filesystem::path logFile, const WallClock& clock = WallClock::system(),
                          std::uint64_t maxFileBytes = kMaxFileBytes);
    // Writes what is queued.
    ~QuorviLogger();
    QuorviLogger(const QuorviLogger&) = delete;
    QuorviLogger& operator=(const QuorviLogger&) = delete;

    // Records one entry; a message that is blank once trimmed is dropped. Any thread; returns at
    // once.
    void log(QuorviLogLevel level, std::string_view category, std::string_view message);
    void info(std::string_view category, std::string_view message) { log(QuorviLogLevel::info, category, message); }
    void warn(std::string_view category, std::string_view message) { log(QuorviLogLevel::warn, category, message); }

    // The ring's entries at or above `minLevel`, the last `limit` of them, oldest first.
    std::vector<QuorviLogEntry> recentEntries(QuorviLogLevel minLevel, std::size_t limit) const;
    // Empties the ring and, behind the lines already queued, the log file; ids go on and the
    // previous generation stays.
    void clear();
    // Waits until every line logged before the call is on disk (or dropped by a disk failure).
    void flush();

    // The observer, called on `mainThread` with each new entry, in id order. The observer current
    // when an entry is logged is the one called for it. An empty function removes it.
    void setOnEntryAppended(Executor& mainThread, std::function<void(const QuorviLogEntry&)> observer);

    const std::filesystem::path& logFile() const { return writer_.logFile(); }

    // One line describing the active displays: "none", or pieces "id=<id>(MAIN|EXT) x,y wxh"
    // joined by " | ".
    static std::string describeActiveDisplays(const platform::Screens& screens);

private:
    struct Observer {
        Executor* executor = nullptr;
        std::shared_ptr<const std::function<void(const QuorviLogEntry&)>> fn;
    };
    // Lines waiting for the disk, and clears between them, in the order they were made.
    struct DiskOp {
        bool truncate = false;
        std::string line;
    };
    void queueDiskOp(DiskOp op);
    void drainToDisk();
    std::string timeOfDay() const;

    const WallClock& clock_;
    LogFileWriter writer_;

    mutable std::mutex mutex_;
    std::deque<QuorviLogEntry> ring_;
    std::uint64_t nextId_ = 1;
    Observer observer_;

    // Disk work waiting for the queue: one drain is queued at a time and takes every op pending.
    std::mutex diskMutex_;
    std::deque<DiskOp> diskOps_;
    bool drainQueued_ = false;

    SerialQueue io_;
};

}  // namespace quorvi::app
