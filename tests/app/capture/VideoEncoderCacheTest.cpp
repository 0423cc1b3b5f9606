// The video encoder around its encoders (scripted ones, and libavcodec's where the codec itself
// matters): codec choice, cache keys, time stamps, the keyframe bound, scaling and the recovery
// from a refused picture.
#include "app/capture/LibavEncoderContext.hpp"
#include "app/capture/VideoEncoder.hpp"
#include "tests/app/capture/FakeEncoder.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvi::app {
namespace {

using testing::FakeEncoderFactory;
using platform::Picture;
using platform::PixelFormat;
using Tier = StreamNetworkTier;

// The whole buffer is first filled with 128, the neutral chroma value, and then the leading width
// x height bytes are overwritten with the luma. The result is a flat grey picture: for 640x400 the
// first 256,000 bytes hold the luma and the rest stays 128. A flat picture keeps its luma when it
// is scaled, which the scaling test relies on. Pictures made without a time share the same default
// time stamp.
Picture i420(int width, int height, std::uint8_t luma = 100, SteadyTime time = SteadyTime{}) {
    Picture picture;
    picture.format = PixelFormat::i420;
    picture.width = width;
    picture.height = height;
    picture.time = time;
    picture.data.assign(Picture::bytesFor(PixelFormat::i420, width, height), 128);
    std::fill_n(picture.data.begin(), static_cast<std::size_t>(width) * height, luma);
    return picture;
}

StreamInputs on(Tier tier) {
    StreamInputs in;
    in.tier = tier;
    return in;
}

struct EncoderRig {
    // Tests declare the factory before the rig and change its fields afterwards, so the encoder
    // has to see the live factory and the factory has to outlive the rig.
    explicit EncoderRig(EncoderContextFactory& factory) : encoder(factory, 1) {
        // The callback captures `this` and appends to the rig's own list, so a rig must stay where
        // it was built and must not be copied or moved. Units arrive in the order the encoder
        // emits them, which makes `frames.back()` the unit of the latest picture.
        encoder.setOnEncodedFrame([this](EncodedFrame frame) { frames.push_back(std::move(frame)); });
    }
    VideoEncoder encoder;
    std::vector<EncodedFrame> frames;
};

TEST(VideoEncoderCodec, ChosenByTheStreamWithH264AsFallback) {
    struct Case {
        const char* name;
        StreamInputs in;
        bool force;
        int width, height;
        const char* key;
        VideoCodec codec;
    };
    StreamInputs prefer = on(Tier::lan);
    prefer.request.preferHEVC = true;
    StreamInputs smooth = on(Tier::lan);
    smooth.request.mode = StreamQualityMode::smooth;
    StreamInputs low = on(Tier::lan);
    low.request.mode = StreamQualityMode::low;
    StreamInputs popover = on(Tier::wan_relay);
    popover.isPopover = true;
    StreamInputs unsupported = on(Tier::wan_direct);
    unsupported.request.hevcUnsupported = true;
    // The last two rows run on wan_direct, which alone would give HEVC as the fifth row shows, so
    // their H.264 result comes from the unsupported request and from the force flag. The LAN rows
    // differ in the request only: automatic gives H.264, while preferring HEVC or asking for
    // smooth or low gives HEVC.
    const Case cases[] = {
        {"lan auto", on(Tier::lan), false, 640, 400, "h264-640x400", VideoCodec::h264},
        {"prefer HEVC", prefer, false, 1920, 1080, "hevc-1920x1080", VideoCodec::hevc},
        {"lan smooth", smooth, false, 1280, 720, "hevc-1280x720", VideoCodec::hevc},
        {"lan low", low, false, 960, 600, "hevc-960x600", VideoCodec::hevc},
        {"wan_direct", on(Tier::wan_direct), false, 1920, 1080, "hevc-1920x1080", VideoCodec::hevc},
        {"relay popover", popover, false, 192, 128, "h264-192x128", VideoCodec::h264},
        {"HEVC unsupported", unsupported, false, 640, 400, "h264-640x400", VideoCodec::h264},
        {"forced H.264", on(Tier::wan_direct), true, 640, 400, "h264-640x400", VideoCodec::h264},
    };
    for (const Case& c : cases) {
        // A new factory and rig for each row keep the cache down to the one key under test. With a
        // shared rig, the keys of earlier rows could still be in the list.
        FakeEncoderFactory factory;
        EncoderRig rig(factory);
        ASSERT_TRUE(rig.encoder.activateEncoder(c.width, c.height, c.force, c.in)) << c.name;
        EXPECT_EQ(rig.encoder.cacheKeys(), std::vector<std::string>{c.key}) << c.name;
        EXPECT_EQ(rig.encoder.activeUsingHEVC(), c.codec == VideoCodec::hevc) << c.name;
        // Encoding a picture checks that the codec written on the unit agrees with the one
        // reported at activation. The inputs are the same as those of the activation.
        ASSERT_TRUE(rig.encoder.encode(i420(c.width, c.height), false, c.in)) << c.name;
        EXPECT_EQ(rig.frames.back().codec, c.codec) << c.name;
    }
}

TEST(VideoEncoderCodec, WithoutAnHevcEncoderTheStreamIsH264) {
    // libavcodec's own libx264 behind a factory that has no libx265.
    struct NoHevc final : EncoderContextFactory {
        LibavEncoderFactory real;
        std::unique_ptr<EncoderContext> create(const EncoderSettings& settings, int& status) override {
            // wan_direct asks for HEVC first, so this refusal is what drives the activation on to
            // H.264. Returning null with a status is how a factory reports that it can't build an
            // encoder.
            if (settings.codec == VideoCodec::hevc) {
                status = -1;
                return nullptr;
            }
            return real.create(settings, status);
        }
    } factory;
    EncoderRig rig(factory);
    StreamInputs in = on(Tier::wan_direct);
    ASSERT_TRUE(rig.encoder.activateEncoder(320, 200, false, in));
    EXPECT_EQ(rig.encoder.cacheKeys(), std::vector<std::string>{"h264-320x200"});
    EXPECT_FALSE(rig.encoder.activeUsingHEVC());
    ASSERT_TRUE(rig.encoder.encode(i420(320, 200), false, in));
    EXPECT_EQ(rig.frames.back().codec, VideoCodec::h264);
    // No keyframe was requested; the flag is set because this is the first picture of the stream.
    EXPECT_TRUE(rig.frames.back().keyframe);
}

TEST(VideoEncoderCodec, NoEncoderAtAllIsAnErrorOfTheEncoderDomain) {
    FakeEncoderFactory factory;
    factory.missing = {VideoCodec::h264, VideoCodec::hevc};
    EncoderRig rig(factory);
    // With both codecs missing, the H.264 fallback fails as well, and the activation returns an
    // error instead of an encoder. Encoding afterwards has to return false rather than reach for
    // an encoder that was never made.
    const auto result = rig.encoder.activateEncoder(640, 400, false, on(Tier::wan_relay));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, -1);
    EXPECT_STREQ(VideoEncoderError::domain, "QuorviEncoder");
    EXPECT_FALSE(rig.encoder.hasEncoder());
    EXPECT_FALSE(rig.encoder.encode(i420(640, 400), false, on(Tier::wan_relay)));
}

TEST(VideoEncoderCodec, X264PresetBySize) {
    struct Case {
        // The sizes sit on both sides of each step, which goes by pixel count. 1280x800 is
        // 1,024,000 pixels and still veryfast, while 1282x800 is 1,025,600 and superfast.
        // 1680x1050 is 1,764,000 and still superfast, while 1682x1050 is 1,766,100 and ultrafast.
        // Both limits therefore belong to the slower preset.
        int width, height;
        const char* preset;
    } cases[] = {{640, 400, "veryfast"},   {1280, 800, "veryfast"},   {1282, 800, "superfast"},
                 {1680, 1050, "superfast"}, {1682, 1050, "ultrafast"}, {2880, 1800, "ultrafast"}};
    for (const Case& c : cases)
        EXPECT_STREQ(LibavEncoderContext::x264PresetFor(static_cast<std::int64_t>(c.width) * c.height), c.preset)
            << c.width << "x" << c.height;
    EXPECT_EQ(VideoEncoder::workerThreads(1), 1);
    EXPECT_EQ(VideoEncoder::workerThreads(9), 4);
    // For 0 only the range is checked, not an exact number: at least one thread and at most four,
    // the same cap that turns 9 into 4.
    EXPECT_GE(VideoEncoder::workerThreads(0), 1);
    EXPECT_LE(VideoEncoder::workerThreads(0), 4);
}

TEST(VideoEncoderCache, HitReusesTheEncoderAndInvalidationEmptiesIt) {
    FakeEncoderFactory factory;
    EncoderRig rig(factory);
    const StreamInputs in = on(Tier::lan);
    ASSERT_TRUE(rig.encoder.activateEncoder(640, 400, false, in));
    ASSERT_TRUE(rig.encoder.activateEncoder(640, 400, false, in));
    // Two activations with equal size, force flag and inputs make one encoder, so the second was
    // served from the cache.
    EXPECT_EQ(factory.created.size(), 1u);
    rig.encoder.invalidateAllEncoders();
    EXPECT_TRUE(rig.encoder.cacheKeys().empty());
    EXPECT_FALSE(rig.encoder.hasEncoder());
    EXPECT_EQ(rig.encoder.activeWidth(), 0);
    EXPECT_EQ(rig.encoder.activeHeight(), 0);
}

TEST(VideoEncoderCache, RateFollowsTheStreamAtCreation) {
    FakeEncoderFactory factory;
    EncoderRig rig(factory);
    StreamInputs in = on(Tier::wan_relay);
    in.rttMs = 300;
    ASSERT_TRUE(rig.encoder.activateEncoder(1920, 1200, false, in));
    ASSERT_EQ(factory.created.size(), 1u);
    EXPECT_EQ(factory.created[0].fps, 18);
    EXPECT_EQ(factory.created[0].bitRate, 900'000);
    // The limit is in bytes per second while the bit rate is in bits: 900,000 / 8 is 112,500, and
    // 1.15 times that, the relay factor, is 129,375.
    EXPECT_EQ(factory.created[0].limitBytesPerSecond, 129'375);
}

TEST(VideoEncoderFrames, TimeStampsInMicrosecondsAndOneUnitPerPicture) {
    FakeEncoderFactory factory;
    EncoderRig rig(factory);
    const StreamInputs in = on(Tier::lan);
    rig.encoder.setTargetWindowID(77);
    rig.encoder.setAdvertisedSize(2000, 1000);
    ASSERT_TRUE(rig.encoder.activateEncoder(640, 400, false, in));
    // 1.5 s becomes 1,500,000. A time before the clock's zero is clamped to 0, since the unsigned
    // field would otherwise wrap to a huge number. 1,700,001 shows that single microseconds
    // survive and nothing is rounded to milliseconds.
    struct Case {
        SteadyTime time;
        std::uint64_t micros;
    } cases[] = {{SteadyTime(std::chrono::milliseconds(1500)), 1'500'000},
                 {SteadyTime(-std::chrono::seconds(3)), 0},
                 {SteadyTime(std::chrono::microseconds(1'700'001)), 1'700'001}};
    for (const Case& c : cases) {
        const std::size_t before = rig.frames.size();
        ASSERT_TRUE(rig.encoder.encode(i420(640, 400, 100, c.time), false, in));
        ASSERT_EQ(rig.frames.size(), before + 1) << "the unit is out before encode returns";
        EXPECT_EQ(rig.frames.back().timeMicros, c.micros);
        EXPECT_EQ(rig.frames.back().windowID, 77u);
        // The advertised size is carried through as it was set; it is neither the 640x400 of the
        // encoder nor that of the picture.
        EXPECT_EQ(rig.frames.back().advertisedWidth, 2000);
        EXPECT_EQ(rig.frames.back().advertisedHeight, 1000);
    }
}

TEST(VideoEncoderFrames, AFrameSixtySecondsAfterTheLastKeyframeIsOne) {
    LibavEncoderFactory factory;
    EncoderRig rig(factory);
    const StreamInputs in = on(Tier::lan);
    ASSERT_TRUE(rig.encoder.activateEncoder(128, 128, false, in));
    // Pictures come one second apart, and the loop includes 60 so that the last one lands exactly
    // on the bound. The picture at 59 s must still be an ordinary one. The luma changes with each
    // step, so no two pictures are alike.
    for (int i = 0; i <= 60; ++i)
        ASSERT_TRUE(rig.encoder.encode(i420(128, 128, static_cast<std::uint8_t>(i), SteadyTime(std::chrono::seconds(i))),
                                       false, in));
    ASSERT_EQ(rig.frames.size(), 61u);
    for (int i = 0; i <= 60; ++i) EXPECT_EQ(rig.frames[i].keyframe, i == 0 || i == 60) << "frame " << i;
}

TEST(VideoEncoderFrames, PicturesOfOtherSizesAreScaled) {
    FakeEncoderFactory factory;
    EncoderRig rig(factory);
    const StreamInputs in = on(Tier::lan);
    ASSERT_TRUE(rig.encoder.activateEncoder(640, 400, false, in));
    ASSERT_TRUE(rig.encoder.encode(i420(1000, 600, 180), false, in));
    Picture bgra;
    // Odd sides on purpose: neither 1001 nor 599 divides evenly into the 2x2 chroma blocks of
    // 4:2:0, so the conversion has to cope with a half block at the edges.
    bgra.width = 1001;
    bgra.height = 599;
    bgra.data.assign(Picture::bytesFor(PixelFormat::bgra, 1001, 599), 255);  // white, alpha dropped
    ASSERT_TRUE(rig.encoder.encode(bgra, false, in));
    ASSERT_EQ(factory.calls.size(), 2u);
    for (const auto& call : factory.calls) {
        EXPECT_EQ(call.width, 640);
        EXPECT_EQ(call.height, 400);
    }
    EXPECT_EQ(factory.calls[0].firstLuma, 180);
    // In limited range, white would come out as 235, far outside the tolerance of 3, so this also
    // catches a conversion to the wrong range.
    EXPECT_NEAR(factory.calls[1].firstLuma, 255, 3) << "full range white";
    // A picture whose data is short of its size is dropped, not read past its end.
    Picture shortPicture = i420(640, 400);
    // The size still says 640x400, which needs 384,000 bytes in this format, but only 1,000 are
    // left. The call count staying at 2 shows that the picture never reached an encoder.
    shortPicture.data.resize(1000);
    EXPECT_FALSE(rig.encoder.encode(shortPicture, false, in));
    EXPECT_EQ(factory.calls.size(), 2u);
}

TEST(VideoEncoderRecovery, ARefusedFirstPictureGoesToANewH264EncoderOfItsSizeAsKeyframe) {
    FakeEncoderFactory factory;
    EncoderRig rig(factory);
    const StreamInputs in = on(Tier::wan_direct);
    ASSERT_TRUE(rig.encoder.activateEncoder(640, 400, false, in));
    EXPECT_EQ(rig.encoder.cacheKeys(), std::vector<std::string>{"hevc-640x400"});
    factory.refusals = 1;
    ASSERT_TRUE(rig.encoder.encode(i420(101, 51), false, in));
    EXPECT_EQ(rig.encoder.cacheKeys(), std::vector<std::string>{"h264-128x128"}) << "the cache was emptied first";
    // The fake records the refused call too, so index 0 is the refusal and index 1 the
    // resubmission. The new encoder takes its size from the picture and not from the old 640x400
    // encoder, with both sides of 101x51 raised to 128.
    ASSERT_EQ(factory.calls.size(), 2u);
    EXPECT_EQ(factory.calls[1].settings.codec, VideoCodec::h264);
    EXPECT_EQ(factory.calls[1].width, 128);
    EXPECT_EQ(factory.calls[1].height, 128);
    // The caller passed false. The refused picture was the first one, so the resubmission has to
    // turn the request into a keyframe itself.
    EXPECT_TRUE(factory.calls[1].forceKeyframe) << "the first picture of the stream";
    ASSERT_EQ(rig.frames.size(), 1u);
    EXPECT_EQ(rig.frames[0].codec, VideoCodec::h264);
}

TEST(VideoEncoderRecovery, ALaterRefusalIsResubmittedAsItWasAsked) {
    FakeEncoderFactory factory;
    EncoderRig rig(factory);
    const StreamInputs in = on(Tier::lan);
    ASSERT_TRUE(rig.encoder.activateEncoder(640, 400, false, in));
    // One picture has to go through before the refusals start; otherwise the first-picture rule
    // would force a keyframe and hide whether the caller's request is kept.
    ASSERT_TRUE(rig.encoder.encode(i420(640, 400), false, in));
    for (const bool requested : {false, true}) {
        factory.refusals = 1;
        // Clearing the record puts the refused call at index 0 and the resubmission at index 1 in
        // both passes. 1001x601 is resubmitted as 1000x600, since 4:2:0 needs even sides.
        factory.calls.clear();
        ASSERT_TRUE(rig.encoder.encode(i420(1001, 601), requested, in));
        ASSERT_EQ(factory.calls.size(), 2u);
        EXPECT_EQ(factory.calls[1].width, 1000);
        EXPECT_EQ(factory.calls[1].height, 600);
        EXPECT_EQ(factory.calls[1].forceKeyframe, requested);
    }
}

TEST(VideoEncoderRecovery, ASecondRefusalDropsThePictureAndLeavesNoEncoder) {
    FakeEncoderFactory factory;
    EncoderRig rig(factory);
    const StreamInputs in = on(Tier::lan);
    ASSERT_TRUE(rig.encoder.activateEncoder(640, 400, false, in));
    // One refusal is for the picture itself and one for its resubmission. There is no third try,
    // as the unchanged call count of 2 shows at the end.
    factory.refusals = 2;
    EXPECT_FALSE(rig.encoder.encode(i420(640, 400), false, in));
    EXPECT_TRUE(rig.frames.empty());
    EXPECT_FALSE(rig.encoder.hasEncoder());
    EXPECT_TRUE(rig.encoder.cacheKeys().empty());
    EXPECT_FALSE(rig.encoder.encode(i420(640, 400), false, in)) << "no encoder until the next activation";
    EXPECT_EQ(factory.calls.size(), 2u);
}

TEST(VideoEncoderRecovery, NoEncoderForTheRecoveryDropsThePicture) {
    FakeEncoderFactory factory;
    EncoderRig rig(factory);
    const StreamInputs in = on(Tier::lan);
    ASSERT_TRUE(rig.encoder.activateEncoder(640, 400, false, in));
    factory.refusals = 1;
    // This is set after the activation, so the 640x400 encoder already exists and only the
    // creation of its replacement fails.
    factory.missing = {VideoCodec::h264};
    EXPECT_FALSE(rig.encoder.encode(i420(640, 400), false, in));
    EXPECT_FALSE(rig.encoder.hasEncoder());
}

}  // namespace
}  // namespace quorvi::app
