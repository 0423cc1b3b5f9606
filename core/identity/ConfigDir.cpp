/*
 * Finds the user's directories and a default device name by trying sources in turn, the
 * environment first. env keeps an unset variable apart from an empty one, and its callers decide
 * what counts as absent. The configuration directory is QUORVI_CONFIG_DIR exactly as given, or
 * else "quorvi" under the XDG directory, under ".config" in home_dir or, failing both, under the
 * working directory.
 */
#include "core/identity/ConfigDir.hpp"

#include "core/identity/DeviceIdentity.hpp"

#include "core/identity/Text.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quorvi::identity {
namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto h = env("HOME"); h && !h->empty()) return std::filesystem::path(*h);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    // A user without an entry gives return value 0 and a null result, so both are checked. pw_dir
    // points into buf, which is why the path is built before buf goes away.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
        return std::filesystem::path(result->pw_dir);
    }
    return std::nullopt;
}

namespace {

std::optional<std::filesystem::path> user_config_dir() {
    if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty()) {
        std::filesystem::path p(*x);
        if (p.is_absolute()) return p;  // relative values are ignored, as the XDG rules say
    }
    if (auto h = home_dir()) return *h / ".config";
    return std::nullopt;
}

}  // namespace

std::filesystem::path DeviceIdentity::default_config_dir() {
    if (auto v = env("QUORVI_CONFIG_DIR"); v && !is_blank(*v)) return std::filesystem::path(*v);
    return user_config_dir().value_or(std::filesystem::path(".")) / "quorvi";
}

std::filesystem::path default_cache_dir() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    if (ec) return std::filesystem::path("/tmp");
    return p;
}

std::string default_device_name() {
    std::optional<std::string> name = env("HOSTNAME");
    if (!name || !is_valid_utf8(*name)) {
        name = env("COMPUTERNAME");
        if (name && !is_valid_utf8(*name)) name.reset();
    }
    if (name && !is_blank(*name)) return *name;
    // A truncated host name may come without a terminator; the zeroed array and the size less one
    // keep the last byte zero.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
        std::string h(host);
        if (is_valid_utf8(h) && !is_blank(h)) return h;
    }
    return std::string(kFallbackDeviceName);
}

}  // namespace quorvi::identity
