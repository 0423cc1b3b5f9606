/*
 * Checks the arithmetic and the decisions around the download bursts. A burst's outcome, bytes and
 * elapsed time, gives a rate and also decides whether a second burst follows and how large it is.
 * The figure shown for the downlink is rounded separately. The tests are independent and
 * concentrate on the values at each limit.
 */
#include "core/diagnosis/DownloadBurst.hpp"

#include <gtest/gtest.h>

namespace quorvi::diagnosis {
namespace {

using namespace std::chrono_literals;

TEST(DownloadBurstTest, Rate) {
    // 262,144 bytes × 8 = 2,097,152 bits in 0.04 s, which is 52.4288 million bits per second.
    EXPECT_DOUBLE_EQ(burst_rate_mbps({262'144, 40ms}), 52.4288);
    EXPECT_DOUBLE_EQ(burst_rate_mbps({2'500'000, 1s}), 20.0);
    EXPECT_DOUBLE_EQ(burst_rate_mbps({0, 40ms}), 0.0) << "nothing came";
    EXPECT_DOUBLE_EQ(burst_rate_mbps({262'144, 1ms}), 0.0) << "too short to time";
    EXPECT_GT(burst_rate_mbps({262'144, 1001us}), 0.0);
}

TEST(DownloadBurstTest, SecondBurstDecidedOnTheFirst) {
    struct Case {
        const char* name;
        BurstOutcome first;
        bool is_live;
        std::optional<DownloadBurst> expected;
    };
    // The limits are exclusive for time and inclusive for bytes: 339 ms with 200,000 bytes still
    // earns a small burst, while 340 ms or 199,999 bytes earns none. A live session gets the small
    // burst where its own session would get the large one.
    const Case cases[] = {
        {"fast and full, own session", {262'144, 40ms}, false, kLargeSecondBurst},
        {"fast and full, live session", {262'144, 40ms}, true, kSmallSecondBurst},
        {"256 KiB in 50 ms, own session", {262'144, 50ms}, false, kLargeSecondBurst},
        {"256 KiB in 50 ms, live session", {262'144, 50ms}, true, kSmallSecondBurst},
        {"80 ms is not below 80 ms", {262'144, 80ms}, false, kSmallSecondBurst},
        {"under 340 ms", {200'000, 339ms}, false, kSmallSecondBurst},
        {"340 ms is too slow", {262'144, 340ms}, false, std::nullopt},
        {"400 ms", {262'144, 400ms}, true, std::nullopt},
        {"150,000 bytes, however fast", {150'000, 2ms}, false, std::nullopt},
        {"one byte short of 200,000", {199'999, 2ms}, false, std::nullopt},
        {"nothing answered", {0, 2400ms}, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(second_burst(c.first, c.is_live), c.expected) << c.name;
}

TEST(DownloadBurstTest, BurstSizes) {
    // The product, 2 × 131,072 = 262,144 bytes, is the full first burst used in the cases above.
    EXPECT_EQ(kFirstBurst, (DownloadBurst{2, 128 * 1024}));
    EXPECT_EQ(kLargeSecondBurst, (DownloadBurst{4, 384 * 1024}));
    EXPECT_EQ(kSmallSecondBurst, (DownloadBurst{2, 256 * 1024}));
}

TEST(DownloadBurstTest, DownlinkFigureToOneDecimal) {
    EXPECT_EQ(downlink_figure(0), 0.0f);
    EXPECT_EQ(downlink_figure(123.456), 123.5f);
    EXPECT_EQ(downlink_figure(12.345), 12.3f);
    // 0.25 and 2.25 are exact in binary, so they are true ties; rounding half to even would give
    // 0.2 and 2.2.
    EXPECT_EQ(downlink_figure(0.25), 0.3f) << "half away from zero";
    EXPECT_EQ(downlink_figure(2.25), 2.3f);
    EXPECT_EQ(downlink_figure(0.04), 0.0f);
    EXPECT_EQ(downlink_figure(52.4288), 52.4f);
    EXPECT_EQ(downlink_figure(9876.54), 9876.5f);
}

}  // namespace
}  // namespace quorvi::diagnosis
