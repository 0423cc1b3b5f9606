// The icons of helper windows: windows of a shared application that come from another process or
// another application (extensions, helpers) and that the client should show with the icon and name
// the desktop shows for them. Each discovery pass asks for the icons of the windows that are due,
// in one batch, on a bounded schedule per window: at once, then 0.8 s, 2.0 s and 4.5 s after the
// previous ask, and never a fifth time while the window keeps its title. A new title starts the
// schedule again; an icon once found stays until a newer one comes.
#pragma once

#include "app/sharing/ShareableWindow.hpp"
#include "app/sharing/SharedWindowRecords.hpp"
#include "app/support/Clock.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvi::app::sharing {

// One window to find an icon for.
struct HelperIconRequest {
    std::uint32_t windowID = 0;
    std::int32_t pid = 0;  // the owning process
    std::string rawBundleID;  // the owner's id as reported
    std::string appName;  // the owner's name
    std::string windowTitle;  // trimmed
    std::string primaryAppName;  // the shared application's name; empty when it is not running
    std::optional<std::string> primaryBundlePath;  // its desktop entry's file

    bool operator==(const HelperIconRequest&) const = default;
};

struct HelperIconResult {
    std::optional<std::string> iconB64;  // Base64 of a 128 x 128 PNG
    std::optional<std::string> dockTitle;  // the name the desktop shows for the window
};

// The running application a shared id names: its name and entry file.
struct PrimaryApplication {
    std::string name;
    std::optional<std::string> entryPath;
};

// The schedule's times: seconds on the monotonic clock.
inline double helperIconSeconds(SteadyTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// The delay before the next ask after `attempts` asks: 0.8 s, 2.0 s, 4.5 s, then 60 s.
double helperIconRetryDelay(std::int64_t attempts);

// A normal window that belongs to another application than the shared one, or to an extension of
// it ("AppEx" in its id), or to another process than the application's primary window (0: none
// known) is a helper window.
bool isHelperOrDistinctIconWindow(const ShareableWindow& window, const std::string& canonicalBundleID,
                                  std::int32_t primaryPID, const WindowIDSet& standardIDs,
                                  const WindowIDSet& offSpaceIDs);

struct HelperIconPass {
    const std::vector<ShareableWindow>& windows;  // the pass's candidates, in order
    const PidBundleMap& pidToSharedBundle;
    const std::set<std::string>& sharedBundleIDs;
    const WindowIDSet& standardIDs;
    const WindowIDSet& offSpaceIDs;
    const BundleWindowMap& primaryWindowByBundle;
    // The first running application with the id; absent when none runs.
    std::function<std::optional<PrimaryApplication>(const std::string& bundleID)> primaryApplication;
    // Asks for the icons of one batch.
    std::function<std::map<std::uint32_t, HelperIconResult>(const std::vector<HelperIconRequest>&)> captureBatch;
    std::function<void(const std::string& line)> debugLog;
    double now = 0;  // seconds on the monotonic clock, one reading for the whole pass
};

// Asks for the icons of the helper windows that are due and keeps the answers in `states`.
// Returns the batch asked for (empty when none was due).
std::vector<HelperIconRequest> refreshHelperWindowIcons(const HelperIconPass& pass,
                                                        std::map<std::uint32_t, WindowIconState>& states);

}  // namespace quorvi::app::sharing
