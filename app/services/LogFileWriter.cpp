#include "app/services/LogFileWriter.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace quorvi::app {
namespace {

// A file descriptor closed on scope exit.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Bytes batched into one write: whole lines only, at most this many unless one line is longer.
constexpr std::size_t kBatchBytes = 64 * 1024;

std::optional<std::uint64_t> sizeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

LogFileWriter::LogFileWriter(std::filesystem::path logFile, std::uint64_t maxBytes)
    : logFile_(std::move(logFile)), lockFile_(logFile_.string() + ".lock"), maxBytes_(maxBytes) {}

std::filesystem::path LogFileWriter::previousFile() const {
    return logFile_.parent_path() / (logFile_.stem().string() + ".prev" + logFile_.extension().string());
}

void LogFileWriter::rotateIfFull() {
    Fd lock(::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return;
    while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    // Another process may have rotated between our look at the size and the lock.
    if (auto size = sizeOf(logFile_); size && *size >= maxBytes_) {
        ::rename(logFile_.c_str(), previousFile().c_str());
    }
}

void LogFileWriter::writeAll(int fd, const std::string& bytes) {
    // O_APPEND: each write lands whole at the end; a short write (disk full) drops the rest.
    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
}

void LogFileWriter::append(const std::vector<std::string>& lines) {
    std::size_t next = 0;
    while (next < lines.size()) {
        if (auto size = sizeOf(logFile_); size && *size >= maxBytes_) rotateIfFull();
        Fd fd(::open(logFile_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (fd.get() < 0) return;
        struct stat st {};
        std::uint64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        // Lines go into this file until it reaches the limit; the line after that starts the
        // next round, which rotates first. A round writes at least one line, so a file that could
        // not be moved aside takes the line and the next round tries the rotation again.
        std::string batch;
        bool first = true;
        while (next < lines.size() && (first || size < maxBytes_)) {
            first = false;
            const std::string& line = lines[next++];
            if (!batch.empty() && batch.size() + line.size() + 1 > kBatchBytes) {
                writeAll(fd.get(), batch);
                batch.clear();
            }
            batch += line;
            batch += '\n';
            size += line.size() + 1;
        }
        writeAll(fd.get(), batch);
    }
}

void LogFileWriter::truncate() {
    std::string temp = logFile_.string() + ".XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (fd.get() < 0) return;
    ::fchmod(fd.get(), 0600);
    if (::rename(temp.c_str(), logFile_.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace quorvi::app
