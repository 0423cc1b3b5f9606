// The kernel's process table: each process's parent, name, start time, user and executable, and the
// descendants of a set of processes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace quorvi::app::platform {

// The file a process runs. Device and inode name it whatever path it was started by (a copy moved
// or linked elsewhere is still the same executable).
struct ExecutableFile {
    std::string path;  // as the kernel resolves it (" (deleted)" appended once the file is gone)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool sameFile(const ExecutableFile& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const ExecutableFile&) const = default;
};

struct ProcessEntry {
    std::int32_t pid = 0;
    std::int32_t parent = 0;
    std::string name;  // the command name as the kernel keeps it (at most 15 bytes)
    std::uint64_t startTicks = 0;  // start time in clock ticks after boot: with the pid, names one process
    std::optional<std::uint32_t> uid;  // the real user; absent when the table does not tell
    // Absent for a kernel thread, or where the kernel does not show it (another user's process).
    std::optional<ExecutableFile> executable;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every process above 0 → its parent; empty when the table cannot be read.
    virtual std::map<std::int32_t, std::int32_t> parentMap() = 0;
    // The process's entry, user and executable included; absent when there is no such process.
    virtual std::optional<ProcessEntry> process(std::int32_t pid) = 0;
    // The process's start time alone (with the pid it names one process): a cheaper way to tell
    // whether a process id still names the process an answer was given for.
    virtual std::optional<std::uint64_t> startTicks(std::int32_t pid) {
        const auto entry = process(pid);
        if (!entry) return std::nullopt;
        return entry->startTicks;
    }
    // The process's executable path alone (as in its entry); absent when unknown or no such process.
    virtual std::optional<std::string> executablePath(std::int32_t pid) {
        const auto entry = process(pid);
        if (!entry || !entry->executable) return std::nullopt;
        return entry->executable->path;
    }
};

// The starting processes and every process that has one of them as itself or among its up to 7
// nearest ancestors (the walk up stops at a missing entry, a parent below 2, or a process that is
// its own parent). Processes 0 and 1 and `self` are never part of the result.
std::set<std::int32_t> expandDescendantPIDs(const std::set<std::int32_t>& start,
                                            const std::map<std::int32_t, std::int32_t>& parents, std::int32_t self);

}  // namespace quorvi::app::platform
