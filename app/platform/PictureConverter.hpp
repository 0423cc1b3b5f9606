// Scales BGRA pictures (libyuv) and converts them to I420 with BT.709 coefficients at full range,
// each chroma sample the mean of its four pixels. libyuv converts to BT.601 only and libswscale
// takes about six times as long at 1920 x 1080, so the conversion is our own: integer arithmetic
// in rows the compiler vectorises (AVX2 where the processor has it). One converter keeps its
// scaling buffer between calls; not for use by two threads at once.
#pragma once

#include "app/platform/Picture.hpp"

#include <cstdint>
#include <vector>

namespace quorvi::app::platform {

class PictureConverter {
public:
    // Fills `out` (format, size and data; its time is left alone) from `bgra` of `width` x `height`
    // with `stride` bytes a row. False for sizes below 1 or a bad stride. The
    // fourth byte of each pixel is read only for BGRA output.
    bool convert(const std::uint8_t* bgra, int width, int height, int stride, PixelFormat format, int outWidth,
                 int outHeight, Picture& out);

private:
    std::vector<std::uint8_t> scaled_;
};

}  // namespace quorvi::app::platform
