/*
 * Judges popover pictures by their alpha bytes, copies a rectangle out of them, and turns lengths
 * in points into even stream sides. One shared check (BGRA, positive sides, enough bytes for the
 * whole picture) has to pass before pixels are read, because the pixel lookup itself checks no
 * bounds. No state is kept, so the functions can be called in any order.
 */
#include "app/capture/PopoverFrames.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvi::app {

namespace {

using platform::Picture;
using platform::PixelFormat;

bool readableBGRA(const Picture& p) {
    return p.format == PixelFormat::bgra && p.width > 0 && p.height > 0 &&
           p.data.size() >= Picture::bytesFor(PixelFormat::bgra, p.width, p.height);
}

int alphaAt(const Picture& p, int x, int y) {
    return p.data[(static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)) * 4 + 3];
}

}  // namespace

bool hasVisibleBGRAPixels(const Picture& p) {
    if (p.format != PixelFormat::bgra) return true;
    if (p.width <= 0 || p.height <= 0) return false;
    if (!readableBGRA(p)) return true;
    // A 160 by 120 picture is sampled at columns 5, 15 up to 155 and rows 5, 15 up to 115; a side
    // shorter than the grid has each of its positions read.
    const int cs = p.width >= 16 ? p.width / 16 : 1;
    const int rs = p.height >= 12 ? p.height / 12 : 1;
    const int firstRow = p.height >= 12 ? p.height / 24 : 0;
    for (int y = firstRow; y < p.height; y += rs)
        for (int x = cs / 2; x < p.width; x += cs)
            if (alphaAt(p, x, y) > kVisibleAlphaFloor) return true;
    return false;
}

std::optional<AlphaMargins> transparentMargins(const Picture& p) {
    if (!readableBGRA(p) || p.width <= 40 || p.height <= 28) return std::nullopt;
    const int row = p.height / 2, column = p.width / 2;
    // The limit of a third keeps opposite counts from meeting: a fully transparent row of 300
    // pixels gives 100 left and 100 right.
    const int maxX = p.width / 3, maxY = p.height / 3;
    auto count = [&](int limit, auto alpha) {
        int n = 0;
        while (n < limit && alpha(n) < kMarginAlphaLimit) ++n;
        return n;
    };
    AlphaMargins m;
    m.left = count(maxX, [&](int i) { return alphaAt(p, i, row); });
    m.right = count(maxX, [&](int i) { return alphaAt(p, p.width - 1 - i, row); });
    m.top = count(maxY, [&](int i) { return alphaAt(p, column, i); });
    m.bottom = count(maxY, [&](int i) { return alphaAt(p, column, p.height - 1 - i); });
    return m;
}

int centreAlpha(const Picture& p) {
    // An unreadable picture reports full opacity, so it never passes for a translucent popover.
    if (!readableBGRA(p)) return 255;
    return alphaAt(p, p.width / 2, p.height / 2);
}

bool cropBGRA(const Picture& source, const PixelRect& r, Picture& dest) {
    if (!readableBGRA(source) || r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 ||
        r.x + r.width > source.width || r.y + r.height > source.height)
        return false;
    const auto w = static_cast<std::size_t>(r.width), h = static_cast<std::size_t>(r.height);
    dest.format = PixelFormat::bgra;
    dest.width = static_cast<int>(r.width);
    dest.height = static_cast<int>(r.height);
    dest.data.resize(w * h * 4);
    const std::size_t srcStride = static_cast<std::size_t>(source.width) * 4;
    for (std::size_t i = 0; i < h; ++i)
        std::memcpy(dest.data.data() + i * w * 4,
                    source.data.data() + (static_cast<std::size_t>(r.y) + i) * srcStride + static_cast<std::size_t>(r.x) * 4,
                    w * 4);
    dest.time = source.time;
    dest.idle = source.idle;
    return true;
}

int advertisedSide(double points) {
    const double doubled = std::trunc(points * 2);
    // Written as a negation so that NaN also takes this branch and never reaches the cast to int.
    // Below it, 100.7 points give 201 and then 200, and a negative length gives 2.
    if (!(doubled < 65534)) return 65534;
    const int side = std::max(2, static_cast<int>(std::max(doubled, 0.0)));
    return side - side % 2;
}

}  // namespace quorvi::app
