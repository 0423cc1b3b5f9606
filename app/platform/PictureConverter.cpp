#include "app/platform/PictureConverter.hpp"

#include <libyuv/scale_argb.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace quorvi::app::platform {

PictureConverter::PictureConverter(int threads) : threads_(threads) {}

PictureConverter::~PictureConverter() { sws_freeContext(sws_); }

bool PictureConverter::convert(const std::uint8_t* bgra, int width, int height, int stride, PixelFormat format,
                               int outWidth, int outHeight, Picture& out) {
    if (!bgra || width < 1 || height < 1 || outWidth < 1 || outHeight < 1 || stride < width * 4) return false;
    const std::uint8_t* source = bgra;
    int sourceStride = stride;
    if (outWidth != width || outHeight != height) {
        std::vector<std::uint8_t>& target = format == PixelFormat::bgra ? out.data : scaled_;
        target.resize(Picture::bytesFor(PixelFormat::bgra, outWidth, outHeight));
        if (libyuv::ARGBScale(bgra, stride, width, height, target.data(), outWidth * 4, outWidth, outHeight,
                              libyuv::kFilterBox) != 0)
            return false;
        source = target.data();
        sourceStride = outWidth * 4;
    }
    out.width = outWidth;
    out.height = outHeight;
    out.format = format;
    if (format == PixelFormat::i420) return toI420(source, outWidth, outHeight, sourceStride, out);
    if (source == bgra) {
        out.data.resize(Picture::bytesFor(PixelFormat::bgra, outWidth, outHeight));
        for (int y = 0; y < outHeight; ++y)
            std::memcpy(out.data.data() + static_cast<std::size_t>(y) * outWidth * 4,
                        bgra + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(outWidth) * 4);
    }
    return true;
}

bool PictureConverter::toI420(const std::uint8_t* bgra, int width, int height, int stride, Picture& out) {
    if (!sws_ || swsWidth_ != width || swsHeight_ != height) {
        sws_freeContext(sws_);
        sws_ = sws_alloc_context();
        if (!sws_) return false;
        av_opt_set_int(sws_, "srcw", width, 0);
        av_opt_set_int(sws_, "srch", height, 0);
        av_opt_set_int(sws_, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(sws_, "dstw", width, 0);
        av_opt_set_int(sws_, "dsth", height, 0);
        av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(sws_, "sws_flags", SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, 0);
        av_opt_set_int(sws_, "threads", threads_, 0);
        if (sws_init_context(sws_, nullptr, nullptr) < 0) {
            sws_freeContext(sws_);
            sws_ = nullptr;
            return false;
        }
        // RGB in (the table is not used for it), BT.709 out, both at full range.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(sws_, bt709, 1, bt709, 1, 0, 1 << 16, 1 << 16);
        swsWidth_ = width;
        swsHeight_ = height;
    }
    out.data.resize(Picture::bytesFor(PixelFormat::i420, width, height));
    AVFrame* src = av_frame_alloc();
    AVFrame* dst = av_frame_alloc();
    bool ok = src && dst;
    if (ok) {
        src->format = AV_PIX_FMT_BGRA;
        src->width = width;
        src->height = height;
        src->data[0] = const_cast<std::uint8_t*>(bgra);
        src->linesize[0] = stride;
        src->color_range = AVCOL_RANGE_JPEG;
        dst->format = AV_PIX_FMT_YUV420P;
        dst->width = width;
        dst->height = height;
        for (int plane = 0; plane < 3; ++plane) {
            dst->data[plane] = out.data.data() + out.planeOffset(plane);
            dst->linesize[plane] = out.stride(plane);
        }
        dst->color_range = AVCOL_RANGE_JPEG;
        dst->colorspace = AVCOL_SPC_BT709;
        // A frame without a buffer gets one of libswscale's own: ours is lent to it instead.
        dst->buf[0] = av_buffer_create(out.data.data(), out.data.size(), [](void*, std::uint8_t*) {}, nullptr, 0);
        ok = dst->buf[0] != nullptr;
    }
    if (ok) {
        ok = sws_scale_frame(sws_, dst, src) >= 0;
    }
    av_frame_free(&src);
    av_frame_free(&dst);
    return ok;
}

}  // namespace quorvi::app::platform
