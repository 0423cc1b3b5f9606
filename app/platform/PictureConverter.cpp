#include "app/platform/PictureConverter.hpp"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>

namespace quorvi::app::platform {

namespace {

// BT.709 at full range in 16-bit fixed point (each row of coefficients sums to 65536 or 0).
constexpr int kYR = 13933, kYG = 46871, kYB = 4732;
constexpr int kUR = -7509, kUG = -25259, kUB = 32768;
constexpr int kVR = 32768, kVG = -29763, kVB = -3005;

// The helpers are inlined into each variant of the row loop below, and compiled for its target.

[[gnu::always_inline]] inline std::uint32_t pixel(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);  // B, G, R, A in memory: little-endian 0xAARRGGBB
    return v;
}
[[gnu::always_inline]] inline int red(std::uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
[[gnu::always_inline]] inline int green(std::uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
[[gnu::always_inline]] inline int blue(std::uint32_t p) { return static_cast<int>(p & 0xFF); }

[[gnu::always_inline]] inline std::uint8_t luma(std::uint32_t p) {
    return static_cast<std::uint8_t>((kYR * red(p) + kYG * green(p) + kYB * blue(p) + 32768) >> 16);
}
// From the sums of four pixels' components; rounded, centred on 128 (at most 255).
[[gnu::always_inline]] inline std::uint8_t chroma(int cr, int cg, int cb, int r, int g, int b) {
    return static_cast<std::uint8_t>(std::min(((cr * r + cg * g + cb * b + (1 << 17)) >> 18) + 128, 255));
}

// Two rows `a` and `b` of 2 * `pairs` pixels: their luma rows and one row of chroma samples.
[[gnu::always_inline]] inline void rowPairLoop(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                               std::uint8_t* __restrict ya, std::uint8_t* __restrict yb, std::uint8_t* __restrict u,
                               std::uint8_t* __restrict v, int pairs) {
    for (int x = 0; x < pairs; ++x) {
        const std::uint32_t p0 = pixel(a + 8 * x), p1 = pixel(a + 8 * x + 4);
        const std::uint32_t p2 = pixel(b + 8 * x), p3 = pixel(b + 8 * x + 4);
        ya[2 * x] = luma(p0);
        ya[2 * x + 1] = luma(p1);
        yb[2 * x] = luma(p2);
        yb[2 * x + 1] = luma(p3);
        const int r = red(p0) + red(p1) + red(p2) + red(p3);
        const int g = green(p0) + green(p1) + green(p2) + green(p3);
        const int bl = blue(p0) + blue(p1) + blue(p2) + blue(p3);
        u[x] = chroma(kUR, kUG, kUB, r, g, bl);
        v[x] = chroma(kVR, kVG, kVB, r, g, bl);
    }
}

// The loop vectorised even at -O2 (whose cheap cost model leaves it scalar): for AVX2 where the
// processor has it, else for the baseline. The choice is made at run time, not by a resolver the
// loader runs (that would run before a sanitizer's runtime is ready, and crash under
// ThreadSanitizer).
#if defined(__x86_64__)
__attribute__((target("avx2"), optimize("-fvect-cost-model=dynamic"))) void rowPairAvx2(
    const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* u, std::uint8_t* v,
    int pairs) {
    rowPairLoop(a, b, ya, yb, u, v, pairs);
}
#endif

__attribute__((optimize("-fvect-cost-model=dynamic"))) void rowPairBaseline(const std::uint8_t* a, const std::uint8_t* b,
                                                                           std::uint8_t* ya, std::uint8_t* yb,
                                                                           std::uint8_t* u, std::uint8_t* v, int pairs) {
    rowPairLoop(a, b, ya, yb, u, v, pairs);
}

void rowPair(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* u,
             std::uint8_t* v, int pairs) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return rowPairAvx2(a, b, ya, yb, u, v, pairs);
#endif
    rowPairBaseline(a, b, ya, yb, u, v, pairs);
}

// The last column of an odd width: its pixels stand for the missing right-hand ones.
void lastColumn(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* u,
                std::uint8_t* v) {
    const std::uint32_t p0 = pixel(a), p2 = pixel(b);
    *ya = luma(p0);
    *yb = luma(p2);
    const int r = 2 * (red(p0) + red(p2)), g = 2 * (green(p0) + green(p2)), bl = 2 * (blue(p0) + blue(p2));
    *u = chroma(kUR, kUG, kUB, r, g, bl);
    *v = chroma(kVR, kVG, kVB, r, g, bl);
}

void toI420(const std::uint8_t* bgra, int width, int height, int stride, Picture& out) {
    out.data.resize(Picture::bytesFor(PixelFormat::i420, width, height));
    std::uint8_t* y = out.data.data() + out.planeOffset(0);
    std::uint8_t* u = out.data.data() + out.planeOffset(1);
    std::uint8_t* v = out.data.data() + out.planeOffset(2);
    const int chromaStride = out.stride(1);
    // Luma rows of an odd height's last pair go to a scratch row: the last row counts twice.
    std::vector<std::uint8_t> spare;
    for (int row = 0; row < height; row += 2) {
        const std::uint8_t* a = bgra + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride);
        const bool pair = row + 1 < height;
        const std::uint8_t* b = pair ? a + stride : a;
        std::uint8_t* ya = y + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        std::uint8_t* yb = ya + width;
        if (!pair) {
            spare.resize(static_cast<std::size_t>(width));
            yb = spare.data();
        }
        std::uint8_t* ur = u + static_cast<std::size_t>(row / 2) * static_cast<std::size_t>(chromaStride);
        std::uint8_t* vr = v + static_cast<std::size_t>(row / 2) * static_cast<std::size_t>(chromaStride);
        rowPair(a, b, ya, yb, ur, vr, width / 2);
        if (width % 2) {
            const int x = width - 1;
            lastColumn(a + 4 * x, b + 4 * x, ya + x, yb + x, ur + x / 2, vr + x / 2);
        }
    }
}

}  // namespace

bool PictureConverter::convert(const std::uint8_t* bgra, int width, int height, int stride, PixelFormat format,
                               int outWidth, int outHeight, Picture& out) {
    if (!bgra || width < 1 || height < 1 || outWidth < 1 || outHeight < 1 || stride < width * 4)
        return false;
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
    if (format == PixelFormat::i420) {
        toI420(source, outWidth, outHeight, sourceStride, out);
        return true;
    }
    if (source == bgra) {
        out.data.resize(Picture::bytesFor(PixelFormat::bgra, outWidth, outHeight));
        for (int y = 0; y < outHeight; ++y)
            std::memcpy(out.data.data() + static_cast<std::size_t>(y) * outWidth * 4,
                        bgra + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(outWidth) * 4);
    }
    return true;
}

}  // namespace quorvi::app::platform
