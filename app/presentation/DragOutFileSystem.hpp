// The file work of dragging files out of a remote window: safe names for what the host sent,
// free names in a folder, placing a finished inbox file (a move that never replaces, else a copy
// into a file of our own made), placeholders followed by an O_PATH descriptor, and removing only
// what the proxy made or the inbox holds for a blob. Nothing here follows a link at a
// destination. Callable from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvi::app::dragout_files {

inline constexpr std::string_view kFallbackName = "file.bin";
inline constexpr std::string_view kPlaceholderSuffix = ".downloading";
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr int kMaxNumberedCandidate = 999;

// A name the host sent as a plain local file name: its last '/'-separated component with NUL and
// other control characters left out; "file.bin" when that is empty, "." or "..", or longer than
// 255 bytes.
std::string safeFileName(std::string_view name);

// The folder name the inbox gives a blob: the id's ASCII letters and digits, at most 64, "blob"
// when none.
std::string inboxFolderName(std::string_view blobID);

// The name for `preferred` in `folder` nothing stands at yet: the name itself, else "base (n).ext"
// (or "base (n)" without an extension) for n from 2 to 999, else "<UUID>-name".
std::filesystem::path uniqueDestination(const std::filesystem::path& folder, std::string_view preferred);

// The user's Downloads folder (the XDG one, else ~/Downloads), made when missing; none when it
// cannot be made.
std::optional<std::filesystem::path> downloadsFolder();

// A placeholder as created: its path then, and an O_PATH descriptor that follows the file when
// it is moved within its file system.
class PlaceholderBookmark {
public:
    // Opens the bookmark of the file at `path` without following a link; none when it cannot.
    static std::shared_ptr<PlaceholderBookmark> open(const std::filesystem::path& path);
    ~PlaceholderBookmark();
    PlaceholderBookmark(const PlaceholderBookmark&) = delete;
    PlaceholderBookmark& operator=(const PlaceholderBookmark&) = delete;

    // Where the file is now (through /proc/self/fd); none once it was deleted.
    std::optional<std::filesystem::path> resolve() const;
    // The file at `path` (not followed) is the bookmarked one.
    bool isSameFile(const std::filesystem::path& path) const;

private:
    PlaceholderBookmark(int fd, dev_t device, ino_t inode) : fd_(fd), device_(device), inode_(inode) {}
    int fd_;
    dev_t device_;
    ino_t inode_;
};

// Creates an empty placeholder for `name` in `folder` under a free name (`O_CREAT|O_EXCL`, no
// link followed); its path, or the error.
std::optional<std::filesystem::path> createPlaceholder(const std::filesystem::path& folder, std::string_view name,
                                                       std::error_code& error);

// Deletes the placeholder: the file at the bookmark's place, else at `recorded`, only when it is
// the bookmarked file (an empty regular file when there is no bookmark).
void deletePlaceholder(const std::optional<std::filesystem::path>& recorded,
                       const std::shared_ptr<PlaceholderBookmark>& bookmark);

// Places the finished `inboxFile` in `folder` under a free name for `preferred`: renamed when
// on the same file system (never replacing a file), else copied into a new file (`O_EXCL`,
// synced) and checked for its size, the inbox file then left in place. Only a regular inbox file
// is placed. The path placed, or the error (nothing of ours is left at the destination).
std::optional<std::filesystem::path> placeFile(const std::filesystem::path& inboxFile, const std::filesystem::path& folder,
                                               std::string_view preferred, std::error_code& error);

// Removes a blob's inbox folder: the direct parent of `inboxFile`, only when `inboxFile` is
// absolute, is a regular file or gone, and the folder is a real directory (no link) named as the
// blob's inbox folder. Only its non-directory entries go, then the folder.
void deleteInboxFolder(const std::filesystem::path& inboxFile, std::string_view blobID);

// The size of a regular file (not followed); 0 when it cannot be read.
std::uint64_t fileSize(const std::filesystem::path& path);

}  // namespace quorvi::app::dragout_files
