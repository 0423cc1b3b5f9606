#pragma once

// File operations of the identity: crash-safe writes, reads that tell a missing file from a
// failing one, private directories and the advisory lock that serialises writers across
// processes.

#include "core/error/QuorviError.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace quorvi::identity {

// Writes the bytes to `path` through the sibling temporary file "{file name}.tmp.{pid}"
// (mode 0600), flushed and renamed over the target. If the rename fails, the bytes are written
// to the target directly (also left at mode 0600) and the temporary file is removed. A missing
// parent directory is created (mode 0700). Returns the I/O error of the step that failed.
Result<void> write_identity_atomic(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes);

// The whole content of a file; nothing when it does not exist (ENOENT). Any other failure
// (permission, I/O error, a directory in its place, too many open files) is QuorviError::Io.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Creates the directory and every missing parent with mode 0700; existing directories are
// left as they are.
Result<void> create_private_directories(const std::filesystem::path& dir);

// Sets an existing file or directory to `mode` when group or others have any permission on it;
// returns whether it did. Failing to read or change the mode is QuorviError::Io.
Result<bool> narrow_to_owner(const std::filesystem::path& path, unsigned mode);

// An exclusive advisory lock (flock) on the sibling file "{file name}.lock" of an identity
// file, held until destroyed. Every process that reads, merges and rewrites the identity file
// takes it first.
class IdentityFileLock {
public:
    // Blocks until the lock is held. When the lock file cannot be opened (for example in a
    // read-only directory) the result holds no lock; the caller proceeds, and its own writes
    // then fail on their own.
    static IdentityFileLock acquire(const std::filesystem::path& identity_file);

    IdentityFileLock(IdentityFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    IdentityFileLock& operator=(IdentityFileLock&&) = delete;
    IdentityFileLock(const IdentityFileLock&) = delete;
    IdentityFileLock& operator=(const IdentityFileLock&) = delete;
    ~IdentityFileLock();

    bool held() const noexcept { return fd_ >= 0; }

private:
    explicit IdentityFileLock(int fd) : fd_(fd) {}
    int fd_;
};

std::filesystem::path lock_path_for(const std::filesystem::path& identity_file);

namespace detail {
// write_identity_atomic with the rename step replaceable, so the fallback path can be tested.
using RenameFn = int (*)(const char* from, const char* to);
Result<void> write_identity_atomic(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes, RenameFn rename_fn);
}  // namespace detail

}  // namespace quorvi::identity
