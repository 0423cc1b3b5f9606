// Our own encoder's streams (x264 with two slice threads, x265) through the renderer into the
// decoding surface: one access unit per packet, keyframes where the encoder made them, every
// picture decoded at the description's size.
#include "app/capture/LibavEncoderContext.hpp"
#include "app/capture/VideoEncoder.hpp"
#include "app/client/video/DecodingSurface.hpp"
#include "app/client/video/VideoDisplayRenderer.hpp"
#include "tests/app/fixtures/synthetic_desktop/SyntheticDesktop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace quorvi::app::video {
namespace {

// Encodes 40 synthetic desktop frames in one go, then plays the collected units back through a
// parser, a renderer and a surface that decodes them. The encoder hands its units to a callback
// that stores them in order, and the playback loop turns each one into a packet of its own. The
// test parameter picks the codec, which sets both the encoder's preference and the codec number
// written into the packets.
class OurEncoderStream : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(OurEncoderStream, EveryPacketIsOneAccessUnitThatDecodes) {
    const VideoCodec codec = GetParam();
    constexpr int frames = 40, width = 320, height = 200;
    const app::testing::SyntheticDesktop desktop(width, height, 20);
    LibavEncoderFactory factory;
    VideoEncoder encoder(factory, 2);
    std::vector<EncodedFrame> units;
    encoder.setOnEncodedFrame([&](EncodedFrame frame) { units.push_back(std::move(frame)); });
    StreamInputs in;
    in.tier = StreamNetworkTier::lan;
    in.baseFPS = 30;
    in.request.preferHEVC = codec == VideoCodec::hevc;
    ASSERT_TRUE(encoder.activateEncoder(width, height, false, in));
    // Index 30 asks for a keyframe in mid-stream; with the one that opens the stream this gives
    // the two keyframes counted below.
    for (int i = 0; i < frames; ++i) ASSERT_TRUE(encoder.encode(desktop.frame(i, 30), i == 30, in)) << "frame " << i;
    // Checked straight after the last encode, with no draining call between, so a unit held back
    // by the encoder would fail here.
    ASSERT_EQ(units.size(), static_cast<std::size_t>(frames));

    std::mutex mutex;
    std::vector<DecodedPicture> pictures;
    // The lock is there because the pictures may arrive on another thread than the test's; the
    // final checks take it too.
    auto surface = std::make_shared<DecodingSurface>(DecodingSurface::Display{[&](DecodedPicture p) {
        std::lock_guard lock(mutex);
        pictures.push_back(std::move(p));
    }, {}});
    VideoDisplayRenderer renderer(SteadyClock::system(), WallClock::system());
    std::atomic<int> requests{0};
    renderer.setOnRequestKeyframe([&] { ++requests; });
    renderer.configure(surface);
    const std::uint8_t codecNumber = codec == VideoCodec::hevc ? codecHEVC : codecH264;
    int keyframes = 0;
    for (const EncodedFrame& unit : units) {
        const ParsedAnnexB parsed = parseAnnexB(codecNumber, unit.data, splitAnnexBRanges(unit.data));
        ASSERT_EQ(parsed.accessUnits.size(), 1U);
        EXPECT_EQ(parsed.accessUnits[0].isIDR, unit.keyframe);
        keyframes += unit.keyframe ? 1 : 0;
        EncodedVideoPacket packet;
        packet.codec = codecNumber;
        packet.flags = unit.keyframe ? 1 : 0;
        // Twice the encoded size, 640 x 400 for 320 x 200. The pictures are still expected at 320
        // x 200, so their size has to come from the stream and not from these fields.
        packet.width = static_cast<std::uint16_t>(width * 2);
        packet.height = static_cast<std::uint16_t>(height * 2);
        packet.data = unit.data;
        renderer.enqueue(std::make_shared<const EncodedVideoPacket>(std::move(packet)));
        // The renderer holds at most 60 waiting packets; the test is not about that bound.
        renderer.waitUntilIdle();
    }
    // A lower bound, since the encoder may place further keyframes of its own.
    EXPECT_GE(keyframes, 2) << "the first and the forced one";
    EXPECT_EQ(surface->status(), VideoSurface::Status::ok);
    EXPECT_EQ(requests, 0);
    std::lock_guard lock(mutex);
    // Stops the test on a wrong count, so that pictures[0] below is not read from an empty vector.
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(frames));
    EXPECT_EQ(pictures[0].width, width);
    EXPECT_EQ(pictures[0].height, height);
}

INSTANTIATE_TEST_SUITE_P(Codecs, OurEncoderStream, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return info.param == VideoCodec::h264 ? "H264" : "HEVC"; });

}  // namespace
}  // namespace quorvi::app::video
