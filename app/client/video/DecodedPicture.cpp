/*
 * Passes the frame's three planes, each with its own row length, to libyuv with the picture's
 * colour constants, and turns a non-zero result into false.
 */
#include "app/client/video/DecodedPicture.hpp"

extern "C" {
#include <libavutil/frame.h>
}
#include <libyuv/convert_argb.h>

namespace quorvi::app::video {

bool DecodedPicture::convertToArgb(std::uint8_t* argb, int stride) const {
    if (!frame || colours == nullptr) return false;
    return libyuv::I420ToARGBMatrix(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                                    frame->data[2], frame->linesize[2], argb, stride, colours, width, height) == 0;
}

}  // namespace quorvi::app::video
