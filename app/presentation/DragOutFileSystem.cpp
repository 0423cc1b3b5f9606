/*
 * Picks names, places files and cleans up after drags, working mostly through raw Linux calls on
 * an open folder descriptor. Creating a placeholder and placing a file both go through one search
 * for a free name, which hands each candidate to a callback that must claim it atomically. Placing
 * tries a rename first and falls back to a copy that goes from in-kernel copying to a plain read
 * and write loop. Deletion first checks identity, type or folder name, and leaves things alone
 * when the check fails.
 */
#include "app/presentation/DragOutFileSystem.hpp"

#include "app/support/Uuid.hpp"

#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <vector>

namespace quorvi::app::dragout_files {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kCopyChunk = 1u << 20;
constexpr std::uint64_t kSendChunk = 1ull << 30;

// Owns one descriptor and closes it at the end of the scope. A failed open is held as -1, so
// callers test `fd` before use.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Has to run before any other call that may overwrite errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

// Only ENOENT counts as free. A dangling link, or a name that can't be examined, is treated as
// occupied.
bool standsAt(int dirfd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// The candidates for `preferred` in order; `attempt` returns true when it took the name, false
// to go on with the next (the name was taken meanwhile), and sets `stop` on an error.
std::optional<std::string> firstFreeName(int dirfd, std::string_view preferred,
                                         const std::function<bool(const std::string&, bool& stop)>& attempt) {
    // Splitting at the last point turns a taken "a.tar.gz" into "a.tar (2).gz", while ".bashrc"
    // becomes ".bashrc (2)".
    const std::string name(preferred);
    const std::size_t dot = name.rfind('.');
    // "a.txt" splits at its last point; a name that is only an extension (".bashrc") has none.
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string base = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    bool stop = false;
    // The lookup only saves pointless attempts. Another process can take the name right after it,
    // so `attempt` itself must refuse an existing file. Candidates over the byte limit are
    // skipped, which can rule out the numbered forms of a long name.
    const auto tryName = [&](const std::string& candidate) -> bool {
        if (candidate.size() > kMaxNameBytes || standsAt(dirfd, candidate)) return false;
        return attempt(candidate, stop);
    };
    if (tryName(name)) return name;
    // A false result means either "taken, go on" or "failed", and only `stop` tells the two apart.
    if (stop) return std::nullopt;
    for (int n = 2; n <= kMaxNumberedCandidate; ++n) {
        const std::string candidate = base + " (" + std::to_string(n) + ")" + extension;
        if (tryName(candidate)) return candidate;
        if (stop) return std::nullopt;
    }
    for (int again = 0; again < 4; ++again) {
        const std::string candidate = makeUuidV4() + "-" + name;
        if (tryName(candidate)) return candidate;
        if (stop) return std::nullopt;
    }
    return std::nullopt;
}

Fd openFolder(const fs::path& folder) { return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// Copies `src` into the new file `name` of `dirfd`; on failure removes what it made.
bool copyInto(int src, std::uint64_t size, int dirfd, const std::string& name, bool& taken, std::error_code& error) {
    // O_EXCL guarantees that the file is newly made here, which is what entitles `fail` to unlink
    // it later. When the name exists, `taken` is set and nothing has been read from `src`, so the
    // caller can retry with another name.
    Fd dst(::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (dst.fd < 0) {
        taken = errno == EEXIST;
        error = lastError();
        return false;
    }
    // The error code is passed in already captured, because unlinkat may change errno.
    const auto fail = [&](std::error_code code) {
        error = code;
        ::unlinkat(dirfd, name.c_str(), 0);
        return false;
    };
    std::uint64_t copied = 0;
    bool kernelCopy = true;
    bool sendfileFailed = false;
    std::vector<char> buffer;
    // Each pass moves some bytes by the best method still working. A method found unsupported is
    // switched off for the rest of the copy, and the next one carries on from `copied`.
    while (copied < size) {
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(src, nullptr, dst.fd, nullptr, size - copied, 0);
            if (n > 0) {
                copied += static_cast<std::uint64_t>(n);
                continue;
            }
            // The source ended before `size` bytes; the size check after the loop turns this into
            // an error.
            if (n == 0) break;
            if (errno == EINTR) continue;
            // These codes mean that this kernel or pair of file systems can't do the call, so
            // sendfile gets its turn. Others, such as a full disk, end the copy.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(lastError());
            kernelCopy = false;
        }
        if (!sendfileFailed) {
            // Across file systems: still in the kernel, from the source's page cache.
            const ssize_t n = ::sendfile(dst.fd, src, nullptr, std::min<std::uint64_t>(size - copied, kSendChunk));
            if (n > 0) {
                copied += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (errno != EINVAL && errno != ENOSYS) return fail(lastError());
            sendfileFailed = true;
            buffer.resize(kCopyChunk);
        }
        // Reads at an explicit offset, which equals the bytes written so far because `copied`
        // grows only once a whole chunk is out.
        const ssize_t got = ::pread(src, buffer.data(), buffer.size(), static_cast<off_t>(copied));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(lastError());
        if (got == 0) break;
        ssize_t written = 0;
        // A write may accept only part of the chunk, so the remainder is sent again from where it
        // stopped.
        while (written < got) {
            const ssize_t w = ::write(dst.fd, buffer.data() + written, static_cast<std::size_t>(got - written));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail(lastError());
            written += w;
        }
        copied += static_cast<std::uint64_t>(got);
    }
    struct stat st {};
    // Forces the data out before success is reported, so that delayed write errors surface while
    // the file can still be removed.
    if (::fsync(dst.fd) != 0) return fail(lastError());
    if (::fstat(dst.fd, &st) != 0) return fail(lastError());
    if (copied != size || static_cast<std::uint64_t>(st.st_size) != size) return fail(std::make_error_code(std::errc::io_error));
    // Ownership is taken from `dst` before closing, since its destructor would otherwise close the
    // same number twice. Closing by hand also lets a late error fail the copy.
    const int fd = dst.fd;
    dst.fd = -1;
    if (::close(fd) != 0) return fail(lastError());
    return true;
}

}  // namespace

// "../../etc/passwd" gives "passwd", and "dir/" gives the fallback name because nothing follows
// the slash.
std::string safeFileName(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) continue;
        // U+0080 to U+009F in UTF-8.
        if (c == 0xc2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    // Tested after the control characters are gone, since dropping one from between two points
    // would leave "..".
    if (out.empty() || out == "." || out == ".." || out.size() > kMaxNameBytes) return std::string(kFallbackName);
    return out;
}

// "AB-12/x" gives "AB12x". No slash or point can come through, so the result is always a single
// path component.
std::string inboxFolderName(std::string_view blobID) {
    std::string out;
    for (const char c : blobID) {
        if (out.size() == 64) break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
    }
    return out.empty() ? std::string("blob") : out;
}

// Reserves nothing: the name can be taken before the caller uses it. If the folder can't be opened
// or no candidate is free, the plain joined path comes back.
fs::path uniqueDestination(const fs::path& folder, std::string_view preferred) {
    Fd dir = openFolder(folder);
    if (dir.fd < 0) return folder / std::string(preferred);
    const auto name = firstFreeName(dir.fd, preferred, [](const std::string&, bool&) { return true; });
    return folder / name.value_or(std::string(preferred));
}

std::optional<fs::path> downloadsFolder() {
    QString location = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    fs::path folder;
    if (!location.isEmpty()) folder = fs::path(location.toStdString());
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') folder = fs::path(home) / "Downloads";
    else return std::nullopt;
    // Errors from creation are ignored because the directory test that follows decides the
    // outcome.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    if (!fs::is_directory(folder, ignored)) return std::nullopt;
    return folder;
}

std::shared_ptr<PlaceholderBookmark> PlaceholderBookmark::open(const fs::path& path) {
    // With O_PATH and O_NOFOLLOW a link is opened as itself rather than refused, so the regular
    // file test below is what rejects it.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<PlaceholderBookmark>(new PlaceholderBookmark(fd, st.st_dev, st.st_ino));
}

PlaceholderBookmark::~PlaceholderBookmark() { ::close(fd_); }

std::optional<fs::path> PlaceholderBookmark::resolve() const {
    struct stat st {};
    // A link count of zero means the file was deleted, although the descriptor is still valid.
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) return std::nullopt;
    std::array<char, 4096> target{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd_);
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return std::nullopt;
    fs::path resolved(std::string(target.data(), static_cast<std::size_t>(n)));
    // The kernel's text can be stale, cut short or end in " (deleted)", so the path counts only if
    // the same device and inode stand there.
    if (!resolved.is_absolute() || !isSameFile(resolved)) return std::nullopt;
    return resolved;
}

bool PlaceholderBookmark::isSameFile(const fs::path& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

std::optional<fs::path> createPlaceholder(const fs::path& folder, std::string_view name, std::error_code& error) {
    Fd dir = openFolder(folder);
    if (dir.fd < 0) {
        error = lastError();
        return std::nullopt;
    }
    error.clear();
    // For "report.pdf" the candidates are "report.pdf.downloading", then "report.pdf
    // (2).downloading", as the suffix is the part after the last point.
    const auto made = firstFreeName(dir.fd, std::string(name) + std::string(kPlaceholderSuffix),
                                    [&](const std::string& candidate, bool& stop) {
                                        const int fd = ::openat(dir.fd, candidate.c_str(),
                                                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                                        if (fd >= 0) {
                                            ::close(fd);
                                            return true;
                                        }
                                        if (errno != EEXIST) {
                                            error = lastError();
                                            stop = true;
                                        }
                                        return false;
                                    });
    if (!made) {
        // No error recorded means that the candidates ran out.
        if (!error) error = std::make_error_code(std::errc::file_exists);
        return std::nullopt;
    }
    return folder / *made;
}

void deletePlaceholder(const std::optional<fs::path>& recorded, const std::shared_ptr<PlaceholderBookmark>& bookmark) {
    // A bookmark decides alone: if neither path leads to its file, nothing is deleted and the
    // weaker empty-file test isn't tried.
    if (bookmark) {
        if (const auto now = bookmark->resolve()) {
            ::unlink(now->c_str());
            return;
        }
        if (recorded && bookmark->isSameFile(*recorded)) ::unlink(recorded->c_str());
        return;
    }
    if (!recorded) return;
    struct stat st {};
    if (::lstat(recorded->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(recorded->c_str());
}

std::optional<fs::path> placeFile(const fs::path& inboxFile, const fs::path& folder, std::string_view preferred,
                                  std::error_code& error) {
    error.clear();
    Fd src(::open(inboxFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (src.fd < 0 || ::fstat(src.fd, &st) != 0) {
        error = lastError();
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    Fd dir = openFolder(folder);
    if (dir.fd < 0) {
        error = lastError();
        return std::nullopt;
    }
    // Once a rename proves impossible, this stays true and the same candidate and later ones are
    // copied.
    bool copying = false;
    const auto placed = firstFreeName(dir.fd, preferred, [&](const std::string& candidate, bool& stop) {
        if (!copying) {
            if (::renameat2(AT_FDCWD, inboxFile.c_str(), dir.fd, candidate.c_str(), RENAME_NOREPLACE) == 0) return true;
            if (errno == EEXIST) return false;
            // EXDEV means another file system; EINVAL and ENOSYS cover systems that can't rename
            // without replacing.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) {
                error = lastError();
                stop = true;
                return false;
            }
            copying = true;
        }
        bool taken = false;
        if (copyInto(src.fd, static_cast<std::uint64_t>(st.st_size), dir.fd, candidate, taken, error)) return true;
        if (!taken) stop = true;
        return false;
    });
    if (!placed) {
        if (!error) error = std::make_error_code(std::errc::file_exists);
        return std::nullopt;
    }
    // A copy attempt that lost its name to another file leaves EEXIST here even though a later one
    // succeeded.
    error.clear();
    return folder / *placed;
}

void deleteInboxFolder(const fs::path& inboxFile, std::string_view blobID) {
    if (!inboxFile.is_absolute() || !inboxFile.has_filename()) return;
    struct stat st {};
    // A missing file is accepted because a successful rename has already moved it away.
    if (::lstat(inboxFile.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return;
    } else if (errno != ENOENT) {
        return;
    }
    const fs::path folder = inboxFile.parent_path();
    // For blob "AB-12" the parent folder must be called "AB12", which keeps a wrong path from
    // emptying some other folder.
    if (folder.filename() != inboxFolderName(blobID)) return;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) return;
    // closedir closes the descriptor it was given, so it gets a duplicate and `dir` stays open for
    // the removals.
    DIR* listing = ::fdopendir(::dup(dir.fd));
    if (listing == nullptr) return;
    // Names are gathered first so that entries aren't removed while the directory is being read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    // Subdirectories are skipped, and one left behind makes the final rmdir fail, so the folder
    // then stays.
    for (const std::string& name : names) {
        struct stat entry {};
        if (::fstatat(dir.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(entry.st_mode))
            ::unlinkat(dir.fd, name.c_str(), 0);
    }
    ::rmdir(folder.c_str());
}

// An empty file also gives 0, so the result can't tell it from a missing file, a link or a
// directory.
std::uint64_t fileSize(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace quorvi::app::dragout_files
