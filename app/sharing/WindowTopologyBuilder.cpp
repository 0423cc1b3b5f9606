/*
 * Turns the shared windows into one record each: a kind, a parent, an offset from that parent and
 * a size. A first pass over the input collects the frame origins and groups the normal windows by
 * application, so the second pass can resolve a parent that stands later in the list. A popover
 * picks its parent by nearness among its own application's windows, using an order by rank that is
 * prepared between the two passes. Nothing is kept between calls, and the caller's maps are only
 * read.
 */
#include "app/sharing/WindowTopologyBuilder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvi::app {
namespace {

// Half-open on both axes: the left and top edges are inside, the right and bottom ones outside, so
// a rectangle of zero width or height contains nothing.
bool contains(const platform::Rect& r, double x, double y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// Tests two points of the popover, its origin corner and its centre, not whether the rectangles
// overlap. With a frame from x 0 to 100 and a margin of 80, the grown range is -80 to 180: a
// popover starting at x 170 still counts even if its centre lies beyond 180.
bool grownContains(const platform::Rect& frame, double margin, const platform::Rect& popover) {
    const platform::Rect grown{frame.x - margin, frame.y - margin, frame.width + 2 * margin, frame.height + 2 * margin};
    return contains(grown, popover.x, popover.y) ||
           contains(grown, popover.x + popover.width / 2, popover.y + popover.height / 2);
}

// A null map reads like a missing key, so callers handle one case. The result points into the map
// and is valid only while that entry stays there.
template <typename Map, typename Key>
auto find(const Map* map, const Key& key) -> const typename Map::mapped_type* {
    if (map == nullptr) return nullptr;
    const auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
}

// The candidates of one application: in input order, and front to back by rank (unranked last,
// equal ranks in input order).
struct AnchorCandidates {
    std::vector<const TopologyWindow*> inOrder;
    std::vector<const TopologyWindow*> byRank;
};

std::vector<const TopologyWindow*> sortedByRank(std::span<const TopologyWindow* const> candidates,
                                                const WindowRankTable& ranks) {
    std::vector<const TopologyWindow*> byRank(candidates.begin(), candidates.end());
    const auto rankOf = [&](const TopologyWindow* w) {
        const auto it = ranks.find(w->id);
        return it == ranks.end() ? std::numeric_limits<std::int64_t>::max() : it->second;
    };
    // The sort must be stable: unranked windows all share the largest rank, and only their input
    // order separates them.
    std::stable_sort(byRank.begin(), byRank.end(),
                     [&](const TopologyWindow* a, const TopologyWindow* b) { return rankOf(a) < rankOf(b); });
    return byRank;
}

// Both spans must hold the same windows, one in input order and one front to back. The wider
// margin favours the last-interacted window: if it ends at x 800, a popover starting at x 930 goes
// to it (limit 940), even when another window in front contains the popover.
std::uint32_t anchorAmong(const platform::Rect& popover, std::span<const TopologyWindow* const> inOrder,
                          std::span<const TopologyWindow* const> byRank, std::uint32_t fallbackID,
                          std::uint32_t lastInteractedWindowID) {
    if (inOrder.empty()) return fallbackID;
    const TopologyWindow* interacted = nullptr;
    // An id of 0 means no window was interacted with, so the search is skipped.
    if (lastInteractedWindowID != 0) {
        for (const auto* c : inOrder) {
            if (c->id == lastInteractedWindowID) {
                interacted = c;
                break;
            }
        }
    }
    if (interacted != nullptr && grownContains(interacted->frame, 140, popover)) return interacted->id;
    for (const auto* c : byRank) {
        if (grownContains(c->frame, 80, popover)) return c->id;
    }
    // Reached when no frame is near enough; a distant interacted window still wins over the
    // fallback.
    return interacted != nullptr ? interacted->id : fallbackID;
}

}  // namespace

// Sorts on every call. buildWindowTopology calls anchorAmong directly instead, to reuse one sorted
// list for several popovers.
std::uint32_t resolvePopoverAnchorID(const platform::Rect& popover, std::span<const TopologyWindow* const> candidates,
                                     std::uint32_t fallbackID, const WindowRankTable& ranks,
                                     std::uint32_t lastInteractedWindowID) {
    const auto byRank = sortedByRank(candidates, ranks);
    return anchorAmong(popover, candidates, byRank, fallbackID, lastInteractedWindowID);
}

std::vector<WindowTopologyItem> buildWindowTopology(std::span<const TopologyWindow> windows,
                                                    const TopologyContext& context,
                                                    const std::function<WindowRankTable()>& ranks) {
    std::unordered_map<std::uint32_t, platform::Point> origins;
    origins.reserve(windows.size());
    std::map<std::string, AnchorCandidates> normalsByApp;
    bool anyAuxiliary = false;
    for (const auto& w : windows) {
        origins.try_emplace(w.id, platform::Point{w.frame.x, w.frame.y});
        if (w.normal) {
            // Stores the address of the caller's element, not of a copy, so the input must stay
            // unchanged until the build ends.
            normalsByApp[w.appKey].inOrder.push_back(&w);
        } else {
            anyAuxiliary = true;
        }
    }
    WindowRankTable rankTable;
    // Without a rank function the table stays empty, every window counts as unranked and input
    // order decides.
    if (anyAuxiliary && ranks) rankTable = ranks();
    // Each application's candidates are ranked once, for all its popovers.
    if (anyAuxiliary) {
        for (auto& [key, group] : normalsByApp) group.byRank = sortedByRank(group.inOrder, rankTable);
    }

    std::vector<WindowTopologyItem> items;
    items.reserve(windows.size() + 1);
    for (const auto& w : windows) {
        const std::uint32_t* recorded = find(context.primaryWindowByBundle, w.appKey);
        // Without a recorded primary a window stands as its own: a normal one becomes kind 0, and
        // a popover with no candidates gets itself as parent.
        const std::uint32_t primaryID = recorded != nullptr ? *recorded : w.id;
        WindowTopologyItem item;
        item.window_id = w.id;
        if (w.normal) {
            item.kind = w.id == primaryID ? 0 : 1;
            item.parent_window_id = item.kind == 0 ? 0 : primaryID;
        } else {
            item.kind = 2;
            const auto group = normalsByApp.find(w.appKey);
            std::span<const TopologyWindow* const> inOrder, byRank;
            if (group != normalsByApp.end()) {
                inOrder = group->second.inOrder;
                byRank = group->second.byRank;
            }
            item.parent_window_id = anchorAmong(w.frame, inOrder, byRank, primaryID, context.lastInteractedWindowID);
        }
        // Starts from the window's own origin. If neither the parent nor the primary is in the
        // input, this value stays and the offset is the content inset alone.
        platform::Point parentOrigin{w.frame.x, w.frame.y};
        if (const auto it = origins.find(item.parent_window_id); it != origins.end()) {
            parentOrigin = it->second;
        } else if (const auto primary = origins.find(primaryID); primary != origins.end()) {
            parentOrigin = primary->second;
        }
        const platform::Point* inset = find(context.contentInsets, w.id);
        const TopologySize* cropped = find(context.croppedSizes, w.id);
        if (item.kind != 0) {
            const double insetX = inset != nullptr ? inset->x : 0;
            const double insetY = inset != nullptr ? inset->y : 0;
            // Measured from the parent's frame origin: a frame at x 300 with an inset of 10 and a
            // parent at x 100 gives 210. The sum is done in double and narrowed last, so large
            // display coordinates don't lose precision early.
            item.rel_x = static_cast<float>((insetX + w.frame.x) - parentOrigin.x);
            item.rel_y = static_cast<float>((insetY + w.frame.y) - parentOrigin.y);
        }
        item.width = static_cast<float>(cropped != nullptr ? cropped->width : w.frame.width);
        item.height = static_cast<float>(cropped != nullptr ? cropped->height : w.frame.height);
        item.title = w.title;
        if (item.kind != 2) item.icon_png_b64 = w.iconB64;
        items.push_back(std::move(item));
    }
    // The desktop's record sets no kind, parent or offset, so those keep the model's defaults. It
    // is added before the sort and takes its place by id like the others.
    if (context.desktopSize) {
        WindowTopologyItem desktop;
        desktop.window_id = kFullDesktopWindowID;
        desktop.width = static_cast<float>(context.desktopSize->width);
        desktop.height = static_cast<float>(context.desktopSize->height);
        desktop.title = context.desktopTitle;
        items.push_back(std::move(desktop));
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const WindowTopologyItem& a, const WindowTopologyItem& b) {
                         return a.window_id < b.window_id;
                     });
    return items;
}

bool isEncodableTopologyItem(const WindowTopologyItem& item) {
    return std::isfinite(item.rel_x) && std::isfinite(item.rel_y) && std::isfinite(item.width) &&
           std::isfinite(item.height);
}

}  // namespace quorvi::app
