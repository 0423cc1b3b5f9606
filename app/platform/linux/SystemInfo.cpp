/*
 * Builds a one-line system description from os-release text and uname. systemVersionText tries the
 * given file, then the fallback path, then a fixed word, moving on whenever osReleaseName returns
 * an empty string. An unreadable file and one that names nothing are therefore treated alike.
 */
#include "app/platform/linux/SystemInfo.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <sstream>

namespace quorvi::app::platform {
namespace {

// Single-quoted text is taken literally. Text without a matching pair of quotes comes back
// unchanged, and the size test keeps a lone quote from counting as both ends.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    std::string out;
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        // Skips the backslash and keeps the character after it, so a\"b becomes a"b; a backslash
        // at the very end is kept.
        if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
        out += inner[i];
    }
    return out;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string osReleaseName(std::string_view text) {
    // std::less<> lets find() take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> values;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; emptying the text then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
        // A repeated key overwrites the earlier value.
        values[std::string(line.substr(0, equals))] = unquote(line.substr(equals + 1));
    }
    const auto value = [&](std::string_view key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    // An empty PRETTY_NAME counts as missing.
    if (!value("PRETTY_NAME").empty()) return value("PRETTY_NAME");
    std::string name = value("NAME");
    const std::string version = value("VERSION");
    // NAME=Debian with VERSION="12 (bookworm)" gives "Debian 12 (bookworm)"; a version without a
    // name gives an empty result.
    if (!name.empty() && !version.empty()) name += " " + version;
    return name;
}

std::string systemVersionText(const std::filesystem::path& osRelease) {
    std::string distribution = osReleaseName(readFile(osRelease));
    if (distribution.empty()) distribution = osReleaseName(readFile("/usr/lib/os-release"));
    if (distribution.empty()) distribution = "Linux";
    utsname kernel{};
    // Without kernel details the distribution alone is still returned.
    if (uname(&kernel) != 0) return distribution;
    return distribution + "; " + kernel.sysname + " " + kernel.release + " " + kernel.machine;
}

}  // namespace quorvi::app::platform
