// Where a window lost beyond every display is put back: the display to bring it to, the usable
// area there, the size it is shrunk to and the cascaded position of the n-th window rescued in one
// pass. Pure geometry in points, top-left origin.
#pragma once

#include "app/platform/Geometry.hpp"

#include <optional>
#include <vector>

namespace quorvi::app::sharing {

// The rescued window's edge stays this far from the display's left and top edges, the usable
// area never gets smaller than the minimum, and each further window moves one cascade step.
inline constexpr double kRescueInsetLeft = 24, kRescueInsetTop = 44;
inline constexpr double kRescueMinWidth = 200, kRescueMinHeight = 160;
inline constexpr double kRescueCascadeStep = 28;
inline constexpr int kRescueCascadeLength = 8;

// `display` holds `window` when it contains the window's centre, or when they overlap by at least
// a quarter of the window's area (of at least 1 square point).
bool displayHoldsWindow(const platform::Rect& display, const platform::Rect& window);
bool anyDisplayHoldsWindow(const std::vector<platform::Rect>& displays, const platform::Rect& window);

// The display to bring a window back to: the first of `displays` containing the centre of the
// application's primary window, else the first one; `mainDisplay` when there is none.
platform::Rect rescueDisplay(const std::vector<platform::Rect>& displays,
                             const std::optional<platform::Rect>& primaryBounds, const platform::Rect& mainDisplay);

// The part of `display` a rescued window is placed in.
platform::Rect rescueUsableArea(const platform::Rect& display);

// The size a window of `width` x `height` is shrunk to before it is moved, when it does not fit.
std::optional<platform::Point> rescueShrunkSize(const platform::Rect& usable, double width, double height);

// The top-left corner of the `index`-th window (from 0) rescued in a pass, of the size given.
platform::Point rescuePosition(const platform::Rect& usable, double width, double height, int index);

}  // namespace quorvi::app::sharing
