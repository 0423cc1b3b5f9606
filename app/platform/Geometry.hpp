// Rectangles in the global display space: top-left origin, y growing downward.
#pragma once

#include <algorithm>

namespace quorvi::app::platform {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// The overlap of two rectangles; empty (zero size at a's origin) when they do not meet.
inline Rect intersect(const Rect& a, const Rect& b) {
    const double left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return Rect{a.x, a.y, 0, 0};
    return Rect{left, top, right - left, bottom - top};
}

}  // namespace quorvi::app::platform
