/*
 * Flips rectangles between the two vertical origins and computes window sizes and positions by
 * plain arithmetic, keeping no state between calls. Values bound for the window system are clamped
 * and rounded before the flip, so its integer arithmetic starts from bounded operands. The
 * placement functions stay in doubles and settle the size first, because the position limits
 * depend on it.
 */
#include "app/presentation/ProxyWindowGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace quorvi::app {

PointRect fromScreen(const ScreenRect& rect, int mainScreenHeight) {
    // On a 1080-high main screen, top 100 and height 300 give y = 680; x needs no change.
    return PointRect{.x = static_cast<double>(rect.left),
                     .y = static_cast<double>(mainScreenHeight - rect.top - rect.height),
                     .width = static_cast<double>(rect.width),
                     .height = static_cast<double>(rect.height)};
}

namespace {

// The window system's coordinates are 16-bit: a host's far-off or absurd values (a spec's offsets
// and origins are its own) end at the edge of that range, never overflow.
int screenCoordinate(double value) {
    constexpr double kLimit = 32767;
    // NaN would pass through the clamp unchanged and has no integer value to round to.
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::lround(std::clamp(value, -kLimit, kLimit)));
}

}  // namespace

ScreenRect toScreen(const PointRect& rect, int mainScreenHeight) {
    const int width = std::max(0, screenCoordinate(rect.width));
    const int height = std::max(0, screenCoordinate(rect.height));
    const int bottom = screenCoordinate(rect.y);
    return ScreenRect{.left = screenCoordinate(rect.x),
                      .top = mainScreenHeight - bottom - height,
                      .width = width,
                      .height = height};
}

namespace proxy_geometry {

PointSize logicalSizeFor(std::uint16_t pixelWidth, std::uint16_t pixelHeight) {
    return PointSize{.width = std::max(pixelWidth / 2.0, 50.0), .height = std::max(pixelHeight / 2.0, 50.0)};
}

bool sameLogicalSize(PointSize a, PointSize b) {
    return std::abs(a.width - b.width) <= 2 && std::abs(a.height - b.height) <= 2;
}

PointRect fittedWindowFrame(PointSize logical, const PointRect& current, const PointRect& visible) {
    double width = logical.width;
    double height = logical.height;
    const double largestWidth = std::max(visible.width - 40, 320.0);
    const double largestHeight = std::max(visible.height - 40, 240.0);
    if (width > largestWidth || height > largestHeight) {
        // The smaller ratio makes both sides fit: 2000 x 1000 with limits 1000 x 800 scales by 0.5
        // to 1000 x 500.
        const double scale = std::min(largestWidth / width, largestHeight / height);
        width = std::floor(width * scale);
        height = std::floor(height * scale);
    }
    // The right and top limits apply last, so they win when the 320 x 240 minimum leaves no room
    // for both margins.
    const double x = std::min(std::max(current.x, visible.minX() + 16), visible.maxX() - width - 16);
    const double y = std::min(std::max(current.y, visible.minY() + 16), visible.maxY() - height - 16);
    return PointRect{.x = x, .y = y, .width = width, .height = height};
}

PointRect popoverFrame(const PointRect& parent, double relX, double relY, PointSize size,
                       const std::optional<PointRect>& visible) {
    double x = parent.minX() + relX;
    // relY counts down from the parent's top while y is the popover's bottom edge: top 800, relY
    // 30 and height 200 give 570.
    double y = parent.maxY() - relY - size.height;
    if (!visible) return PointRect{.x = x, .y = y, .width = size.width, .height = size.height};
    const PointRect& v = *visible;
    const double width = std::min(size.width, std::max(v.width - 12, 50.0));
    const double height = std::min(size.height, std::max(v.height - 12, 50.0));
    // The inner max keeps the upper limit from dropping below the lower one, so an oversized
    // popover rests at the left margin.
    x = std::min(std::max(x, v.minX() + 6), std::max(v.maxX() - width - 6, v.minX() + 6));
    y = std::min(std::max(y, v.minY() + 6), std::max(v.maxY() - height - 6, v.minY() + 6));
    return PointRect{.x = x, .y = y, .width = width, .height = height};
}

double placementScale(double localLength, double remoteLength) {
    return remoteLength <= 10 ? 1.0 : localLength / remoteLength;
}

}  // namespace proxy_geometry
}  // namespace quorvi::app
