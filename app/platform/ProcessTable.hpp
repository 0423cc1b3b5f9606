// The kernel's process table: each process's parent, name and start time, and the descendants of a
// set of processes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace quorvi::app::platform {

struct ProcessEntry {
    std::int32_t pid = 0;
    std::int32_t parent = 0;
    std::string name;  // the command name as the kernel keeps it (at most 15 bytes)
    std::uint64_t startTicks = 0;  // start time in clock ticks after boot: with the pid, names one process
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every process above 0 → its parent; empty when the table cannot be read.
    virtual std::map<std::int32_t, std::int32_t> parentMap() = 0;
    virtual std::optional<ProcessEntry> process(std::int32_t pid) = 0;
};

// The starting processes and every process that has one of them as itself or among its up to 7
// nearest ancestors (the walk up stops at a missing entry, a parent below 2, or a process that is
// its own parent). Processes 0 and 1 and `self` are never part of the result.
std::set<std::int32_t> expandDescendantPIDs(const std::set<std::int32_t>& start,
                                            const std::map<std::int32_t, std::int32_t>& parents, std::int32_t self);

}  // namespace quorvi::app::platform
