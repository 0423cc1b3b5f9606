/*
 * Formats each message into one line, keeps it in a bounded ring, posts it to the observer and
 * queues it for the log file. One lock guards the ring, the ids and the observer, another the
 * pending disk operations, and the two are not held together. File writes happen in a drain on the
 * serial queue, which takes the whole pending batch. Clearing the file passes through the same
 * list as the lines, so it keeps its place among them.
 */
#include "app/services/QuorviLogger.hpp"

#include "app/services/LogText.hpp"
#include "app/support/XdgPaths.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace quorvi::app {

QuorviLogger& QuorviLogger::shared() {
    // Never destroyed: threads may log while the process exits.
    static QuorviLogger* const logger = new QuorviLogger(xdg::logDir() / "quorvi.log");
    return *logger;
}

QuorviLogger::QuorviLogger(std::filesystem::path logFile, const WallClock& clock, std::uint64_t maxFileBytes)
    : clock_(clock), writer_(std::move(logFile), maxFileBytes), io_("quorvi-log-io") {
    // A folder that cannot be created does not stop construction; entries still reach the ring and
    // the observer.
    std::error_code ignored;
    std::filesystem::create_directories(writer_.logFile().parent_path(), ignored);
}

// A queued drain uses this object's members, so it has to finish before they are destroyed.
QuorviLogger::~QuorviLogger() { flush(); }

std::string QuorviLogger::timeOfDay() const {
    using namespace std::chrono;
    // Each thread keeps the text of the last second it formatted: localtime_r runs once a second.
    thread_local std::int64_t cachedSecond = -1;
    // Being per thread, the cache needs no lock; loggers used on the same thread share it.
    thread_local char cachedHms[16];
    const auto now = clock_.now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Rounds down before 1970 too, so the milliseconds stay within 0 to 999: ms = -1 gives second
    // -1 and 999 milliseconds, where plain division would give 0 and -1.
    const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const auto millis = static_cast<int>(ms - second * 1000);
    if (second != cachedSecond) {
        const std::time_t t = static_cast<std::time_t>(second);
        std::tm local{};
        ::localtime_r(&t, &local);
        std::snprintf(cachedHms, sizeof cachedHms, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
        cachedSecond = second;
    }
    char out[24];
    std::snprintf(out, sizeof out, "%s.%03d", cachedHms, millis);
    return out;
}

void QuorviLogger::log(QuorviLogLevel level, std::string_view category, std::string_view message) {
    const std::string_view trimmed = trimLogMessage(message);
    if (trimmed.empty()) return;
    // The line is built before the lock; under it only the id, the ring and the observer's post.
    const std::string text = escapeLogText(trimmed);
    const std::string time = timeOfDay();
    QuorviLogEntry entry;
    entry.level = level;
    entry.category = std::string(category);
    // The brackets, spaces and label take 14 characters, which 16 covers; a category that grows
    // when escaped may still cost a reallocation.
    entry.formatted.reserve(time.size() + category.size() + text.size() + 16);
    entry.formatted.append("[").append(time).append("] [").append(logLevelLabel(level)).append("] [");
    entry.formatted.append(escapeLogText(category)).append("] ").append(text);
    // Copied now because the entry is moved into the ring below.
    std::string diskLine = entry.formatted;
    // Holds the evicted entry until after the lock is released, so its strings are freed outside
    // it.
    std::optional<QuorviLogEntry> pushedOut;
    {
        std::lock_guard lock(mutex_);
        entry.id = nextId_++;
        // Posted under the lock, so the observer sees the entries in id order.
        if (observer_.fn) {
            // The task owns a copy of the entry and a share of the function, so both outlive
            // eviction from the ring and a change of observer.
            observer_.executor->post([fn = observer_.fn, entry] { (*fn)(entry); });
        }
        if (ring_.size() >= kMaxMemoryEntries) {
            pushedOut.emplace(std::move(ring_.front()));
            ring_.pop_front();
        }
        ring_.push_back(std::move(entry));
    }
    queueDiskOp(DiskOp{false, std::move(diskLine)});
}

void QuorviLogger::queueDiskOp(DiskOp op) {
    bool startDrain = false;
    {
        std::lock_guard lock(diskMutex_);
        diskOps_.push_back(std::move(op));
        // Only the caller that turns the flag from false to true queues a drain: a hundred lines
        // logged while one is waiting add no further task.
        startDrain = std::exchange(drainQueued_, true) == false;
    }
    if (startDrain) io_.async([this] { drainToDisk(); });
}

void QuorviLogger::drainToDisk() {
    std::deque<DiskOp> ops;
    {
        std::lock_guard lock(diskMutex_);
        ops.swap(diskOps_);
        // Reset under the same lock as the swap: an operation added earlier is in this batch, and
        // one added later sees false and queues its own drain.
        drainQueued_ = false;
    }
    std::vector<std::string> lines;
    for (DiskOp& op : ops) {
        if (!op.truncate) {
            lines.push_back(std::move(op.line));
            continue;
        }
        // Keeps the order around a clear: for A, clear, B the writer gets A, then the truncation,
        // then B.
        writer_.append(lines);
        lines.clear();
        writer_.truncate();
    }
    writer_.append(lines);
}

std::vector<QuorviLogEntry> QuorviLogger::recentEntries(QuorviLogLevel minLevel, std::size_t limit) const {
    std::lock_guard lock(mutex_);
    std::vector<QuorviLogEntry> out;
    for (const QuorviLogEntry& e : ring_) {
        if (e.level >= minLevel) out.push_back(e);
    }
    // The size test keeps the subtraction within the vector; with 5 matches and a limit of 2, the
    // first 3 go.
    if (out.size() > limit) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
    return out;
}

void QuorviLogger::clear() {
    {
        std::lock_guard lock(mutex_);
        ring_.clear();
    }
    queueDiskOp(DiskOp{true, {}});
}

void QuorviLogger::flush() {
    // The queue is serial, so this empty task runs after the drains queued before it.
    io_.sync([] {});
}

// The executor is kept by address and must stay alive as long as an observer is set.
void QuorviLogger::setOnEntryAppended(Executor& mainThread, std::function<void(const QuorviLogEntry&)> observer) {
    std::lock_guard lock(mutex_);
    observer_.executor = &mainThread;
    observer_.fn = observer ? std::make_shared<const std::function<void(const QuorviLogEntry&)>>(std::move(observer))
                            : nullptr;
}

std::string QuorviLogger::describeActiveDisplays(const platform::Screens& screens) {
    const std::vector<platform::ScreenInfo> list = screens.activeScreens();
    if (list.empty()) return "none";
    std::string out;
    for (const platform::ScreenInfo& s : list) {
        if (!out.empty()) out += " | ";
        // The longest piece is 103 characters: a 10-digit id, four numbers of up to 20 characters
        // and 13 of fixed text.
        char piece[160];
        // Fractions are cut towards zero: 1919.6 prints as 1919 and -0.5 as 0.
        std::snprintf(piece, sizeof piece, "id=%" PRIu32 "(%s) %lld,%lld %lldx%lld", s.id, s.main ? "MAIN" : "EXT",
                      static_cast<long long>(std::trunc(s.x)), static_cast<long long>(std::trunc(s.y)),
                      static_cast<long long>(std::trunc(s.width)), static_cast<long long>(std::trunc(s.height)));
        out += piece;
    }
    return out;
}

}  // namespace quorvi::app
