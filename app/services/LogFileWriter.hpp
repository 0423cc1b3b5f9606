// The log file on disk, shared by the application and its proxy processes: each appends whole
// lines with O_APPEND (a line is never split across writes, so lines of different processes never
// tear), and the file moves to "quorvi.prev.log" once it holds at least the size limit. Rotation
// happens under an exclusive flock of "<log>.lock", re-checking the size there, so two processes
// crossing the limit together rotate once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvi::app {

class LogFileWriter {
public:
    LogFileWriter(std::filesystem::path logFile, std::uint64_t maxBytes);

    // Appends each line followed by a line feed. A line that cannot be written is lost; nothing
    // is reported.
    void append(const std::vector<std::string>& lines);
    // Replaces the log by an empty file (atomically); the previous generation stays.
    void truncate();

    const std::filesystem::path& logFile() const { return logFile_; }
    std::filesystem::path previousFile() const;

private:
    // Moves the log aside when it still holds at least maxBytes once the rotation lock is held.
    void rotateIfFull();
    void writeAll(int fd, const std::string& bytes);

    std::filesystem::path logFile_;
    std::filesystem::path lockFile_;
    std::uint64_t maxBytes_;
};

}  // namespace quorvi::app
