// The size a packet advertises for its window (twice the window's size in points) comes from the
// host; the proxy sizes its window from it only after clamping it to twice the client's largest
// screen, keeping its shape, so a host cannot make the client allocate a window of any size.
#pragma once

#include <cstdint>

namespace quorvi::app::video {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Assumed when the client has no screen.
constexpr PixelSize fallbackScreenSize{1920, 1080};

// The advertised size scaled down, if it must be, to fit twice `largestScreen` (in points); each
// side at least 2.
PixelSize clampAdvertisedSize(std::uint16_t width, std::uint16_t height, PixelSize largestScreen);

// The window's size in points for an advertised size: half the clamped size.
PixelSize windowSizeFor(std::uint16_t width, std::uint16_t height, PixelSize largestScreen);

}  // namespace quorvi::app::video
