// Captured buffers of each layout to a stereo chunk.
#include "app/sidechannels/audio/StereoChunk.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvi::app {
namespace {

// Copies the values' memory as it stands, in the machine's own byte order, which is how the
// captured buffers are read back. Three floats give 12 bytes. T must be trivially copyable for the
// memcpy to be valid.
template <typename T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

TEST(StereoChunkExtraction, InterleavedFloatStereoSplitsItsChannels) {
    // Seven floats are three stereo frames and one sample over. The lone 0.9 has no right partner
    // and is dropped, so both channels keep the same length.
    const auto bytes = bytesOf(std::vector<float>{0.1F, -0.1F, 0.2F, -0.2F, 0.3F, -0.3F, 0.9F});
    const RecordedBuffer buffers[] = {{bytes, 2}};
    const auto chunk = extractStereoFloatChunk(buffers, {.sampleRate = 44100, .type = SampleType::float32});
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->left, (std::vector<float>{0.1F, 0.2F, 0.3F}));
    EXPECT_EQ(chunk->right, (std::vector<float>{-0.1F, -0.2F, -0.3F}));
    EXPECT_EQ(chunk->sampleRate, 44100);
}

TEST(StereoChunkExtraction, MonoGivesTwoEqualChannelsAndSixChannelsTheFirstTwo) {
    const auto mono = bytesOf(std::vector<float>{0.5F, 0.25F});
    // The buffer gives 0 as its channel count, so the format's channelsPerFrame of 1 decides, and
    // each sample is a frame.
    const RecordedBuffer one[] = {{mono, 0}};
    const auto chunk = extractStereoFloatChunk(one, {.channelsPerFrame = 1});
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->left, chunk->right);
    EXPECT_EQ(chunk->left, (std::vector<float>{0.5F, 0.25F}));

    const auto six = bytesOf(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Here the buffer's own count of 6 sets the stride: the frames begin at 1 and 7, so left takes
    // 1 and 7, right takes 2 and 8, and the other four channels are ignored.
    const RecordedBuffer wide[] = {{six, 6}};
    const auto surround = extractStereoFloatChunk(wide, {});
    ASSERT_TRUE(surround);
    EXPECT_EQ(surround->left, (std::vector<float>{1, 7}));
    EXPECT_EQ(surround->right, (std::vector<float>{2, 8}));
}

// The divisor is a power of two, so the quotients are exact in a float and can be compared with
// ==. -32768 gives exactly -1, while 32767 stays just below 1.
TEST(StereoChunkExtraction, SixteenBitSamplesAreDividedByThirtyTwoThousandSevenHundredSixtyEight) {
    const auto bytes = bytesOf(std::vector<std::int16_t>{-32768, 16384, 32767, -1});
    const RecordedBuffer buffers[] = {{bytes, 2}};
    const auto chunk = extractStereoFloatChunk(buffers, {.type = SampleType::signed16});
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->left, (std::vector<float>{-1.0F, 32767.0F / 32768}));
    EXPECT_EQ(chunk->right, (std::vector<float>{0.5F, -1.0F / 32768}));
}

TEST(StereoChunkExtraction, PlanarBuffersAndTwoOrMoreInterleavedOnesAreReadAsChannels) {
    const auto left = bytesOf(std::vector<float>{0.1F, 0.2F, 0.3F});
    const auto right = bytesOf(std::vector<float>{0.4F, 0.5F, 0.6F});
    const auto shortRight = bytesOf(std::vector<float>{0.4F});
    // With two mono buffers the flag makes no difference: each buffer is one channel either way.
    for (bool nonInterleaved : {true, false}) {
        const RecordedBuffer both[] = {{left, 1}, {right, 1}};
        const auto chunk = extractStereoFloatChunk(both, {.nonInterleaved = nonInterleaved});
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->left, (std::vector<float>{0.1F, 0.2F, 0.3F}));
        EXPECT_EQ(chunk->right, (std::vector<float>{0.4F, 0.5F, 0.6F}));
        // A second buffer shorter than the first is not a channel: left twice.
        const RecordedBuffer uneven[] = {{left, 1}, {shortRight, 1}};
        const auto copied = extractStereoFloatChunk(uneven, {.nonInterleaved = nonInterleaved});
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->right, copied->left);
    }
    // A single planar buffer has no second channel to offer, so left is used twice, for 16-bit
    // samples as well.
    const auto planar16 = bytesOf(std::vector<std::int16_t>{16384, -16384});
    const RecordedBuffer one[] = {{planar16, 1}};
    const auto chunk = extractStereoFloatChunk(one, {.type = SampleType::signed16, .nonInterleaved = true});
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->left, (std::vector<float>{0.5F, -0.5F}));
    EXPECT_EQ(chunk->right, chunk->left);
}

TEST(StereoChunkExtraction, NoBuffersOtherFormatsAndLessThanAFrameGiveNothing) {
    // Eight bytes are one whole stereo float frame, so in the second check only the sample type
    // can be the reason for the empty result.
    const auto bytes = bytesOf(std::vector<float>{0.1F, 0.2F});
    const RecordedBuffer buffers[] = {{bytes, 2}};
    EXPECT_FALSE(extractStereoFloatChunk({}, {}));
    EXPECT_FALSE(extractStereoFloatChunk(buffers, {.type = SampleType::other}));
    const auto half = bytesOf(std::vector<float>{0.1F});
    // One float is 4 bytes, half of the 8 a stereo frame needs.
    const RecordedBuffer partial[] = {{half, 2}};
    EXPECT_FALSE(extractStereoFloatChunk(partial, {}));
    // Three bytes do not fill even one float, so the planar path finds no sample either.
    const std::vector<std::uint8_t> three(3);
    const RecordedBuffer odd[] = {{three, 1}};
    EXPECT_FALSE(extractStereoFloatChunk(odd, {.nonInterleaved = true}));
}

}  // namespace
}  // namespace quorvi::app
