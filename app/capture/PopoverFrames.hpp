// What the capture engine reads from a floating popover's BGRA pictures: whether anything is
// visible, how wide its transparent margin is, and the crop that cuts the margin off.
#pragma once

#include "app/platform/Picture.hpp"

#include <cstdint>
#include <optional>

namespace quorvi::app {

// A pixel rectangle inside a picture.
struct PixelRect {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Transparent pixels counted from each edge along the middle row and column.
struct AlphaMargins {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const AlphaMargins&) const = default;
};

// Alpha below this counts as transparent for the margin search.
inline constexpr int kMarginAlphaLimit = 64;
// Alpha above this counts as visible for the visible-pixel test.
inline constexpr int kVisibleAlphaFloor = 15;
// A centre alpha at or below this marks a translucent popover.
inline constexpr int kTranslucentCentreAlpha = 244;

// True when one of about 16 x 12 sampled pixels has alpha above 15; a picture that is not BGRA (or
// holds too few bytes to read) counts as visible, an empty one as not visible.
bool hasVisibleBGRAPixels(const platform::Picture& picture);

// The margins of a BGRA picture wider than 40 and higher than 28 pixels; none for any other.
// Each count stops at the first pixel with alpha 64 or more and at a third of the side.
std::optional<AlphaMargins> transparentMargins(const platform::Picture& picture);

// The alpha of the centre pixel of a BGRA picture.
int centreAlpha(const platform::Picture& picture);

// Copies `rect` of a BGRA `source` that contains it into `dest`, reusing dest's memory when it
// already has that size. False (dest untouched) for any other picture.
bool cropBGRA(const platform::Picture& source, const PixelRect& rect, platform::Picture& dest);

// One side of the advertised size for `points`: twice the points, truncated, at least 2, even,
// at most 65534.
int advertisedSide(double points);

}  // namespace quorvi::app
