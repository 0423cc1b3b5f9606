/*
 * Turns what a drag carries into files that can be handed on. URIs are decoded to paths and
 * filtered with stat, while image bytes are written to a new file in a private folder. Neither
 * function keeps state between calls; a bad URI is left out of the result, and a failed write
 * returns nothing and removes its partial file.
 */
#include "app/sidechannels/input/DragOutFiles.hpp"

#include "app/support/XdgPaths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace quorvi::app::input {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a file URI of this host; absent for anything else.
std::optional<std::string> localPath(const std::string& uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.size() <= scheme.size() || uri.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    const std::size_t slash = uri.find('/', scheme.size());
    if (slash == std::string::npos) return std::nullopt;
    const std::string host = uri.substr(scheme.size(), slash - scheme.size());
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string path;
    for (std::size_t i = slash; i < uri.size(); ++i) {
        // Only a raw "?" or "#" ends the path; the encoded forms %3F and %23 are decoded below and
        // belong to the file name.
        if (uri[i] == '?' || uri[i] == '#') break;
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        if (i + 2 >= uri.size()) return std::nullopt;
        const int hi = hexValue(uri[i + 1]), lo = hexValue(uri[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // A decoded %00 would end the C string given to stat early, so the file checked would not be
    // the path returned.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

}  // namespace

std::vector<std::filesystem::path> regularFilesOf(const std::vector<std::string>& uris) {
    std::vector<std::filesystem::path> out;
    std::set<std::string> seen;
    for (const auto& uri : uris) {
        const auto path = localPath(uri);
        // The path is recorded before it is checked, so a repeat is skipped even when the first
        // one was refused. Paths are compared as text.
        if (!path || !seen.insert(*path).second) continue;
        struct stat st {};
        if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The test for less than 1 comes first, so the cast never sees a negative size.
        if (st.st_size < 1 || static_cast<std::uintmax_t>(st.st_size) > kMaxDraggedFileBytes) continue;
        out.emplace_back(*path);
    }
    return out;
}

std::optional<std::filesystem::path> writeDraggedImage(const std::vector<std::uint8_t>& png,
                                                       const std::filesystem::path& privateDir,
                                                       std::int64_t msSinceEpoch) {
    if (png.empty() || png.size() > kMaxDraggedImageBytes) return std::nullopt;
    const auto dir = privateDir / "dragout";
    ::mkdir(dir.c_str(), 0700);  // an existing folder is checked below
    if (!xdg::isPrivateDir(dir)) return std::nullopt;
    const auto file = dir / ("image-" + std::to_string(msSinceEpoch) + ".png");
    // With O_EXCL a second image in the same millisecond fails here and leaves the first
    // untouched.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    std::size_t done = 0;
    while (done < png.size()) {
        // One write may take only part of the data, so the loop goes on from the bytes already
        // done.
        const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The close stands first so that it runs after a short write too; its failure also counts as a
    // failed write.
    const bool ok = ::close(fd) == 0 && done == png.size();
    if (!ok) {
        ::unlink(file.c_str());
        return std::nullopt;
    }
    return file;
}

}  // namespace quorvi::app::input
