/*
 * Fixes the byte layout of video and audio frames and the errors for headers that are refused.
 * Golden byte arrays are compared with what encode_frame gives and are read back with
 * decode_header, so a mistake made alike in both directions still shows. Bad headers are made by
 * cutting a golden one short or overwriting its bytes. The last tests cover the flag bits and
 * SharedBytes, which holds the payloads.
 */
#include "core/protocol/AudioFrame.hpp"
#include "core/protocol/VideoFrame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const SharedBytes& b) { return {b.begin(), b.end()}; }

std::string error_text(const QuorviError& e) { return e.to_string(); }

// The header is 23 bytes, big-endian: codec 02, flags 01, a reserved byte, window id 7FFFFF00,
// eight bytes of timestamp ending in 0F4240 (1,000,000), width 0780 (1920), height 0438 (1080) and
// payload length 00000003; then the payload AA BB CC.
const Bytes kVideoGolden = {0x02, 0x01, 0x00, 0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F,
                            0x42, 0x40, 0x07, 0x80, 0x04, 0x38, 0x00, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC};

VideoFrame golden_video_frame() {
    return VideoFrame{.codec = 2,
                      .flags = 1,
                      .window_id = 0x7fffff00,
                      .timestamp_us = 1'000'000,
                      .width = 1920,
                      .height = 1080,
                      .payload = SharedBytes::copy_of(Bytes{0xAA, 0xBB, 0xCC})};
}

TEST(VideoFrameTest, EncodesTheGoldenBytes) {
    EXPECT_EQ(bytes_of(golden_video_frame().encode_frame()), kVideoGolden);
}

TEST(VideoFrameTest, HeaderOfTheGoldenBytesRoundTrips) {
    const auto header = VideoFrame::decode_header(kVideoGolden);
    ASSERT_TRUE(header.has_value()) << header.error().to_string();
    EXPECT_EQ(*header, (VideoFrameHeader{.codec = 2,
                                         .flags = 1,
                                         .window_id = 0x7fffff00,
                                         .timestamp_us = 1'000'000,
                                         .width = 1920,
                                         .height = 1080,
                                         .payload_len = 3}));
    // Exactly the 23 header bytes are enough; the payload is the caller's to read.
    const Bytes first23(kVideoGolden.begin(), kVideoGolden.begin() + 23);
    EXPECT_EQ(VideoFrame::decode_header(first23), header);
}

// Fields filled with ones would show a value cut short, sign-extended or run into its neighbour.
// With an empty payload the frame is the header alone.
TEST(VideoFrameTest, EveryFieldKeepsItsExtremes) {
    const VideoFrame frame{.codec = 1,
                           .flags = 0xFE,
                           .window_id = 0xFFFFFFFF,
                           .timestamp_us = 0xFFFFFFFFFFFFFFFF,
                           .width = 0xFFFF,
                           .height = 1,
                           .payload = {}};
    const auto encoded = frame.encode_frame();
    ASSERT_EQ(encoded.size(), 23u);
    const auto header = VideoFrame::decode_header(encoded);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(*header, (VideoFrameHeader{1, 0xFE, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xFFFF, 1, 0}));
}

struct VideoHeaderCase {
    std::string name;
    Bytes bytes;
    std::string error;  // empty: accepted
};

// Works on its own copy and overwrites from index at without growing it, so at plus the number of
// new bytes must not pass the end.
Bytes patched(Bytes b, std::size_t at, std::initializer_list<std::uint8_t> with) {
    for (auto v : with) b[at++] = v;
    return b;
}

// The rows with two faults show the order of the checks: size first, then codec, then payload
// length. The length sits in bytes 19 to 22; 01 00 00 00 is 16777216, the largest accepted, and
// one more is refused.
TEST(VideoFrameTest, DecodeHeaderChecksInOrder) {
    const Bytes h(kVideoGolden.begin(), kVideoGolden.begin() + 23);
    const std::vector<VideoHeaderCase> cases = {
        {"22 bytes", Bytes(h.begin(), h.end() - 1), "protocol error: video header truncated"},
        {"empty", {}, "protocol error: video header truncated"},
        {"truncated beats bad codec", patched(Bytes(h.begin(), h.end() - 1), 0, {9}),
         "protocol error: video header truncated"},
        {"codec 3", patched(h, 0, {3}), "protocol error: unknown video codec: 3"},
        {"codec 0", patched(h, 0, {0}), "protocol error: unknown video codec: 0"},
        {"codec beats length", patched(h, 0, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0xFF, 0xFF, 0xFF, 0xFF}),
         "protocol error: unknown video codec: 255"},
        {"reserved byte ignored", patched(h, 2, {0xFF}), ""},
        {"length at the limit", patched(h, 19, {0x01, 0x00, 0x00, 0x00}), ""},
        {"length over the limit", patched(h, 19, {0x01, 0x00, 0x00, 0x01}),
         "protocol error: video frame too large: 16777217"},
        {"length max", patched(h, 19, {0xFF, 0xFF, 0xFF, 0xFF}),
         "protocol error: video frame too large: 4294967295"},
    };
    for (const auto& c : cases) {
        const auto r = VideoFrame::decode_header(c.bytes);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().kind(), QuorviError::Kind::Protocol) << c.name;
            EXPECT_EQ(error_text(r.error()), c.error) << c.name;
        }
    }
    EXPECT_EQ(VideoFrame::decode_header(patched(h, 19, {0x01, 0x00, 0x00, 0x00}))->payload_len,
              16'777'216u);
}

// The header is 18 bytes, big-endian: codec 03, flags 00, channels 02, a reserved byte, sample
// rate 0000BB80 (48000), eight bytes of timestamp ending in 4E20 (20000) and payload length 0002;
// then the payload 11 22.
const Bytes kAudioGolden = {0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0xBB, 0x80, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x4E, 0x20, 0x00, 0x02, 0x11, 0x22};

TEST(AudioFrameTest, EncodesTheGoldenBytesAndReadsThemBack) {
    const AudioFrame frame{.codec = 3,
                           .flags = 0,
                           .channels = 2,
                           .sample_rate = 48000,
                           .timestamp_us = 20000,
                           .payload = SharedBytes::copy_of(Bytes{0x11, 0x22})};
    const auto encoded = frame.encode_frame();
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(bytes_of(*encoded), kAudioGolden);

    const auto header = AudioFrame::decode_header(kAudioGolden);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(*header, (AudioFrameHeader{.codec = 3,
                                         .flags = 0,
                                         .channels = 2,
                                         .sample_rate = 48000,
                                         .timestamp_us = 20000,
                                         .payload_len = 2}));
}

// The length field has two bytes, so 65535 (FF FF) is the largest payload and the encoder must
// refuse 65536, whose low two bytes alone would read as 0. The largest frame is checked at its
// last index, 18 + 65534, to show that the payload reaches the end.
TEST(AudioFrameTest, PayloadLengthLimit) {
    AudioFrame frame{
        .codec = 1, .flags = 2, .channels = 1, .sample_rate = 8000, .timestamp_us = 1, .payload = {}};

    const auto empty = frame.encode_frame();
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->size(), 18u);
    EXPECT_EQ(AudioFrame::decode_header(*empty)->payload_len, 0);

    frame.payload = SharedBytes::copy_of(Bytes(65535, 0x5A));
    const auto largest = frame.encode_frame();
    ASSERT_TRUE(largest.has_value());
    ASSERT_EQ(largest->size(), 18u + 65535u);
    EXPECT_EQ((*largest)[16], 0xFF);
    EXPECT_EQ((*largest)[17], 0xFF);
    EXPECT_EQ((*largest)[18 + 65534], 0x5A);

    frame.payload = SharedBytes::copy_of(Bytes(65536, 0x5A));
    const auto too_large = frame.encode_frame();
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(error_text(too_large.error()), "protocol error: audio frame too large: 65536");
}

TEST(AudioFrameTest, HeaderCodecAndReservedByte) {
    const Bytes h(kAudioGolden.begin(), kAudioGolden.begin() + 18);
    // Codecs 1 to 3 are accepted; 0 and 4 lie just outside, and 255 is the largest the byte can
    // hold.
    for (std::uint8_t codec : {0, 4, 255}) {
        const auto r = AudioFrame::decode_header(patched(h, 0, {codec}));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(error_text(r.error()), "protocol error: unknown audio codec: " + std::to_string(codec));
    }
    for (std::uint8_t codec : {1, 2, 3}) {
        EXPECT_TRUE(AudioFrame::decode_header(patched(h, 0, {codec})).has_value());
    }
    // The sample rate begins right after reserved byte 3, so a rate still at 48000 shows that the
    // byte is not read into it.
    const auto reserved = AudioFrame::decode_header(patched(h, 3, {0x77}));
    ASSERT_TRUE(reserved.has_value());
    EXPECT_EQ(reserved->sample_rate, 48000u);
    const auto truncated = AudioFrame::decode_header(Bytes(h.begin(), h.end() - 1));
    ASSERT_FALSE(truncated.has_value());
    EXPECT_EQ(error_text(truncated.error()), "protocol error: audio header truncated");
}

// Each flag is one bit; the other bits of the byte do not set it.
TEST(MediaFrameFlagsTest, OnlyTheirOwnBitCounts) {
    // The key frame flag is bit 0x01: 0xFE sets all the others and must still give false.
    // int{flags} prints the number, where a uint8_t would print as a character.
    for (const auto& [flags, keyframe] : std::vector<std::pair<std::uint8_t, bool>>{
             {0x00, false}, {0x01, true}, {0x02, false}, {0xFE, false}, {0xFF, true}}) {
        VideoFrame frame;
        frame.flags = flags;
        EXPECT_EQ(frame.is_keyframe(), keyframe) << int{flags};
    }
    // Here the bit is 0x02, with 0xFD as its complement.
    for (const auto& [flags, keep] : std::vector<std::pair<std::uint8_t, bool>>{
             {0x00, false}, {0x01, false}, {0x02, true}, {0xFD, false}, {0xFF, true}}) {
        AudioFrame frame;
        frame.flags = flags;
        EXPECT_EQ(frame.keep_under_congestion(), keep) << int{flags};
    }
}

// A copy points at the same bytes, while equality looks at the content: separate storage with the
// same bytes is equal, a shorter run is not, and a default object equals a copy of nothing.
TEST(SharedBytesTest, CopiesShareStorageAndCompareByContent) {
    const auto a = SharedBytes::copy_of(Bytes{1, 2, 3});
    const SharedBytes b = a;
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(a, SharedBytes::from_vector(Bytes{1, 2, 3}));
    EXPECT_NE(a, SharedBytes::copy_of(Bytes{1, 2}));
    EXPECT_EQ(SharedBytes{}, SharedBytes::copy_of(Bytes{}));
    EXPECT_TRUE(SharedBytes{}.empty());
}

}  // namespace
}  // namespace quorvi::protocol
