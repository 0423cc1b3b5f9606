/*
 * Turns the window manager's desktop indexes into Space ids, for the desktop state as a whole and
 * for single windows. The static functions hold the mapping; the others read the server and hand
 * them what they read, so both ways give the same ids.
 */
#include "app/sharing/CGSWindowSpaceInspector.hpp"

namespace quorvi::app::sharing {

CGSWindowSpaceInspector::CGSWindowSpaceInspector(platform::WindowServer& server) : server_(server) {}

std::optional<CGSWindowSpaceInspector::SpaceSnapshot> CGSWindowSpaceInspector::currentSpaceSnapshot() {
    const auto desktops = server_.desktops();
    if (!desktops) return std::nullopt;
    return snapshotOf(*desktops);
}

CGSWindowSpaceInspector::SpaceSnapshot CGSWindowSpaceInspector::snapshotOf(const platform::DesktopState& desktops) {
    SpaceSnapshot s;
    s.connectionID = kConnectionID;
    // Widened to 64 bits before the 1 is added, so that no 32-bit index can wrap round to 0.
    // Desktop 0 becomes Space 1.
    s.currentSpaceIDs.insert(std::uint64_t{desktops.current} + 1);
    for (std::uint32_t d = 0; d < desktops.count; ++d)
        if (d != desktops.current) s.otherSpaceIDs.insert(std::uint64_t{d} + 1);
    return s;
}

std::set<std::uint64_t> CGSWindowSpaceInspector::spaceIDsOf(const platform::WindowInfo& window,
                                                            const platform::DesktopState& desktops) {
    std::set<std::uint64_t> out;
    if (window.id == 0 || !window.desktop) return out;
    if (*window.desktop == platform::kAllDesktops) {
        for (std::uint32_t d = 0; d < desktops.count; ++d) out.insert(std::uint64_t{d} + 1);
        return out;
    }
    out.insert(std::uint64_t{*window.desktop} + 1);
    return out;
}

std::set<std::uint64_t> CGSWindowSpaceInspector::spaceIDs(std::uint32_t windowID, std::uint32_t connectionID) {
    std::set<std::uint64_t> out;
    if (windowID == 0 || connectionID == 0) return out;
    platform::SnapshotOptions options;
    options.onlyWindow = windowID;
    const auto list = server_.snapshot(options);
    if (list.empty() || !list.front().desktop) return out;
    // A window on a single desktop is mapped without the desktop count, so an empty state will do
    // and the second server query is spared.
    if (*list.front().desktop != platform::kAllDesktops) return spaceIDsOf(list.front(), {});
    const auto desktops = server_.desktops();
    return desktops ? spaceIDsOf(list.front(), *desktops) : out;
}

}  // namespace quorvi::app::sharing
