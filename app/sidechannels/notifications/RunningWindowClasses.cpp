/*
 * Pairs each running application's id with a window class by looking up the application's window
 * ids in the window list. The first class found for an id wins.
 */
#include "app/sidechannels/notifications/RunningWindowClasses.hpp"

#include <unordered_map>

namespace quorvi::app::notifications {

std::map<std::string, std::string> runningWindowClasses(const std::vector<platform::WindowInfo>& windows,
                                                        const std::vector<platform::DesktopEntry>& entries) {
    // Points into the caller's list, which outlives this map.
    std::unordered_map<std::uint32_t, const platform::WindowInfo*> byId;
    for (const auto& w : windows) byId.emplace(w.id, &w);
    std::map<std::string, std::string> out;
    for (const auto& app : platform::runningApplications(windows, entries, "C")) {
        if (app.bundleId.empty() || out.contains(app.bundleId)) continue;
        for (std::uint32_t id : app.windows) {
            const auto found = byId.find(id);
            // Windows that are not listed or have no class are passed over. If none has one, no
            // entry is made, so a later application with the same id can still supply it.
            if (found == byId.end() || found->second->wmClass.empty()) continue;
            out.emplace(app.bundleId, found->second->wmClass);
            break;
        }
    }
    return out;
}

}  // namespace quorvi::app::notifications
