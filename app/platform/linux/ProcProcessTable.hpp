// The process table from /proc/<pid>: stat, status (the user) and exe.
#pragma once

#include "app/platform/ProcessTable.hpp"

#include <string>

namespace quorvi::app::platform {

class ProcProcessTable final : public ProcessTable {
public:
    // `procRoot`: where procfs is mounted.
    explicit ProcProcessTable(std::string procRoot = "/proc");

    std::map<std::int32_t, std::int32_t> parentMap() override;
    std::optional<ProcessEntry> process(std::int32_t pid) override;
    // From the stat file alone.
    std::optional<std::uint64_t> startTicks(std::int32_t pid) override;

private:
    // The stat file alone: parent, name and start time.
    std::optional<ProcessEntry> stat(std::int32_t pid);

    std::string root_;
};

// One /proc/<pid>/stat line: the name is what stands between the first '(' and the last ')' (it
// may hold either); the fields after the last ')' give the parent and the start time.
std::optional<ProcessEntry> parseProcStat(const std::string& line);

}  // namespace quorvi::app::platform
