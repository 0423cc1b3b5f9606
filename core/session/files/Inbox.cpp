/*
 * Keeps received files in a private directory, with one locked folder per reception. Inbox::open
 * makes and checks the directory, and claim_folder hands out a BlobFolder, whose methods create
 * and rename files in the folder or remove it whole. Once the inbox is open, work goes through
 * directory descriptors, not full paths, so a renamed parent does not redirect it. Device and
 * inode numbers tell whether a name still means the folder that was opened.
 */
#include "core/session/files/Inbox.hpp"

#include "core/identity/ConfigDir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace quorvi::session::files {

namespace fs = std::filesystem;

namespace {

constexpr int kClaimAttempts = 3;

// The default argument reads errno at the call, so call this before anything else can change
// errno.
QuorviError io_error(std::string_view context, int err = errno) {
    return QuorviError::io(std::error_code(err, std::generic_category()), context);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void remove_contents(int dir_fd);

// Removes the entry `name` of `dir_fd`: a file or link is unlinked, a directory emptied first.
void remove_entry(int dir_fd, const char* name) {
    // EISDIR or EPERM suggests a directory, which unlinkat removes only with AT_REMOVEDIR and only
    // when empty; other errors leave the entry in place.
    if (::unlinkat(dir_fd, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
    UniqueFd sub(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) return;
    remove_contents(sub.get());
    ::unlinkat(dir_fd, name, AT_REMOVEDIR);
}

void remove_contents(int dir_fd) {
    // closedir also closes the descriptor it was given, so the listing gets a duplicate and dir_fd
    // stays usable for the removals. The two share a read position, hence the rewind.
    const int listing = ::dup(dir_fd);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    ::rewinddir(dir);
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        remove_entry(dir_fd, entry->d_name);
    }
    ::closedir(dir);
}

}  // namespace

Result<fs::path> Inbox::default_location() {
    // An unset, empty or relative value is passed over in favour of the home directory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        return fs::path(runtime) / kInboxDirName;
    }
    if (auto home = identity::home_dir()) return *home / ".cache" / "quorvi" / kInboxDirName;
    return fail(io_error("no runtime or home directory for the inbox", ENOENT));
}

Result<Inbox> Inbox::open_default() {
    auto location = default_location();
    if (!location) return fail(location.error());
    return open(*location);
}

Result<Inbox> Inbox::open(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(QuorviError::io(ec, "create inbox parent"));
    // An existing entry is accepted here; the open below then fails unless it is a real directory,
    // not a link.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(io_error("create inbox"));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(io_error("open inbox"));
    struct stat st {};
    // Owner and mode are read from the descriptor, so they describe the directory that was opened,
    // whatever the path names by now.
    if (::fstat(fd.get(), &st) != 0) return fail(io_error("inspect inbox"));
    if (st.st_uid != ::geteuid()) return fail(io_error("inbox belongs to another user", EPERM));
    // Mode 0755 leaves 055 after the mask and is tightened to 0700; 0700 leaves 0 and is kept.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return fail(io_error("make inbox private"));
    return Inbox(path, std::move(fd));
}

std::expected<BlobFolder, ClaimFailure> Inbox::claim_folder(const std::string& name) const {
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (::mkdirat(fd_.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(ClaimFailure::Io);
        UniqueFd folder(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return std::unexpected(ClaimFailure::Io);
        // The lock lasts while this open folder does, so it moves into the BlobFolder below. A
        // second claim fails at once instead of waiting, even within the same process.
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
            return std::unexpected(errno == EWOULDBLOCK ? ClaimFailure::InUse : ClaimFailure::Io);
        }
        // The holder before us may have removed the folder between our open and our lock: only
        // the folder still under that name counts.
        struct stat held {}, named {};
        if (::fstat(folder.get(), &held) != 0) return std::unexpected(ClaimFailure::Io);
        if (::fstatat(fd_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named)) {
            // The folder gets its own descriptor of the inbox, which remove() needs to delete it
            // by name.
            UniqueFd inbox(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
            if (!inbox) return std::unexpected(ClaimFailure::Io);
            return BlobFolder(path_ / name, std::move(inbox), name, std::move(folder));
        }
    }
    // Each attempt locked a folder that was no longer the one under the name, so others are busy
    // with it.
    return std::unexpected(ClaimFailure::InUse);
}

Result<UniqueFd> BlobFolder::create_file(const std::string& name) const {
    // A leftover of the same name is removed first, because O_EXCL below refuses any existing
    // entry.
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(io_error("remove stale file"));
    UniqueFd file(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return fail(io_error("create file"));
    return file;
}

Result<void> BlobFolder::rename(const std::string& from, const std::string& to) const {
    // An existing file called `to` is replaced in one step.
    if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) return fail(io_error("rename file"));
    return ok();
}

Result<std::uint64_t> BlobFolder::available_bytes() const {
    struct statvfs st {};
    if (::fstatvfs(fd_.get(), &st) != 0) return fail(io_error("query free space"));
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1,000 blocks of
    // 4,096 bytes give 4,096,000. The cast makes the product 64 bits wide.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

void BlobFolder::remove() const {
    // Emptied first, since only an empty directory can be removed.
    remove_contents(fd_.get());
    struct stat held {}, named {};
    if (::fstat(fd_.get(), &held) != 0) return;
    // If the name now means another directory, that one is left alone.
    if (::fstatat(inbox_fd_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(held, named)) return;
    ::unlinkat(inbox_fd_.get(), name_.c_str(), AT_REMOVEDIR);
}

Result<void> write_fully(const UniqueFd& fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_error("write file"));
        }
        // A write may take only part: 60 of 100 bytes leaves 40 for the next round.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return ok();
}

bool fits_on_disk(std::uint64_t total_bytes, std::uint64_t available) {
    // The first test keeps the unsigned subtraction from wrapping to a huge number when less than
    // the reserve is free.
    return available >= kDiskReserveBytes && total_bytes <= available - kDiskReserveBytes;
}

}  // namespace quorvi::session::files
