// Scales BGRA pictures (libyuv) and converts them to I420 with BT.709 coefficients at full range
// (libswscale, on worker threads: the installed libyuv has no such conversion). One converter keeps
// its scaler between calls of the same sizes; not for use by two threads at once.
#pragma once

#include "app/platform/Picture.hpp"

#include <cstdint>
#include <memory>

struct SwsContext;

namespace quorvi::app::platform {

class PictureConverter {
public:
    // `threads`: libswscale's worker threads for the conversion (0: as many as cores).
    explicit PictureConverter(int threads = 0);
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Fills `out` (format, size and data; its time is left alone) from `bgra` of `width` x `height`
    // with `stride` bytes a row. False for sizes below 1, or when the conversion fails.
    bool convert(const std::uint8_t* bgra, int width, int height, int stride, PixelFormat format, int outWidth,
                 int outHeight, Picture& out);

private:
    bool toI420(const std::uint8_t* bgra, int width, int height, int stride, Picture& out);

    int threads_;
    SwsContext* sws_ = nullptr;
    int swsWidth_ = 0, swsHeight_ = 0;
    std::vector<std::uint8_t> scaled_;
};

}  // namespace quorvi::app::platform
