// What the sharing manager remembers about windows it keeps out of the share (the client stopped
// them, or they are minimised on the host) and about helper windows' icons.
#pragma once

#include "app/platform/Geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvi::app {

// A window the client stopped: it stays out of the share until it visibly changes, comes to the
// front again, or a click into its application calls a reused window back.
struct SuppressedWindowState {
    std::string bundleID;  // empty: its application was not known
    bool seenBehindActiveWindow = false;
    platform::Rect lastFrame;
    std::string lastTitle;
    std::int64_t lastMemoryUsage = 0;  // bytes, the window server's figure (0 where it has none)
    std::uint64_t suppressedAtInteractionSeq = 0;
    std::uint64_t suppressedAtContentClickSeq = 0;
};

// A shared window minimised on the host.
struct MinimizedWindowState {
    std::string bundleID;
    platform::Rect lastFrame;
    std::string lastTitle;
    std::int64_t lastMemoryUsage = 0;
    std::uint64_t minimizedAtInteractionSeq = 0;
    std::uint64_t minimizedAtContentClickSeq = 0;
};

// Icon extraction of a helper window.
struct WindowIconState {
    std::optional<std::string> iconB64;
    std::optional<std::string> dockTitle;
    std::string lastTitle;
    std::int64_t attempts = 0;
    double nextRetryAt = 0;  // seconds
};

}  // namespace quorvi::app
