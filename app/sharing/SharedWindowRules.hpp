// The classification the sharing manager's topology build asks of the shared windows: which
// shared application a window belongs to, whether it is a normal application window, its display
// title, and the front-to-back order of the normal windows on screen.
#pragma once

#include "app/platform/WindowServer.hpp"
#include "app/sharing/WindowTopologyBuilder.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace quorvi::app {

// Process id to the shared bundle id its windows belong to.
using PidToSharedBundle = std::map<std::int32_t, std::string>;

class SharedWindowRules {
public:
    virtual ~SharedWindowRules() = default;
    // The shared application of the window: by its owner's bundle id, else by the process map.
    virtual std::optional<std::string> resolvedSharedBundleID(const platform::WindowInfo& window,
                                                              const PidToSharedBundle& pidToSharedBundle) = 0;
    // The bundle id and name of the window's owning application; absent when it has none.
    virtual std::optional<std::string> owningBundleID(const platform::WindowInfo& window) = 0;
    virtual std::optional<std::string> owningAppName(const platform::WindowInfo& window) = 0;
    // `standardIDs`: the windows last seen as standard windows or dialogs; `offSpaceIDs`: those
    // last seen on another desktop.
    virtual bool isNormalAppWindow(const platform::WindowInfo& window, const std::set<std::uint32_t>& standardIDs,
                                   const std::set<std::uint32_t>& offSpaceIDs) = 0;
    virtual std::string resolveOriginalTitle(const platform::WindowInfo& window, const std::string& appName,
                                             const std::optional<std::string>& dockTitle) = 0;
    // Rank of each normal window on screen, smaller nearer the front (one window-list read).
    virtual WindowRankTable currentNormalWindowZOrder() = 0;
};

}  // namespace quorvi::app
