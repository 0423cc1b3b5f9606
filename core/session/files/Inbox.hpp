#pragma once

// The private inbox that received files land in, one folder per file. It is a directory of this
// user's own, never the shared temporary directory: "$XDG_RUNTIME_DIR/quorvi-inbox" when that
// variable holds an absolute path, else "~/.cache/quorvi/quorvi-inbox"; created 0700, and refused
// when another user owns it. Everything inside is reached relative to the directory's descriptor
// and without following symbolic links.

#include "core/error/QuorviError.hpp"
#include "core/session/files/UniqueFd.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quorvi::session::files {

inline constexpr std::string_view kInboxDirName = "quorvi-inbox";
// Free space a reception leaves on the disk beyond its file.
inline constexpr std::uint64_t kDiskReserveBytes = 64ull * 1024 * 1024;

class BlobFolder;

enum class ClaimFailure : std::uint8_t {
    InUse,  // another reception holds the folder
    Io,     // the folder could not be made or opened (a link planted at its name, for one)
};

class Inbox {
public:
    // Where this user's inbox is (see above). Error: Io when neither variable nor home is known.
    static Result<std::filesystem::path> default_location();
    // Opens the inbox at the default location, creating it (and its missing parents) first.
    static Result<Inbox> open_default();
    // Opens the directory `path` as an inbox, creating it 0700 when missing (its parents with
    // default permissions). Errors: Io when it cannot be created or opened, is not a directory,
    // is a symbolic link, or belongs to another user. Group and other rights are taken away.
    static Result<Inbox> open(const std::filesystem::path& path);

    const std::filesystem::path& path() const noexcept { return path_; }

    // The folder `name` (already reduced to letters and digits), created when missing, held for
    // one reception at a time across threads and processes. A symbolic link at that name is not
    // followed.
    std::expected<BlobFolder, ClaimFailure> claim_folder(const std::string& name) const;

private:
    Inbox(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::filesystem::path path_;
    UniqueFd fd_;
};

// One reception's folder, held (locked) until released.
class BlobFolder {
public:
    BlobFolder(BlobFolder&&) noexcept = default;
    BlobFolder& operator=(BlobFolder&&) noexcept = default;

    const std::filesystem::path& path() const noexcept { return path_; }

    // A new file `name` for writing (0600); a file or link of that name is removed first, never
    // followed.
    Result<UniqueFd> create_file(const std::string& name) const;
    // Renames `from` to `to` inside the folder, replacing an entry named `to`.
    Result<void> rename(const std::string& from, const std::string& to) const;
    // Bytes an unprivileged writer may still put on the folder's file system.
    Result<std::uint64_t> available_bytes() const;
    // Removes the folder and everything in it, following no link. Errors are ignored.
    void remove() const;

private:
    friend class Inbox;
    BlobFolder(std::filesystem::path path, UniqueFd inbox_fd, std::string name, UniqueFd fd)
        : path_(std::move(path)), inbox_fd_(std::move(inbox_fd)), name_(std::move(name)), fd_(std::move(fd)) {}
    std::filesystem::path path_;
    UniqueFd inbox_fd_;
    std::string name_;
    UniqueFd fd_;
};

// Writes all of `bytes` to `fd`. Error: Io.
Result<void> write_fully(const UniqueFd& fd, std::span<const std::uint8_t> bytes);

// Whether a file of `total_bytes` fits in `available` bytes, leaving the reserve free.
bool fits_on_disk(std::uint64_t total_bytes, std::uint64_t available);

}  // namespace quorvi::session::files
