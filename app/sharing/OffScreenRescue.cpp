/*
 * Works on rectangles alone and keeps no state, so each result depends only on the arguments. The
 * holding tests tell whether a window still counts as on a display. For a lost one, the chosen
 * display is reduced to a usable area, and both the shrunk size and the position are computed
 * against that same area, the position from the size the window will really have.
 */
#include "app/sharing/OffScreenRescue.hpp"

#include <algorithm>

namespace quorvi::app::sharing {
namespace {

// Right and bottom edges are excluded, so a point on the edge shared by two adjacent displays
// belongs to just one of them.
bool containsPoint(const platform::Rect& r, double x, double y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

platform::Point centre(const platform::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

}  // namespace

bool displayHoldsWindow(const platform::Rect& display, const platform::Rect& window) {
    const platform::Point c = centre(window);
    if (containsPoint(display, c.x, c.y)) return true;
    const platform::Rect overlap = platform::intersect(display, window);
    const double overlapArea = overlap.width * overlap.height;
    // An 800 x 600 window covers 480000 square points, so 120000 of them must overlap.
    return overlapArea > 0 && overlapArea >= 0.25 * std::max(window.width * window.height, 1.0);
}

bool anyDisplayHoldsWindow(const std::vector<platform::Rect>& displays, const platform::Rect& window) {
    return std::ranges::any_of(displays, [&](const platform::Rect& d) { return displayHoldsWindow(d, window); });
}

platform::Rect rescueDisplay(const std::vector<platform::Rect>& displays,
                             const std::optional<platform::Rect>& primaryBounds, const platform::Rect& mainDisplay) {
    if (primaryBounds) {
        const platform::Point c = centre(*primaryBounds);
        const auto it = std::ranges::find_if(displays, [&](const platform::Rect& d) { return containsPoint(d, c.x, c.y); });
        if (it != displays.end()) return *it;
    }
    return displays.empty() ? mainDisplay : displays.front();
}

platform::Rect rescueUsableArea(const platform::Rect& display) {
    // The 68 is the top inset of 44 plus 24 left free at the bottom, so it must follow a change of
    // kRescueInsetTop. A 1440 x 900 display at the origin gives 1392 x 832 at (24, 44). On a very
    // small display the minimums win and the area can reach past its edges.
    return {display.x + kRescueInsetLeft, display.y + kRescueInsetTop,
            std::max(display.width - 2 * kRescueInsetLeft, kRescueMinWidth),
            std::max(display.height - 68, kRescueMinHeight)};
}

std::optional<platform::Point> rescueShrunkSize(const platform::Rect& usable, double width, double height) {
    if (usable.width >= width && usable.height >= height) return std::nullopt;
    // Each side is limited separately: 1600 x 500 in a 1392 x 832 area becomes 1392 x 500.
    return platform::Point{std::min(usable.width, width), std::min(usable.height, height)};
}

platform::Point rescuePosition(const platform::Rect& usable, double width, double height, int index) {
    // The cascade wraps, so index 9 gets the offset of index 1, which is 28.
    const double k = (index % kRescueCascadeLength) * kRescueCascadeStep;
    const double maxX = usable.x + usable.width, maxY = usable.y + usable.height;
    // The inner max keeps the corner inside the area when the window is larger than it; the outer
    // min stops the cascade from pushing the far edge out. With the area above, 800 x 600 at index
    // 1 lands on (112, 112), while a 1392 wide window stays at x = 24.
    return {std::min(std::max(usable.x, maxX - width), usable.x + 60 + k),
            std::min(std::max(usable.y, maxY - height), usable.y + 40 + k)};
}

}  // namespace quorvi::app::sharing
