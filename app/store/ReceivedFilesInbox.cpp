/*
 * Accepts a path only after checking its own type, resolving it and the inbox, and comparing the
 * two.
 */
#include "app/store/ReceivedFilesInbox.hpp"

#include <sys/stat.h>

#include <system_error>

namespace quorvi::app {

std::optional<std::filesystem::path> resolveInboxFile(const std::filesystem::path& path,
                                                      const std::filesystem::path& inbox) {
    if (!path.is_absolute()) return std::nullopt;
    struct stat own {};
    // lstat does not follow a final link, so a link is rejected here, before canonical() would
    // resolve it.
    if (::lstat(path.c_str(), &own) != 0 || !S_ISREG(own.st_mode)) return std::nullopt;
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    const std::filesystem::path realInbox = std::filesystem::canonical(inbox, error);
    if (error) return std::nullopt;
    // Below the inbox: every part of the inbox's path comes first.
    auto part = real.begin();
    // Comparing whole components keeps "/data/inbox2/a" from matching "/data/inbox", as a string
    // prefix would.
    for (const auto& inboxPart : realInbox) {
        if (part == real.end() || *part != inboxPart) return std::nullopt;
        ++part;
    }
    struct stat resolved {};
    if (::stat(real.c_str(), &resolved) != 0 || !S_ISREG(resolved.st_mode)) return std::nullopt;
    return real;
}

}  // namespace quorvi::app
