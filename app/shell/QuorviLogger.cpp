/*
 * Formats log messages into lines, keeps the latest ones in memory, hands each to an optional
 * observer and writes them to a file in the background. One mutex guards the entries, the id
 * counter, the cached time and the observer; a second guards only the queue of pending file
 * operations. The file itself is written on the io queue with neither lock held, so a slow disk
 * does not hold up the threads that log.
 */
#include "app/shell/QuorviLogger.hpp"

#include "app/shell/LogText.hpp"
#include "app/support/XdgPaths.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvi::app {

QuorviLogger& QuorviLogger::shared() {
    // Never destroyed: threads may log while the process exits.
    static QuorviLogger* const logger = new QuorviLogger(xdg::logDir() / "quorvi.log");
    return *logger;
}

QuorviLogger::QuorviLogger(std::filesystem::path logFile, const WallClock& clock, std::uint64_t maxFileBytes)
    : clock_(clock), writer_(std::move(logFile), maxFileBytes), io_("quorvi-log-io") {
    // A directory that cannot be created does not stop construction; logging to memory and to the
    // observer works without it.
    std::error_code ignored;
    std::filesystem::create_directories(writer_.logFile().parent_path(), ignored);
}

// Queued drains use this object, so they must finish before its members go.
QuorviLogger::~QuorviLogger() { flush(); }

// Call with mutex_ held, since it updates the cached second and its text. The local time
// conversion is repeated only when the second changes.
std::string QuorviLogger::timeOfDay() {
    using namespace std::chrono;
    const auto now = clock_.now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Rounds down for times before the epoch too, which keeps the milliseconds between 0 and 999:
    // -1500 ms gives second -2 and 500 ms, where plain division would give -1 and -500.
    const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const auto millis = static_cast<int>(ms - second * 1000);
    if (second != cachedSecond_) {
        const std::time_t t = static_cast<std::time_t>(second);
        std::tm local{};
        ::localtime_r(&t, &local);
        char hms[16];
        std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
        cachedHms_ = hms;
        cachedSecond_ = second;
    }
    char out[24];
    std::snprintf(out, sizeof out, "%s.%03d", cachedHms_.c_str(), millis);
    return out;
}

void QuorviLogger::log(QuorviLogLevel level, std::string_view category, std::string_view message) {
    const std::string_view trimmed = trimLogMessage(message);
    // A message that is empty after trimming uses up no id and reaches neither memory, observer
    // nor file.
    if (trimmed.empty()) return;
    const std::string text = escapeLogText(trimmed);
    const std::string cat = escapeLogText(category);

    QuorviLogEntry entry;
    {
        std::lock_guard lock(mutex_);
        const std::string time = timeOfDay();
        entry.id = nextId_++;
        entry.level = level;
        // The entry keeps the category as given; only the formatted line carries the escaped form.
        entry.category = std::string(category);
        entry.formatted.reserve(time.size() + cat.size() + text.size() + 16);
        entry.formatted.append("[").append(time).append("] [").append(logLevelLabel(level)).append("] [");
        entry.formatted.append(cat).append("] ").append(text);
        if (ring_.size() >= kMaxMemoryEntries) {
            // Makes room before the new entry is added: a full ring loses exactly its oldest one.
            ring_.erase(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(ring_.size() - kMaxMemoryEntries + 1));
        }
        ring_.push_back(entry);
        // Posted under the lock, so the observer sees the entries in id order.
        if (observer_.fn) {
            // The task shares ownership of the function, so replacing the observer does not
            // destroy one that a posted task still has to call.
            observer_.executor->post([fn = observer_.fn, entry] { (*fn)(entry); });
        }
    }
    queueDiskOp(DiskOp{false, std::move(entry.formatted)});
}

// Takes the whole queue and resets the flag under one lock, so an operation queued later schedules
// a new drain. Lines are written in batches split at each truncation: A, truncate, B appends A,
// empties the file, then appends B.
void QuorviLogger::drainToDisk() {
    std::vector<DiskOp> ops;
    {
        std::lock_guard lock(diskMutex_);
        ops.swap(diskOps_);
        drainQueued_ = false;
    }
    std::vector<std::string> lines;
    for (DiskOp& op : ops) {
        if (!op.truncate) {
            lines.push_back(std::move(op.line));
            continue;
        }
        writer_.append(lines);
        lines.clear();
        writer_.truncate();
    }
    writer_.append(lines);
}

// Filters by level first and then keeps the newest matches, oldest first: with matching ids 5 to 8
// and a limit of 2 it returns 7 and 8.
std::vector<QuorviLogEntry> QuorviLogger::recentEntries(QuorviLogLevel minLevel, std::size_t limit) const {
    std::lock_guard lock(mutex_);
    std::vector<QuorviLogEntry> out;
    for (const QuorviLogEntry& e : ring_) {
        if (e.level >= minLevel) out.push_back(e);
    }
    if (out.size() > limit) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
    return out;
}

// Memory is emptied at once, the file when the queue reaches the truncation. Ids keep counting.
void QuorviLogger::clear() {
    {
        std::lock_guard lock(mutex_);
        ring_.clear();
    }
    queueDiskOp(DiskOp{true, {}});
}

void QuorviLogger::queueDiskOp(DiskOp op) {
    std::lock_guard lock(diskMutex_);
    diskOps_.push_back(std::move(op));
    // At most one drain waits at a time; further operations join the batch it will take.
    if (!drainQueued_) {
        drainQueued_ = true;
        io_.async([this] { drainToDisk(); });
    }
}

void QuorviLogger::flush() {
    // The empty task waits its turn behind the drains already queued, so its return means they
    // have run.
    io_.sync([] {});
}

// An empty function turns notification off. The executor is kept by address and must outlive its
// use here.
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
        char piece[160];
        // Coordinates are cut toward zero, so 1439.9 prints as 1439 and -0.5 as 0.
        std::snprintf(piece, sizeof piece, "id=%" PRIu32 "(%s) %lld,%lld %lldx%lld", s.id, s.main ? "MAIN" : "EXT",
                      static_cast<long long>(std::trunc(s.x)), static_cast<long long>(std::trunc(s.y)),
                      static_cast<long long>(std::trunc(s.width)), static_cast<long long>(std::trunc(s.height)));
        out += piece;
    }
    return out;
}

}  // namespace quorvi::app
