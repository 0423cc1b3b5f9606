// The window topology a client recreates, built from the shared windows as the sharing manager
// classified them: which window is an application's primary one, which belong to it, where a
// popover is anchored, and where each window's visible content sits relative to its parent.
// Pure functions: the manager gathers the inputs, publishes the result and keeps the last one.
#pragma once

#include "app/bridge/models/AppListModels.hpp"
#include "app/platform/Geometry.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvi::app {

// A size in points.
struct TopologySize {
    double width = 0;
    double height = 0;
    bool operator==(const TopologySize&) const = default;
};

// Window number to stacking rank: smaller is nearer the front.
using WindowRankTable = std::unordered_map<std::uint32_t, std::int64_t>;

// One shared window as the manager classified it.
struct TopologyWindow {
    std::uint32_t id = 0;
    platform::Rect frame;  // points, global display space
    bool normal = false;  // a normal application window (else a popover or auxiliary window)
    std::string appKey;  // its shared application; empty when none is known
    std::string title;  // the display title
    std::optional<std::string> iconB64;  // for normal windows only
};

// The manager's state the build reads.
struct TopologyContext {
    const std::map<std::string, std::uint32_t>* primaryWindowByBundle = nullptr;
    const std::unordered_map<std::uint32_t, platform::Point>* contentInsets = nullptr;
    const std::unordered_map<std::uint32_t, TopologySize>* croppedSizes = nullptr;
    std::uint32_t lastInteractedWindowID = 0;
    // The whole desktop's record: its size in points and title (absent: the desktop is not shared).
    std::optional<TopologySize> desktopSize;
    std::string desktopTitle;
};

// The anchor of a popover among the normal windows of its application (in their input order):
// the last-interacted one within 140 points, else the front-most within 80 points (unranked ones
// last), else the last-interacted one, else `fallbackID`.
std::uint32_t resolvePopoverAnchorID(const platform::Rect& popover, std::span<const TopologyWindow* const> candidates,
                                     std::uint32_t fallbackID, const WindowRankTable& ranks,
                                     std::uint32_t lastInteractedWindowID);

// The topology of `windows` (each window once), ordered by window id. `ranks` is asked only when
// some window is not normal.
std::vector<WindowTopologyItem> buildWindowTopology(std::span<const TopologyWindow> windows,
                                                    const TopologyContext& context,
                                                    const std::function<WindowRankTable()>& ranks);

// Whether every number of the record is finite (the bridge cannot encode the others).
bool isEncodableTopologyItem(const WindowTopologyItem& item);

}  // namespace quorvi::app
