#include "app/platform/PictureConverter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvi::app::platform {
namespace {

struct Rgb {
    int r, g, b;
};

std::vector<std::uint8_t> solid(int w, int h, Rgb c) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<std::uint8_t>(c.b);
        px[i + 1] = static_cast<std::uint8_t>(c.g);
        px[i + 2] = static_cast<std::uint8_t>(c.r);
        px[i + 3] = 255;
    }
    return px;
}

TEST(PictureConverter, I420IsBt709FullRange) {
    PictureConverter converter;
    const Rgb colours[] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {48, 96, 192}};
    for (const Rgb& c : colours) {
        const auto px = solid(64, 48, c);
        Picture out;
        ASSERT_TRUE(converter.convert(px.data(), 64, 48, 64 * 4, PixelFormat::i420, 64, 48, out));
        ASSERT_EQ(out.data.size(), Picture::bytesFor(PixelFormat::i420, 64, 48));
        // BT.709 at full range: no footroom or headroom, chroma centred on 128.
        const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
        const double u = (c.b - y) / 1.8556 + 128, v = (c.r - y) / 1.5748 + 128;
        const int at = 20 * 64 + 30, chroma = 10 * 32 + 15;
        EXPECT_NEAR(out.data[out.planeOffset(0) + at], y, 2) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(out.data[out.planeOffset(1) + chroma], std::clamp(u, 0.0, 255.0), 2) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(out.data[out.planeOffset(2) + chroma], std::clamp(v, 0.0, 255.0), 2) << c.r << "," << c.g << "," << c.b;
    }
}

// BT.709 at full range of one colour: Y, U, V.
std::array<double, 3> bt709(double r, double g, double b) {
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {y, std::clamp((b - y) / 1.8556 + 128, 0.0, 255.0), std::clamp((r - y) / 1.5748 + 128, 0.0, 255.0)};
}

// Each chroma sample is the mean of its (up to) four pixels, for even and odd sizes, with rows
// padded beyond the pixels (the padding holds a colour that must not show).
TEST(PictureConverter, ChromaIsTheMeanOfItsPixelsAtEverySize) {
    const Rgb red{230, 20, 20}, blue{20, 40, 230}, white{250, 250, 250}, green{20, 200, 40};
    // A pixel's colour: a red and blue checker, with a green last column and a white last row when
    // the size is odd (their chroma samples cover them alone, or the corner).
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{4, 2}, Case{5, 3}, Case{7, 4}, Case{6, 5}, Case{1, 1}}) {
        const int stride = c.w * 4 + 12;
        std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * c.h, 0x7F);
        const auto colour = [&](int x, int y) {
            if (c.h % 2 && y == c.h - 1) return white;
            if (c.w % 2 && x == c.w - 1) return green;
            return (x + y) % 2 ? blue : red;
        };
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const Rgb k = colour(x, y);
                std::uint8_t* p = px.data() + y * stride + x * 4;
                p[0] = static_cast<std::uint8_t>(k.b), p[1] = static_cast<std::uint8_t>(k.g), p[2] = static_cast<std::uint8_t>(k.r), p[3] = 255;
            }
        PictureConverter converter;
        Picture out;
        ASSERT_TRUE(converter.convert(px.data(), c.w, c.h, stride, PixelFormat::i420, c.w, c.h, out));
        ASSERT_EQ(out.data.size(), Picture::bytesFor(PixelFormat::i420, c.w, c.h)) << c.w << "x" << c.h;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const Rgb k = colour(x, y);
                EXPECT_NEAR(out.data[out.planeOffset(0) + static_cast<std::size_t>(y * c.w + x)], bt709(k.r, k.g, k.b)[0], 1)
                    << c.w << "x" << c.h << " luma at " << x << "," << y;
            }
        const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        for (int sy = 0; sy < ch; ++sy)
            for (int sx = 0; sx < cw; ++sx) {
                // The mean colour of the pixels the sample covers.
                double r = 0, g = 0, b = 0;
                int n = 0;
                for (int y = 2 * sy; y < std::min(2 * sy + 2, c.h); ++y)
                    for (int x = 2 * sx; x < std::min(2 * sx + 2, c.w); ++x, ++n) {
                        const Rgb k = colour(x, y);
                        r += k.r, g += k.g, b += k.b;
                    }
                const auto want = bt709(r / n, g / n, b / n);
                const std::size_t at = static_cast<std::size_t>(sy * cw + sx);
                EXPECT_NEAR(out.data[out.planeOffset(1) + at], want[1], 1) << c.w << "x" << c.h << " U at " << sx << "," << sy;
                EXPECT_NEAR(out.data[out.planeOffset(2) + at], want[2], 1) << c.w << "x" << c.h << " V at " << sx << "," << sy;
            }
    }
}

TEST(PictureConverter, ScalingKeepsQuadrantsAndStrideIsHonoured) {
    // 8 x 8 in quadrants, rows padded to 40 bytes.
    const int w = 8, h = 8, stride = 40;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * h, 0xEE);
    const Rgb q[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb& c = q[(y >= h / 2) * 2 + (x >= w / 2)];
            std::uint8_t* p = px.data() + y * stride + x * 4;
            p[0] = static_cast<std::uint8_t>(c.b), p[1] = static_cast<std::uint8_t>(c.g), p[2] = static_cast<std::uint8_t>(c.r), p[3] = 255;
        }
    PictureConverter converter;
    Picture out;
    ASSERT_TRUE(converter.convert(px.data(), w, h, stride, PixelFormat::bgra, 2, 2, out));
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.data.size(), 16u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(out.data[k * 4 + 2], q[k].r) << k;
        EXPECT_EQ(out.data[k * 4 + 1], q[k].g) << k;
        EXPECT_EQ(out.data[k * 4 + 0], q[k].b) << k;
    }
    ASSERT_TRUE(converter.convert(px.data(), w, h, stride, PixelFormat::bgra, w, h, out));
    EXPECT_EQ(out.data.size(), static_cast<std::size_t>(w * h * 4)) << "the padding is dropped";
    EXPECT_EQ(out.data[(h - 1) * w * 4 + (w - 1) * 4], 255) << "the last pixel is the white quadrant's";
    EXPECT_FALSE(converter.convert(px.data(), 0, h, stride, PixelFormat::bgra, w, h, out));
    EXPECT_FALSE(converter.convert(px.data(), w, h, 16, PixelFormat::bgra, w, h, out)) << "stride shorter than a row";
}

}  // namespace
}  // namespace quorvi::app::platform
