// Where a proxy window goes and how large it is, as pure functions of the remote window's video
// size, the window's frame and the screen's visible area. The host describes windows in points
// with the origin at the bottom-left corner of the main screen (y grows upwards); every function
// here works in those coordinates, and the window system's (top-left origin, y grows downwards)
// are converted once, against the main screen's height, by `fromScreen` and `toScreen`.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvi::app {

struct PointSize {
    double width = 0;
    double height = 0;
    bool operator==(const PointSize&) const = default;
};

// A rectangle in points; (x, y) is its bottom-left corner.
struct PointRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const PointRect&) const = default;
};

// A window-system rectangle (top-left origin) and the main screen's height.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};
PointRect fromScreen(const ScreenRect& rect, int mainScreenHeight);
ScreenRect toScreen(const PointRect& rect, int mainScreenHeight);

namespace proxy_geometry {

// Video sizes are twice a window's size in points; a window is at least 50 x 50 points.
PointSize logicalSizeFor(std::uint16_t pixelWidth, std::uint16_t pixelHeight);
// Within 2 points in both directions: not worth a new frame.
bool sameLogicalSize(PointSize a, PointSize b);

// The frame of a normal window sized to `logical`: shrunk (keeping its shape, whole points) to
// the visible area less 40 points, at the bottom-left corner of `current` kept 16 points inside
// the visible area.
PointRect fittedWindowFrame(PointSize logical, const PointRect& current, const PointRect& visible);

// A popover hanging at (relX, relY) from its parent's top-left corner, `size` large, kept 6 points
// inside the visible area and no larger than it less 12 points; without a screen, where it hangs.
PointRect popoverFrame(const PointRect& parent, double relX, double relY, PointSize size,
                       const std::optional<PointRect>& visible);

// The factor from the remote window's points to the local parent window's: 1 where the remote
// side is 10 points or less.
double placementScale(double localLength, double remoteLength);

}  // namespace proxy_geometry
}  // namespace quorvi::app
