/*
 * Folder lookups go from an environment variable to a default below the home folder, and give
 * nothing, or the current folder for the application's own paths, when there is no home either.
 * These lookups only compute paths and create nothing. `privateTempDir` is the exception: it makes
 * a folder and checks its owner and mode before handing it out.
 */
#include "app/support/XdgPaths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace quorvi::app::xdg {
namespace {

// An empty variable counts as unset.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// With HOME=/home/u, XDG_CONFIG_HOME=/etc/u gives /etc/u, while the relative value conf is passed
// over and gives /home/u/.config.
std::optional<std::filesystem::path> baseDir(const char* variable, const char* fallbackBelowHome) {
    if (auto v = env(variable)) {
        std::filesystem::path p(*v);
        if (p.is_absolute()) return p;  // relative values are ignored, as the XDG rules say
    }
    if (auto h = home()) return *h / fallbackBelowHome;
    return std::nullopt;
}

std::optional<std::filesystem::path> makePrivateTemp() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "quorvi-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in `pattern`, which is why the path is built
    // from it afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return std::filesystem::path(pattern);
}

}  // namespace

std::optional<std::filesystem::path> home() {
    if (auto h = env("HOME")) return std::filesystem::path(*h);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
        return std::filesystem::path(result->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> configHome() { return baseDir("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> stateHome() { return baseDir("XDG_STATE_HOME", ".local/state"); }
std::optional<std::filesystem::path> dataHome() { return baseDir("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> cacheHome() { return baseDir("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path configDir() {
    if (auto v = env("QUORVI_CONFIG_DIR"); v && !blank(*v)) return std::filesystem::path(*v);
    return configHome().value_or(std::filesystem::path(".")) / "quorvi";
}

std::filesystem::path settingsFile() { return configDir() / "settings.json"; }

std::filesystem::path logDir() { return stateHome().value_or(std::filesystem::path(".")) / "quorvi"; }

bool isPrivateDir(const std::filesystem::path& dir) {
    struct stat st {};
    // lstat looks at a link itself rather than its target, so a link to a directory is refused.
    // Mode 0750 fails too, as 0750 & 077 leaves 050.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

std::optional<std::filesystem::path> privateTempDir() {
    if (auto runtime = env("XDG_RUNTIME_DIR")) {
        std::filesystem::path dir = std::filesystem::path(*runtime) / "quorvi";
        ::mkdir(dir.c_str(), 0700);  // an existing folder is checked below
        if (isPrivateDir(dir)) return dir;
    }
    static std::mutex mutex;
    static std::optional<std::filesystem::path> fallback;
    std::lock_guard lock(mutex);
    // The fallback is kept for later calls but checked each time: if it has been deleted or opened
    // to others, a new one replaces it.
    if (!fallback || !isPrivateDir(*fallback)) fallback = makePrivateTemp();
    return fallback;
}

}  // namespace quorvi::app::xdg
