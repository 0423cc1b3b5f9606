/*
 * Filters the starting pids, then climbs from each other process through the parent map until it
 * meets a starting pid or gives up.
 */
#include "app/platform/ProcessTable.hpp"

namespace quorvi::app::platform {
namespace {

constexpr int kAncestorsWalked = 7;

}  // namespace

std::set<std::int32_t> expandDescendantPIDs(const std::set<std::int32_t>& start,
                                            const std::map<std::int32_t, std::int32_t>& parents, std::int32_t self) {
    auto allowed = [&](std::int32_t pid) { return pid > 1 && pid != self; };
    std::set<std::int32_t> out;
    for (std::int32_t pid : start)
        if (allowed(pid)) out.insert(pid);
    if (out.empty()) return out;
    for (const auto& [pid, parent] : parents) {
        if (!allowed(pid) || out.contains(pid)) continue;
        std::int32_t child = pid;
        std::int32_t up = parent;
        // The step limit also ends a loop such as 5 to 6 to 5, which the own-parent test misses.
        for (int step = 0; step < kAncestorsWalked; ++step) {
            if (up < 2 || up == child) break;
            // Looks in `start`, not `out`, so depth counts from a starting pid and map order
            // cannot change the result.
            if (start.contains(up)) {
                out.insert(pid);
                break;
            }
            auto next = parents.find(up);
            if (next == parents.end()) break;
            child = up;
            up = next->second;
        }
    }
    return out;
}

}  // namespace quorvi::app::platform
