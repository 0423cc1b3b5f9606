// A decoded picture on its way to the screen: the decoder's own 8-bit 4:2:0 planes (shared with
// it, never copied), the colour conversion they need and the presentation time. It is converted to
// 32-bit pixels only if it is shown, into the display's one image.
#pragma once

#include <cstdint>
#include <memory>

struct AVFrame;
namespace libyuv {
extern "C" {
struct YuvConstants;
}
}  // namespace libyuv

namespace quorvi::app::video {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    // The decoder's frame; its buffers go back to the decoder's pool with the last reference.
    std::shared_ptr<const AVFrame> frame;
    const libyuv::YuvConstants* colours = nullptr;
    // Seconds on the renderer's timebase.
    double presentationTime = 0;
    bool displayImmediately = false;

    // Writes width x height opaque pixels, B, G, R, 0xff in memory (as Qt's Format_RGB32 reads
    // them on little-endian machines), rows `stride` bytes apart. False without a frame.
    bool convertToArgb(std::uint8_t* argb, int stride) const;
};

}  // namespace quorvi::app::video
