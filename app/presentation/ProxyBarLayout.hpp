// Where the bars and overlays of a proxy window go, and the window's shape after a live resize,
// as pure functions. Frames inside the view use the view's coordinates (top-left origin, y grows
// downwards); frames on the screen use the host's points (see ProxyWindowGeometry.hpp).
#pragma once

#include "app/presentation/ProxyWindowGeometry.hpp"

#include <optional>

namespace quorvi::app::proxy_bar_layout {

// A rectangle in a view; (x, y) is its top-left corner.
struct ViewRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ViewRect&) const = default;
};

inline constexpr double kBarHeight = 28;
inline constexpr double kBarMinWidth = 396;
inline constexpr double kBarMaxWidth = 520;

// 62 % of the window's width, at least 396 and at most 520 points.
double barWidth(double windowWidth);
// The hover bar: centred, 6 points under the top edge.
ViewRect hoverBarFrame(PointSize view);
// The telemetry HUD: 368 x 62, 10 points from the left and bottom edges.
ViewRect hudFrame(PointSize view);
// The drop overlay: the whole view.
ViewRect dropOverlayFrame(PointSize view);

// The detached bar over `window` (host points): 6 points above its top edge, kept 6 points inside
// the work area's sides; with no room above, 6 points under its bottom edge, and where that leaves
// the work area (or in full screen) 8 points above the work area's bottom. Whole points. Without a
// work area it is not clamped.
PointRect detachedBarFrame(const PointRect& window, const std::optional<PointRect>& workArea, bool fullScreen);
// Frames this close (half a point in each of x, y, width and height) are not worth setting.
bool nearlySameFrame(const PointRect& a, const PointRect& b);

// After a live resize: the window's frame with the remote window's shape again (its width kept,
// its top-left corner kept, no taller than the work area less 20 points and at least 200), or none
// when the content is already within 6 points of the remote size or within 0.015 of its aspect,
// or the remote size is 10 points or less on a side.
std::optional<PointRect> settledAspectFrame(PointSize remoteLogical, PointSize content, const PointRect& window,
                                            const std::optional<PointRect>& workArea);

}  // namespace quorvi::app::proxy_bar_layout
