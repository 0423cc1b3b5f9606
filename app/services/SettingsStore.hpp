// The application's settings: one JSON object of typed values in settings.json (beside the
// core's identity.json), shared by the application and its proxy processes.
//
// `set` changes memory at once and queues a write on the store's own queue; writes coalesce.
// A write takes an exclusive flock of "settings.json.lock", re-reads the file, applies only the
// keys this process changed since its last write (so two processes writing different keys both
// keep theirs), and replaces the file atomically with mode 0600. Keys other processes wrote are
// taken into memory then. A file that cannot be read as a JSON object, or is larger than 1 MiB, or
// nests arrays and objects deeper than 8 levels (the settings object is the first), is moved aside
// as "settings.json.corrupt-<time>" with one warning, and the defaults apply.
#pragma once

#include "app/services/QuorviLogger.hpp"
#include "app/support/SerialQueue.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace quorvi::app {

using SettingValue = std::variant<bool, std::int64_t, double, std::string>;

class SettingsStore {
public:
    static constexpr std::size_t kMaxFileBytes = 1 << 20;
    static constexpr std::size_t kMaxDepth = 8;

    SettingsStore(std::filesystem::path file, QuorviLogger& logger);
    // Writes what is queued.
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // A value only when it is stored with that type (an integer also reads as a double).
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<std::int64_t> intValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    bool contains(const std::string& key) const;

    void set(const std::string& key, SettingValue value);
    void remove(const std::string& key);
    // Waits until the changes made so far are written (or their write failed).
    void flush();

    const std::filesystem::path& file() const { return file_; }

private:
    // The file's object; nothing when it is missing. A file that is not a JSON object within the
    // bounds is moved aside (with the one warning) and reads as empty.
    std::optional<nlohmann::json> readFile();
    void queueWrite();
    void write();

    std::filesystem::path file_;
    QuorviLogger& logger_;

    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    // This process's changes not yet written: a value, or null for a removal.
    std::map<std::string, std::optional<nlohmann::json>> pending_;
    bool writeQueued_ = false;

    SerialQueue io_;
};

}  // namespace quorvi::app
