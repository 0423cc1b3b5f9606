// A captured picture: BGRA (one plane, alpha last in memory) or I420 (Y, then U, then V, each plane
// tightly packed), with the time it was taken.
#pragma once

#include "app/support/Clock.hpp"

#include <cstdint>
#include <vector>

namespace quorvi::app::platform {

enum class PixelFormat { bgra, i420 };

struct Picture {
    PixelFormat format = PixelFormat::bgra;
    int width = 0;
    int height = 0;
    SteadyTime time{};
    std::vector<std::uint8_t> data;
    // The source saw nothing new since its last picture (a repeat of it). X11 sources never say so.
    bool idle = false;

    // BGRA: 4 * width bytes a row. I420: the chroma planes are half size, rounded up.
    int stride(int plane) const { return format == PixelFormat::bgra ? width * 4 : plane == 0 ? width : (width + 1) / 2; }
    std::size_t planeOffset(int plane) const {
        const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2);
        return plane == 0 ? 0 : plane == 1 ? luma : luma + chroma;
    }
    static std::size_t bytesFor(PixelFormat f, int w, int h) {
        if (f == PixelFormat::bgra) return static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
        return static_cast<std::size_t>(w) * static_cast<std::size_t>(h) +
               2 * static_cast<std::size_t>((w + 1) / 2) * static_cast<std::size_t>((h + 1) / 2);
    }
};

}  // namespace quorvi::app::platform
