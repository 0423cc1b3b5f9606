/*
 * Keeps settings in memory and merges this process's changes into a JSON file that other processes
 * may also write. The typed getters look at memory alone. A change updates memory, is noted as
 * pending and queues one write, all under the mutex. The write takes the pending changes, merges
 * them into a fresh read of the file under a file lock, and then brings memory in line with the
 * result. The mutex is not held during file work, so getters and setters do not wait for the disk.
 */
#include "app/services/SettingsStore.hpp"

#include "app/support/AtomicFile.hpp"
#include "app/support/JsonStrict.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

namespace quorvi::app {
namespace {

constexpr const char* kSettingsCategory = "APP";

// The alternative held decides the JSON type, which the getters test later: 5.0 set as a double is
// not readable through intValue.
nlohmann::json toJson(const SettingValue& value) {
    return std::visit([](const auto& v) { return nlohmann::json(v); }, value);
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file, QuorviLogger& logger)
    : file_(std::move(file)), logger_(logger), io_("quorvi-settings") {
    // With no file, values_ stays the empty object it starts as.
    if (auto loaded = readFile()) values_ = std::move(*loaded);
}

// A queued write uses this object's members, so it must finish before they are destroyed.
SettingsStore::~SettingsStore() { flush(); }

std::optional<nlohmann::json> SettingsStore::readFile() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;
    // Read no further than one chunk past the limit.
    std::string text;
    char chunk[64 * 1024];
    // The last chunk is usually short: read then fails with gcount above 0, and its bytes still
    // count. A file of exactly 1,048,576 bytes fills 16 chunks and is accepted; only a further
    // read can show that there is more.
    while (text.size() <= kMaxFileBytes && (in.read(chunk, sizeof chunk) || in.gcount() > 0)) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    std::string problem;
    if (text.size() > kMaxFileBytes) {
        problem = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
    } else if (std::optional<nlohmann::json> parsed = json::parse(text, kMaxDepth); !parsed) {
        problem = "not JSON, or nested deeper than " + std::to_string(kMaxDepth) + " levels";
    } else if (!parsed->is_object()) {
        problem = "not a JSON object";
    } else {
        return parsed;
    }
    const std::filesystem::path aside = file_.string() + ".corrupt-" + utcStamp();
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    logger_.warn(kSettingsCategory, "Settings file " + file_.string() + " could not be read (" + problem + "); moved to " +
                                        aside.string() + " and the defaults apply");
    return nlohmann::json::object();
}

std::optional<bool> SettingsStore::boolValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::int64_t> SettingsStore::intValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_number_integer()) return std::nullopt;
    // The JSON library keeps large positive integers as unsigned, and converting would wrap:
    // 9223372036854775808 would come back as a negative number.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return it->get<std::int64_t>();
}

std::optional<double> SettingsStore::doubleValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::string> SettingsStore::stringValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool SettingsStore::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

void SettingsStore::set(const std::string& key, SettingValue value) {
    nlohmann::json json = toJson(value);
    std::lock_guard lock(mutex_);
    values_[key] = json;
    // A later change to the same key replaces the earlier one, so a batch carries only the last
    // value.
    pending_.insert_or_assign(key, std::move(json));
    queueWrite();
}

void SettingsStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    // Recorded even when memory lacks the key, since another process may have written it to the
    // file.
    pending_.insert_or_assign(key, std::nullopt);
    queueWrite();
}

// Call with mutex_ held: it guards writeQueued_.
void SettingsStore::queueWrite() {
    if (writeQueued_) return;
    writeQueued_ = true;
    io_.async([this] { write(); });
}

// The queue is serial, so the empty task runs behind a write already queued.
void SettingsStore::flush() { io_.sync([] {}); }

void SettingsStore::write() {
    std::map<std::string, std::optional<nlohmann::json>> changes;
    {
        std::lock_guard lock(mutex_);
        changes.swap(pending_);
        // Cleared together with the swap, so a change made from here on queues another write.
        writeQueued_ = false;
    }
    if (changes.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // The lock has a file of its own because replacing the settings file puts a new file under its
    // name, and a lock on the old one would no longer exclude anybody.
    const std::string lockPath = file_.string() + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        logger_.warn(kSettingsCategory, "Unable to lock the settings file: " + std::string(std::strerror(errno)));
        return;
    }
    // A signal can interrupt the wait for another process's lock, so EINTR tries again.
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // A missing or set-aside file counts as empty: the new file then holds just this batch, and
    // memory follows it below.
    nlohmann::json merged = readFile().value_or(nlohmann::json::object());
    for (const auto& [key, value] : changes) {
        if (value) {
            merged[key] = *value;
        } else {
            merged.erase(key);
        }
    }
    // By default dump throws on a string with invalid UTF-8; replace writes U+FFFD instead.
    const std::string text = merged.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Cleared so that a failure which sets no errno does not report a stale one.
    errno = 0;
    const bool ok = writeFileAtomically(file_, text);
    // Saved at once, because close may change errno.
    const int err = errno;
    ::close(lockFd);
    if (!ok) {
        logger_.warn(kSettingsCategory, "Unable to write the settings file: " + std::string(std::strerror(err)));
        return;
    }
    // What other processes wrote joins memory, except keys changed here since this write began.
    std::lock_guard lock(mutex_);
    for (auto it = merged.begin(); it != merged.end(); ++it) {
        if (!pending_.contains(it.key())) values_[it.key()] = it.value();
    }
    // Keys missing from the merged file were removed here or by another process. One set here
    // during this write is still pending and stays for the next.
    for (auto it = values_.begin(); it != values_.end();) {
        if (!merged.contains(it.key()) && !pending_.contains(it.key())) {
            it = values_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace quorvi::app
