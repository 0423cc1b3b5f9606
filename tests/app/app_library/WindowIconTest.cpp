// A window's icon as the window gives it (_NET_WM_ICON): the largest whole image; a value that
// claims more than it holds gives only the images before the claim.
#include "app/platform/linux/X11WindowServer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvi::app::platform {
namespace {

// Feeds largestIcon() flat runs of 32-bit words and checks which picture it picks. An image is a
// width, a height and then width times height pixels, and the next image follows without a
// separator, so a wrong size leaves no way to find what comes after it. image() builds one such
// block and join() strings several together.
std::vector<std::uint32_t> image(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
    std::vector<std::uint32_t> out{w, h};
    // Widening w first makes the product a size_t; two 32-bit factors would wrap for large sides.
    out.insert(out.end(), std::size_t{w} * h, argb);
    return out;
}

std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(WindowIcon, TheLargestImageIsTaken) {
    // The largest image stands in the middle, so taking the first or the last one fails: 48 x 32
    // is 1536 pixels against 1024 for 32 x 32.
    const auto words = join({image(16, 16, 0xFF0000FF), image(48, 32, 0x80FF0000), image(32, 32, 0xFF00FF00)});
    const auto icon = largestIcon(words);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(48, 32));
    EXPECT_EQ(icon->pixel(47, 31), 0x80FF0000u);
}

struct MalformedCase {
    std::string name;
    std::vector<std::uint32_t> words;
    std::optional<QSize> expected;
};

class MalformedIcons : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedIcons, GiveOnlyWholeImages) {
    const auto icon = largestIcon(GetParam().words);
    ASSERT_EQ(icon.has_value(), GetParam().expected.has_value());
    if (icon) {
        EXPECT_EQ(icon->size(), *GetParam().expected);
    }
}

// In 32 bits, 0xFFFFFFFF times itself wraps to 1, and the three words that follow would then pass
// for a whole image. The 4096 x 4096 claim has only two pixels behind it, so the 8 x 8 image
// before it is the answer. The single trailing 9 is not even a complete size.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedIcons,
    ::testing::Values(MalformedCase{"Empty", {}, std::nullopt}, MalformedCase{"SizeOnly", {4, 4}, std::nullopt},
                      MalformedCase{"ZeroWidth", {0, 4, 1, 2, 3, 4}, std::nullopt},
                      MalformedCase{"ClaimsMoreThanFollows", join({image(8, 8, 1), {4096, 4096, 7, 7}}), QSize(8, 8)},
                      MalformedCase{"HugeSidesOverflow", {0xFFFFFFFF, 0xFFFFFFFF, 1, 2, 3}, std::nullopt},
                      MalformedCase{"TrailingWord", join({image(2, 2, 1), {9}}), QSize(2, 2)}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvi::app::platform
