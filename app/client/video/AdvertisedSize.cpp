/*
 * Fits an advertised size into the client's bounds using 64-bit integers, then halves it for the
 * window.
 */
#include "app/client/video/AdvertisedSize.hpp"

#include <algorithm>

namespace quorvi::app::video {

PixelSize clampAdvertisedSize(std::uint16_t width, std::uint16_t height, PixelSize largestScreen) {
    if (largestScreen.width <= 0 || largestScreen.height <= 0) largestScreen = fallbackScreenSize;
    const std::int64_t maxWidth = std::int64_t{largestScreen.width} * 2;
    const std::int64_t maxHeight = std::int64_t{largestScreen.height} * 2;
    std::int64_t w = std::max<std::int64_t>(width, 2);
    std::int64_t h = std::max<std::int64_t>(height, 2);
    // Scaled by the smaller of the two ratios, in integers: w / h stays as close as it can.
    if (w > maxWidth || h > maxHeight) {
        // Compares w / maxWidth with h / maxHeight without dividing. For 7680 by 2160 on a 1920 by
        // 1080 screen the width decides: h = 2160 * 3840 / 7680 = 1080, w = 3840.
        if (w * maxHeight >= h * maxWidth) {
            h = std::max<std::int64_t>(2, h * maxWidth / w);
            w = maxWidth;
        } else {
            w = std::max<std::int64_t>(2, w * maxHeight / h);
            h = maxHeight;
        }
    }
    return {static_cast<int>(w), static_cast<int>(h)};
}

PixelSize windowSizeFor(std::uint16_t width, std::uint16_t height, PixelSize largestScreen) {
    const PixelSize clamped = clampAdvertisedSize(width, height, largestScreen);
    // Clamped sides are at least 2, so neither half is zero.
    return {clamped.width / 2, clamped.height / 2};
}

}  // namespace quorvi::app::video
