/*
 * Tests a folder by using it: creates it if needed, checks that it is a directory, then probes it
 * with a real write. The first step to fail yields an error code, which becomes a short phrase.
 */
#include "app/support/FolderCheck.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvi::app {
namespace {

// Enough to need a block of its own on the folder's file system.
constexpr std::size_t kProbeBytes = 4096;

std::string reasonOf(int error) {
    switch (error) {
    case ENOTDIR:
    case EEXIST:
        return "not a folder";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENOSPC:
    case EDQUOT:
        return "no space left on the device";
    case EROFS:
        return "read-only file system";
    default:
        return std::strerror(error);
    }
}

// Writes a file of kProbeBytes into `folder` through to the device and removes it; 0 or errno.
int writeProbe(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / (".quorvi-write-check-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const std::array<char, kProbeBytes> block{};
    int error = 0;
    // A short write sets no errno, so fewer than 4096 bytes written is taken as a full device.
    const ssize_t written = ::write(fd, block.data(), block.size());
    if (written < 0)
        error = errno;
    else if (static_cast<std::size_t>(written) < block.size())
        error = ENOSPC;
    // Some file systems allocate space only when data is flushed, so a lack of room may first show
    // here.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    return error;
}

}  // namespace

std::optional<std::string> whyFolderUnusable(const std::filesystem::path& folder) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return reasonOf(made.value());
    std::error_code status;
    // When the check itself reports no error, ENOTDIR gives reasonOf() a code to put into words.
    if (!std::filesystem::is_directory(folder, status)) return reasonOf(status ? status.value() : ENOTDIR);
    if (const int error = writeProbe(folder)) return reasonOf(error);
    return std::nullopt;
}

}  // namespace quorvi::app
