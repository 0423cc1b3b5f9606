/*
 * Keeps notification icons as PNG files in one private folder. Writing and removing both go
 * through the same folder check, so neither touches a file unless the folder exists and is private
 * at that moment.
 */
#include "app/sidechannels/notifications/NotificationIconFolder.hpp"

#include "app/support/Uuid.hpp"
#include "app/support/XdgPaths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace quorvi::app::notifications {

NotificationIconFolder::NotificationIconFolder() : parent_(xdg::privateTempDir()) {}

NotificationIconFolder::NotificationIconFolder(std::filesystem::path parent) : parent_(std::move(parent)) {}

// Run for each operation rather than once, so a folder deleted meanwhile is made again and one
// that is no longer private is refused.
std::optional<std::filesystem::path> NotificationIconFolder::folder() const {
    if (!parent_) return std::nullopt;
    std::filesystem::path dir = *parent_ / "notif-icons";
    ::mkdir(dir.c_str(), 0700);  // an existing one is checked below
    if (!xdg::isPrivateDir(dir)) return std::nullopt;
    return dir;
}

std::optional<std::filesystem::path> NotificationIconFolder::write(std::string_view key, std::string_view png) const {
    const auto dir = folder();
    if (!dir || png.empty()) return std::nullopt;
    std::string name(key);
    // A slash would otherwise lead into another folder: "s1::a/b" becomes "s1::a_b-<uuid>.png". An
    // empty key, or one starting with a dot, gets a leading "_" so the file is not hidden.
    std::ranges::replace(name, '/', '_');
    if (name.empty() || name.front() == '.') name.insert(0, "_");
    const std::filesystem::path file = *dir / (name + "-" + makeUuidV4() + ".png");
    // O_EXCL makes an existing name an error instead of overwriting it, and O_NOFOLLOW refuses a
    // symbolic link.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    std::size_t written = 0;
    // One write may take only part of the data, so it goes on from where the last one ended.
    while (written < png.size()) {
        const ssize_t n = ::write(fd, png.data() + written, png.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = written == png.size() && ::close(fd) == 0;
    if (!ok) {
        ::unlink(file.c_str());
        return std::nullopt;
    }
    return file;
}

void NotificationIconFolder::remove(const std::filesystem::path& icon) const {
    const auto dir = folder();
    // The parent must equal the folder exactly, so a path into a subfolder is ignored as well.
    if (!dir || icon.parent_path() != *dir || icon.extension() != ".png") return;
    ::unlink(icon.c_str());
}

}  // namespace quorvi::app::notifications
