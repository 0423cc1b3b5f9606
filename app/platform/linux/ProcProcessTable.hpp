// The process table from /proc/<pid>: stat, status (the user) and exe.
//
// Parents and start times are kept between calls: procfs gives every process's directory an inode
// number of its own, so a directory listed again under the same number is the same process, whose
// start time cannot change. Its parent can (when the parent ends the child goes to init or a
// subreaper), so a process whose remembered parent is gone or new is read again.
#pragma once

#include "app/platform/ProcessTable.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvi::app::platform {

class ProcProcessTable final : public ProcessTable {
public:
    // `procRoot`: where procfs is mounted.
    explicit ProcProcessTable(std::string procRoot = "/proc");

    std::map<std::int32_t, std::int32_t> parentMap() override;
    std::optional<ProcessEntry> process(std::int32_t pid) override;
    // From the stat file, read only when the process is not the one last read under that pid.
    std::optional<std::uint64_t> startTicks(std::int32_t pid) override;
    // The exe link alone.
    std::optional<std::string> executablePath(std::int32_t pid) override;

private:
    struct Known {
        std::uint64_t inode = 0;  // of the process's directory
        std::int32_t parent = 0;
        std::uint64_t startTicks = 0;
    };

    // The stat file alone: parent, name and start time.
    std::optional<ProcessEntry> stat(std::int32_t pid);
    // The inode number of the process's directory; absent when there is no such process.
    std::optional<std::uint64_t> directoryInode(std::int32_t pid) const;

    std::string root_;
    std::mutex mutex_;
    std::unordered_map<std::int32_t, Known> known_;  // by pid, as last read
};

// One /proc/<pid>/stat line: the name is what stands between the first '(' and the last ')' (it
// may hold either); the fields after the last ')' give the parent and the start time.
std::optional<ProcessEntry> parseProcStat(const std::string& line);

}  // namespace quorvi::app::platform
