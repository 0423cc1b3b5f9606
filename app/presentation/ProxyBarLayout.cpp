/*
 * Computes where the bar and the overlays go and what size a proxy window settles at, as pure
 * functions of the sizes passed in. barWidth is shared by the hover bar and the detached bar, so
 * both follow the window's width alike.
 */
#include "app/presentation/ProxyBarLayout.hpp"

#include <algorithm>
#include <cmath>

namespace quorvi::app::proxy_bar_layout {

double barWidth(double windowWidth) { return std::min(kBarMaxWidth, std::max(kBarMinWidth, 0.62 * windowWidth)); }

ViewRect hoverBarFrame(PointSize view) {
    const double width = barWidth(view.width);
    return {(view.width - width) / 2, 6, width, kBarHeight};
}

// Keeps 10 from the left and bottom edges: a view 600 high gives y 528.
ViewRect hudFrame(PointSize view) { return {10, view.height - 10 - 62, 368, 62}; }

ViewRect dropOverlayFrame(PointSize view) { return {0, 0, view.width, view.height}; }

PointRect detachedBarFrame(const PointRect& window, const std::optional<PointRect>& workArea, bool fullScreen) {
    const double width = barWidth(window.width);
    double x = window.x + window.width / 2 - width / 2;
    double y = window.maxY() + 6;
    if (workArea) {
        const PointRect& v = *workArea;
        // The inner max keeps the upper bound from falling below the lower one: in an area from 0
        // to 400 a bar 396 wide gets x 6.
        x = std::min(std::max(x, v.minX() + 6), std::max(v.maxX() - width - 6, v.minX() + 6));
        if (fullScreen) {
            y = v.minY() + 8;
        } else if (y + kBarHeight > v.maxY() - 2) {
            // No room beyond maxY: try the other side of the window, then a place inside the work
            // area.
            y = window.minY() - kBarHeight - 6;
            if (y < v.minY() + 2) y = v.minY() + 8;
        }
    }
    return {std::round(x), std::round(y), std::round(width), kBarHeight};
}

bool nearlySameFrame(const PointRect& a, const PointRect& b) {
    return std::abs(a.x - b.x) <= 0.5 && std::abs(a.y - b.y) <= 0.5 && std::abs(a.width - b.width) <= 0.5 &&
           std::abs(a.height - b.height) <= 0.5;
}

std::optional<PointRect> settledAspectFrame(PointSize remoteLogical, PointSize content, const PointRect& window,
                                            const std::optional<PointRect>& workArea) {
    const double lw = remoteLogical.width;
    const double lh = remoteLogical.height;
    // Written as a negation so that NaN is refused too.
    if (!(lw > 10) || !(lh > 10)) return std::nullopt;
    const double cw = content.width;
    const double ch = content.height;
    if (std::abs(cw - lw) <= 6 && std::abs(ch - lh) <= 6) return std::nullopt;
    const double aspect = lw / lh;
    if (std::abs(cw / std::max(ch, 1.0) - aspect) <= 0.015) return std::nullopt;
    // Keeps the width and fits the height: a 1600 by 800 remote in 1000 by 700 content gives 1000
    // by 500. If tallest is 400, it becomes 800 by 400.
    double height = std::round(cw / aspect);
    double width = cw;
    if (workArea) {
        const double tallest = std::max(workArea->height - 20, 200.0);
        if (height > tallest) {
            height = tallest;
            width = std::round(aspect * height);
        }
    }
    // The frame's extra (a border the window system adds) stays as it is.
    const double extraW = window.width - cw;
    const double extraH = window.height - ch;
    const double frameH = height + extraH;
    // The maxY edge stays put, so the height changes at the minY side.
    return PointRect{window.x, window.maxY() - frameH, width + extraW, frameH};
}

}  // namespace quorvi::app::proxy_bar_layout
