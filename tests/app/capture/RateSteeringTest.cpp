// The rate controls above the encoders, on scripted unit sizes: x264's quality steering and the
// forced-quantiser control of x265 (its VBV, its steering to the average, a new rate in place).
#include "app/capture/ForcedQpRateControl.hpp"
#include "app/capture/QualitySteering.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvi::app {
namespace {

// 1 Mbit/s at 20 fps: windows of 5 frames, 50,000 bits a frame on average; the limit 200,000
// bytes a second, so a VBV of 1.6 Mbit filled by 80,000 bits a frame.
constexpr std::int64_t rate = 1'000'000, limit = 200'000, fps = 20;
constexpr std::size_t averageFrameBytes = rate / fps / 8;

TEST(QualitySteering, AWindowAboveTheAverageCoarsensBelowItRefinesWithinTheRange) {
    struct Case {
        const char* name;
        double start;
        double bytesFactor;  // of the average frame
        double expected;     // after one window
    } cases[] = {
        {"twice the average: +6 x log2(2) x 0.4", 30, 2, 32.4},
        {"half the average", 30, 0.5, 27.6},
        {"the average itself: no step", 30, 1, 30},
        {"far above: at most +4", 30, 64, 34},
        {"nothing at all: the largest step finer", 30, 0, 26},
        {"kept within the coarsest", 50, 8, 51},
        {"kept within the finest", 19, 0.25, 18},
    };
    for (const Case& c : cases) {
        QualitySteering steering(c.start, 18, 51);
        std::optional<double> moved;
        for (int i = 0; i < 5; ++i) {
            ASSERT_FALSE(moved) << c.name << ": a step only at the window's end";
            moved = steering.onUnit(static_cast<std::size_t>(averageFrameBytes * c.bytesFactor), rate, fps);
        }
        EXPECT_NEAR(steering.crf(), c.expected, 1e-9) << c.name;
        EXPECT_EQ(moved.has_value(), c.expected != c.start) << c.name;
    }
}

TEST(QualitySteering, ANewRateMovesTheQualityToWhereTheLastWindowWouldMeetIt) {
    QualitySteering steering(30, 18, 51);
    steering.retarget(rate / 4, fps);
    EXPECT_EQ(steering.crf(), 30) << "no window yet: nothing to go by";
    for (int i = 0; i < 5; ++i) steering.onUnit(averageFrameBytes, rate, fps);
    steering.retarget(rate / 4, fps);
    EXPECT_NEAR(steering.crf(), 42, 1e-9) << "a quarter of the bits: +12";
    QualitySteering faster(30, 18, 51);
    for (int i = 0; i < 5; ++i) faster.onUnit(averageFrameBytes, rate, fps);
    faster.retarget(rate / 4, fps * 2);
    EXPECT_NEAR(faster.crf(), 48, 1e-9) << "a quarter of the rate at twice the frame rate: an eighth per frame";
    EXPECT_NEAR(startingQuantiser(20, 2'000'000, 20, 100'000), 20, 1e-9) << "one bit per pixel";
    EXPECT_NEAR(startingQuantiser(20, 500'000, 20, 100'000), 32, 1e-9);
}

// (Four pictures at most: the steering's window of five does not end.)
TEST(ForcedQpRateControl, APictureThatWouldNotFitTheBufferGetsACoarserQuantiser) {
    ForcedQpRateControl control(30, 20, 51);
    control.setRate(rate, limit, fps);
    EXPECT_EQ(control.bufferBits(), 1'600'000);
    EXPECT_EQ(control.bufferFill(), 1'440'000) << "a new stream's buffer is nine tenths full";
    // Frames of 800,000 bits at 30: the buffer holds two, the third waits for the fill.
    EXPECT_EQ(control.quantiserFor(true), 30) << "nothing to predict the first by";
    control.onUnit(100'000, true);
    EXPECT_EQ(control.quantiserFor(false), 30) << "no other frame yet";
    control.onUnit(100'000, false);
    EXPECT_DOUBLE_EQ(control.bufferFill(), 1'520'000 - 800'000 + 80'000 - 800'000);
    // 80,000 bits can be had: 800,000 x 2^(-(q - 30) / 6) <= 80,000 from q = 50 on.
    EXPECT_EQ(control.quantiserFor(false), 50);
    control.onUnit(100'000, false);
    EXPECT_DOUBLE_EQ(control.bufferFill(), 80'000 - 800'000) << "what the buffer lacks stays owed";
    EXPECT_EQ(control.quantiserFor(false), 51) << "no quantiser makes it fit: the coarsest";
}

TEST(ForcedQpRateControl, AKeyframeIsPredictedFromTheLastKeyframe) {
    ForcedQpRateControl control(30, 20, 51);
    control.setRate(rate, limit, fps);
    control.quantiserFor(true);
    control.onUnit(150'000, true);  // 1,200,000 bits
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(control.quantiserFor(false), 30) << "80 bits fit at the base";
        control.onUnit(10, false);
    }
    // The buffer holds 1,520,000 - 1,200,000 + 2 x 80,000 - 2 x 80 + 80,000 = 559,840 bits:
    // 1,200,000 x 2^(-(q - 30) / 6) fits from 37 on.
    EXPECT_EQ(control.quantiserFor(true), 37);
}

TEST(ForcedQpRateControl, TheBaseFollowsTheAverageAndANewRateAtOnce) {
    ForcedQpRateControl control(30, 20, 51);
    control.setRate(rate, limit, fps);
    // Windows at twice the average: +2.4 each.
    for (int i = 0; i < 5; ++i) {
        control.quantiserFor(false);
        control.onUnit(2 * averageFrameBytes, false);
    }
    EXPECT_NEAR(control.baseQuantiser(), 32.4, 1e-9);
    // A quarter of the rate and a smaller limit: the base moves by the last window's distance
    // (twice the old average is eight times the new: +18), the buffer keeps no more than it holds.
    control.setRate(rate / 4, limit / 4, fps);
    EXPECT_NEAR(control.baseQuantiser(), 50.4, 1e-9);
    EXPECT_EQ(control.bufferBits(), 400'000);
    EXPECT_LE(control.bufferFill(), 400'000);
    EXPECT_EQ(control.limitBytesPerSecond(), limit / 4);
    EXPECT_EQ(control.bitRate(), rate / 4);
}

}  // namespace
}  // namespace quorvi::app
