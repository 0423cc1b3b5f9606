// Spaces on X11: the window manager's desktops. A Space's id is the desktop's index + 1 (0 never
// names one); a window on all desktops lies on every Space; X11 has no full-screen Spaces.
#pragma once

#include "app/platform/WindowServer.hpp"

#include <cstdint>
#include <optional>
#include <set>

namespace quorvi::app::sharing {

class CGSWindowSpaceInspector {
public:
    struct SpaceSnapshot {
        std::uint32_t connectionID = 0;  // never 0 in a snapshot
        std::set<std::uint64_t> currentSpaceIDs;
        std::set<std::uint64_t> otherSpaceIDs;
        std::set<std::uint64_t> fullScreenSpaceIDs;
    };
    // The connection id that snapshots carry: X needs none, so it is a fixed non-zero number.
    static constexpr std::uint32_t kConnectionID = 1;

    // `server` must outlive the inspector and be used on one thread.
    explicit CGSWindowSpaceInspector(platform::WindowServer& server);

    // Absent without a window manager that publishes desktops.
    std::optional<SpaceSnapshot> currentSpaceSnapshot();
    // Empty for window 0, connection 0, an unknown window or one on no desktop.
    std::set<std::uint64_t> spaceIDs(std::uint32_t windowID, std::uint32_t connectionID);

    // The same answers from a window list and desktops already read.
    static SpaceSnapshot snapshotOf(const platform::DesktopState& desktops);
    static std::set<std::uint64_t> spaceIDsOf(const platform::WindowInfo& window, const platform::DesktopState& desktops);

private:
    platform::WindowServer& server_;
};

}  // namespace quorvi::app::sharing
