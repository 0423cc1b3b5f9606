/*
 * Keeps nothing in memory: each get and set reads the file again, so a change by another process
 * shows at the next call. get takes no lock, since the file is replaced whole, while set holds one
 * across its read, change and write so that two writers changing different keys both keep their
 * change. A missing or malformed file counts as an empty object in both.
 */
#include "app/proxy/ProxySettingsFile.hpp"

#include "app/support/AtomicFile.hpp"
#include "app/support/XdgPaths.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace quorvi::app {
namespace {

// Past this the file is not ours: a settings object of a few Booleans is tiny.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

nlohmann::json readObject(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // A file of exactly 65536 bytes is still read; one byte more counts as empty.
    if (ec || size > kMaxFileBytes) return nlohmann::json::object();
    std::ifstream in(file, std::ios::binary);
    if (!in) return nlohmann::json::object();
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON comes back as a discarded value, tested next.
    nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

}  // namespace

std::filesystem::path ProxySettingsFile::defaultPath() { return xdg::configDir() / "proxy-settings.json"; }

std::optional<bool> ProxySettingsFile::get(std::string_view key) const {
    const nlohmann::json object = readObject(file_);
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

bool ProxySettingsFile::set(std::string_view key, bool value) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // The lock has its own file because the settings file is replaced, and a lock on the old one
    // would not hold off a writer opening the new one.
    const std::string lockPath = file_.string() + ".lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return false;
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    nlohmann::json object = readObject(file_);
    // Only Booleans by key: anything else another writer left goes.
    for (auto it = object.begin(); it != object.end();) it = it->is_boolean() ? std::next(it) : object.erase(it);
    object[std::string(key)] = value;
    const bool ok = writeFileAtomically(file_, object.dump(2) + "\n");
    ::close(lock);
    return ok;
}

}  // namespace quorvi::app
