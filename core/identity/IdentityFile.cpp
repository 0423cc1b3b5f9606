/*
 * Reads, writes and locks the identity file, keeping what it creates owner-only. New content goes
 * to a temporary sibling that is renamed over the target, so a reader finds either the old or the
 * new file; the target is written in place only when that rename fails. Reading and writing do not
 * take the lock themselves, so a caller that merges must hold an IdentityFileLock from before its
 * read until after its write.
 */
#include "core/identity/IdentityFile.hpp"

#include "core/identity/IdentityLog.hpp"
#include "core/identity/Text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <fmt/std.h>

namespace quorvi::identity {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

QuorviError io_error(std::string_view context, const std::filesystem::path& p) {
    return QuorviError::io(last_error(), fmt::format("{} {}", context, p.string()));
}

// Opens for writing with owner-only permissions, also when the file existed with others.
int open_private_for_write(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode given to open counts only when the call creates the file. An existing file is
    // narrowed here, before write_private puts any bytes in it.
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        // close may change errno, and the caller builds its error from it.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked. If it takes 4096 of 5000, the next round starts
        // at offset 4096 with 904 left.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates or truncates the file owner-only and writes all bytes. Returns the still open
// descriptor, or the error of the step that failed (the descriptor then closed).
Result<int> write_private(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = open_private_for_write(path);
    if (fd < 0) return fail(io_error("open", path));
    if (!write_all(fd, bytes)) {
        auto e = io_error("write", path);
        ::close(fd);
        return fail(std::move(e));
    }
    return fd;
}

Result<void> write_direct(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const auto fd = write_private(path, bytes);
    if (!fd) return fail(fd.error());
    // Some file systems report a failed write only at close, so its result counts here.
    if (::close(*fd) != 0) return fail(io_error("close", path));
    return ok();
}

}  // namespace

Result<void> create_private_directories(const std::filesystem::path& dir) {
    if (dir.empty()) return ok();
    std::filesystem::path current;
    for (const auto& part : dir) {
        current /= part;
        // Each prefix is tried in turn: "/a/b" gives "/", "/a" and "/a/b". Calling mkdir first,
        // without a prior check, also copes with another process creating the directory at the
        // same moment. The mode applies only to directories made here; existing ones keep theirs.
        if (::mkdir(current.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return fail(io_error("create directory", current));
        struct stat st {};
        if (::stat(current.c_str(), &st) != 0) return fail(io_error("stat", current));
        // EEXIST is also what mkdir reports for a plain file of that name. stat follows links, so
        // a link to a directory is accepted.
        if (!S_ISDIR(st.st_mode)) {
            return fail(QuorviError::io(std::make_error_code(std::errc::not_a_directory),
                                        fmt::format("create directory {}", current.string())));
        }
    }
    return ok();
}

Result<bool> narrow_to_owner(const std::filesystem::path& path, unsigned mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(io_error("stat", path));
    // Only group and other bits lead to a change: 0400 is left as it is and gives false, while
    // 0644 is replaced by `mode` and gives true.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return false;
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return fail(io_error("chmod", path));
    return true;
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is a success without a value, distinct from an empty file, which gives an
        // empty string. Any other failure to open, such as denied permission, is an error, so it
        // cannot be mistaken for a missing identity.
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(io_error("open", path));
    }
    std::string content;
    char buf[16384];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            auto e = io_error("read", path);
            ::close(fd);
            return fail(std::move(e));
        }
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(content));
}

namespace detail {

Result<void> write_identity_atomic(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes, RenameFn rename_fn) {
    // 1. The parent directory.
    if (path.has_parent_path()) {
        if (auto r = create_private_directories(path.parent_path()); !r) return r;
    }
    // 2. The temporary sibling, named after the file and this process.
    std::string file_name = path.filename().string();
    if (file_name.empty() || !is_valid_utf8(file_name)) file_name = "identity.json";
    // The sibling lies in the target's directory because rename cannot cross file systems. For
    // process 4242 it is "identity.json.tmp.4242". Threads of one process would share that name,
    // so their writes of one file must not overlap.
    const std::filesystem::path tmp =
        path.parent_path() / fmt::format("{}.tmp.{}", file_name, ::getpid());
    // 3.-5. Write and flush it; a failed flush is not an error.
    const auto fd = write_private(tmp, bytes);
    if (!fd) return fail(fd.error());
    (void)::fsync(*fd);
    ::close(*fd);
    // 6. Move it into place.
    if (rename_fn(tmp.c_str(), path.c_str()) == 0) return ok();
    // 7. Fall back to writing the target itself.
    log_warn("identity file rename failed ({}); writing it directly", last_error().message());
    // This truncates the target first, so a reader without the lock can see a partial file. The
    // result returned is that of this write; a failure to remove the temporary file is ignored.
    auto direct = write_direct(path, bytes);
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return direct;
}

}  // namespace detail

Result<void> write_identity_atomic(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes) {
    return detail::write_identity_atomic(path, bytes, &std::rename);
}

std::filesystem::path lock_path_for(const std::filesystem::path& identity_file) {
    std::filesystem::path p = identity_file;
    // += extends the file name, where /= would add a path component. The lock needs a file of its
    // own because each rename puts a new file under the identity's name, and a lock on the old one
    // would not keep out a process that opens the new one.
    p += ".lock";
    return p;
}

IdentityFileLock IdentityFileLock::acquire(const std::filesystem::path& identity_file) {
    const auto path = lock_path_for(identity_file);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_warn("identity lock file unavailable ({}); continuing without it",
                 last_error().message());
        return IdentityFileLock(-1);
    }
    // Waits without a time limit. The lock belongs to this open descriptor, so a second acquire
    // for the same file blocks even within one process, and a thread that already holds the lock
    // would wait for itself forever.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        log_warn("identity lock failed ({}); continuing without it", last_error().message());
        ::close(fd);
        return IdentityFileLock(-1);
    }
    return IdentityFileLock(fd);
}

IdentityFileLock::~IdentityFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace quorvi::identity
