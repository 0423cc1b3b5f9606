// One window the sharing code can capture: the window list's entry and the application that owns
// it (none when no running application claims its process), and the maps the sharing rules read.
#pragma once

#include "app/platform/Geometry.hpp"
#include "app/platform/WindowServer.hpp"
#include "app/sharing/SharedWindowRecords.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace quorvi::app::sharing {

struct OwningApplication {
    std::string bundleIdentifier;  // the workspace's id of the application
    std::int32_t pid = 0;
    std::string applicationName;  // in the UI language

    bool operator==(const OwningApplication&) const = default;
};

struct ShareableWindow {
    platform::WindowInfo info;
    std::optional<OwningApplication> owner;

    std::uint32_t windowID() const { return info.id; }
    const platform::Rect& frame() const { return info.bounds; }
    std::int32_t layer() const { return info.layer; }
    const std::string& title() const { return info.title; }
    std::int32_t ownerPID() const { return owner ? owner->pid : 0; }
};

using WindowIDSet = std::set<std::uint32_t>;
// Process id → the shared bundle id its windows belong to.
using PidBundleMap = std::map<std::int32_t, std::string>;
using BundleWindowMap = std::map<std::string, std::uint32_t>;
using BundleCountMap = std::map<std::string, std::uint64_t>;
using MinimizedWindowMap = std::map<std::uint32_t, MinimizedWindowState>;
using SuppressedWindowMap = std::map<std::uint32_t, SuppressedWindowState>;

}  // namespace quorvi::app::sharing
