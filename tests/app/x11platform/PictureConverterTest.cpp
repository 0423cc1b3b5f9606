#include "app/platform/PictureConverter.hpp"

#include <gtest/gtest.h>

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
    PictureConverter converter(2);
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
