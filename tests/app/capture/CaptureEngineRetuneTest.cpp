// A running stream of each codec re-tuned by the engine as the link changes: the relay slow start's
// rate step, a change of tier (the data-rate limit's factor), a frame-rate step and a congestion
// decay all reach the running encoder; the decoder sees one keyframe and one set of parameter sets
// at the start, and a new size brings exactly one more.
#include "app/capture/AnnexBOutput.hpp"
#include "app/capture/LibavEncoderContext.hpp"
#include "tests/app/capture/CaptureEngineRig.hpp"
#include "tests/app/capture/RecordingEncoderFactory.hpp"
#include "tests/app/capture/ReferenceDecoders.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using testing::CaptureEngineRig;
using testing::i420Picture;
using testing::windowInfo;

using testing::RecordingEncoderFactory;

struct RetuneRig {
    // The WAN tiers ask for HEVC; an H.264 stream is one whose client cannot decode HEVC.
    explicit RetuneRig(VideoCodec codec) : codec(codec), rig(&recorder) {
        if (codec == VideoCodec::h264) {
            ClientStreamQualityConfig noHevc;
            noHevc.hevcUnsupported = true;
            rig.engine->setClientQuality(noHevc);
        }
    }

    // `count` pictures of the capture size, 40 ms apart, each a little different.
    void pictures(int count) {
        const auto config = rig.source.config();
        for (int i = 0; i < count; ++i, millis += 40) {
            platform::Picture picture = i420Picture(config.width, config.height, static_cast<std::uint8_t>(60 + frame % 120), millis);
            for (int y = 0; y < config.height; ++y)
                picture.data[static_cast<std::size_t>(y * config.width + (frame * 3 + y) % config.width)] = 250;
            ++frame;
            rig.emit(std::move(picture));
        }
    }
    std::vector<EncodedFrame> taken() {
        auto units = rig.taken();
        for (const auto& unit : units) all.push_back(unit.data);
        return units;
    }
    // Units that hold an IDR / IRAP slice, and units that hold a parameter set.
    std::pair<int, int> keysAndParameterSets(const std::vector<EncodedFrame>& units) const {
        int keys = 0, sets = 0;
        for (const auto& unit : units) {
            bool key = false, set = false;
            for (const auto& nal : splitAnnexB(unit.data)) {
                const int type = nalUnitType(codec, nal[0]);
                key = key || (codec == VideoCodec::h264 ? type == 5 : type >= 16 && type <= 21);
                set = set || (codec == VideoCodec::h264 ? type == 7 || type == 8 : type >= 32 && type <= 34);
            }
            keys += key;
            sets += set;
        }
        return {keys, sets};
    }

    VideoCodec codec;
    RecordingEncoderFactory recorder;
    CaptureEngineRig rig;
    std::int64_t millis = 1000;
    int frame = 0;
    std::vector<std::vector<std::uint8_t>> all;
};

class CaptureEngineRetune : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(CaptureEngineRetune, RateLimitAndFrameRateStepsGoToTheRunningEncoder) {
    const VideoCodec codec = GetParam();
    RetuneRig t(codec);
    ScreenCaptureEngine& engine = *t.rig.engine;
    // 1000 x 640: a relay's rate above the slow start's first cap of 1.2 Mbit/s.
    engine.setNetworkTier(StreamNetworkTier::wan_relay, 40);
    ASSERT_TRUE(t.rig.start(windowInfo(0x10, 1000, 640)));
    ASSERT_EQ(engine.state().encoderCacheKeys, (std::vector<std::string>{VideoEncoder::cacheKey(codec, 1000, 640)}));
    t.pictures(10);
    const auto opening = t.taken();
    ASSERT_EQ(opening.size(), 10u);
    EXPECT_TRUE(opening[0].keyframe);
    EXPECT_EQ(t.keysAndParameterSets(opening), std::make_pair(1, 1)) << "one keyframe with its parameter sets";

    struct Step {
        const char* what;
        std::function<void()> take;
        std::function<void(const RecordingEncoderFactory::Retune&)> check;
    };
    const Step steps[] = {
        {"the relay slow start's first rate step", [&] { t.rig.advance(1500ms); },
         [](const auto& r) { EXPECT_GT(r.bitRate, 1'200'000); }},
        {"a change of tier: the limit's factor", [&] { engine.setNetworkTier(StreamNetworkTier::wan_direct, 40); },
         [](const auto& r) { EXPECT_EQ(r.limit, r.bitRate / 8 * 16 / 10); }},
        {"a frame-rate step", [&] { engine.setTargetFPS(24); }, [](const auto& r) { EXPECT_EQ(r.fps, 24); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::size_t before = t.recorder.retunes.size();
        step.take();
        t.rig.settle();
        ASSERT_GT(t.recorder.retunes.size(), before) << "the running encoder took it";
        step.check(t.recorder.retunes.back());
        t.pictures(10);
        const auto units = t.taken();  // with the idle refresh a wait brings
        ASSERT_GE(units.size(), 10u);
        EXPECT_EQ(t.keysAndParameterSets(units), std::make_pair(0, 0)) << "no IDR, no parameter sets";
        EXPECT_EQ(t.recorder.opened, 1) << "no new encoder";
    }
    // H.264's VBV in its own settings: the relay's limit (1.15 times the average), then the
    // direct link's (1.6 times); in the encoder's frame-rate terms, both scaled alike.
    if (codec == VideoCodec::h264) {
        const auto& relay = *t.recorder.retunes.front().h264;
        EXPECT_NEAR(static_cast<double>(relay.maxRate) / static_cast<double>(relay.bitRate), 1.15, 0.001);
        EXPECT_EQ(relay.bufferSize, 8 * t.recorder.retunes.front().limit);
        const auto& direct = *t.recorder.retunes.back().h264;
        EXPECT_NEAR(static_cast<double>(direct.maxRate) / static_cast<double>(direct.bitRate), 1.6, 0.001);
    }

    // The re-tuned stream decodes clean in the independent decoder.
    const auto independent =
        codec == VideoCodec::h264 ? testing::decodeWithOpenH264(t.all) : testing::decodeWithLibde265(t.all);
    EXPECT_EQ(independent.errors, 0) << independent.firstError;
    EXPECT_EQ(independent.frames, static_cast<int>(t.all.size()));

    // A new size: a new encoder, whose first unit is the one keyframe.
    engine.updateWindowLogicalSize(800, 500);
    t.rig.settle();
    ASSERT_EQ(engine.state().encoderCacheKeys, (std::vector<std::string>{VideoEncoder::cacheKey(codec, 800, 500)}));
    t.pictures(10);
    const auto resized = t.taken();
    ASSERT_EQ(resized.size(), 10u);
    EXPECT_TRUE(resized[0].keyframe);
    EXPECT_EQ(t.keysAndParameterSets(resized), std::make_pair(1, 1));
    EXPECT_EQ(t.recorder.opened, 2);

    // The whole stream, across the new size, decodes clean in libavcodec.
    const auto libav = testing::decodeWithLibavcodec(codec, t.all);
    EXPECT_EQ(libav.errors, 0) << libav.firstError;
    EXPECT_EQ(libav.frames, static_cast<int>(t.all.size()));
}

// Congestion on a direct link asks for a keyframe at once; the decay 8 s later lowers the level and
// raises the rate again in place, without one.
TEST_P(CaptureEngineRetune, TheCongestionDecayRetunesWithoutAKeyframe) {
    const VideoCodec codec = GetParam();
    RetuneRig t(codec);
    ScreenCaptureEngine& engine = *t.rig.engine;
    engine.setNetworkTier(StreamNetworkTier::wan_direct, 40);
    ASSERT_TRUE(t.rig.start(windowInfo(0x10, 160, 100)));
    t.pictures(5);
    engine.handleCongestion();
    t.rig.settle();
    t.pictures(5);
    const auto congested = t.taken();
    EXPECT_EQ(t.keysAndParameterSets(congested).first, 2) << "the start's and the congestion's";
    ASSERT_FALSE(t.recorder.retunes.empty()) << "the congestion lowered the running encoder's rate";
    const std::int64_t lowered = t.recorder.retunes.back().bitRate;
    t.rig.advance(8s);
    ASSERT_EQ(engine.state().congestionLevel, 0);
    EXPECT_GT(t.recorder.retunes.back().bitRate, lowered) << "the decay raised it again";
    t.taken();  // the idle refresh the wait brought
    t.pictures(10);
    EXPECT_EQ(t.keysAndParameterSets(t.taken()), std::make_pair(0, 0));
    EXPECT_EQ(t.recorder.opened, 1);
}

INSTANTIATE_TEST_SUITE_P(BothCodecs, CaptureEngineRetune, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return std::string(videoCodecName(info.param)); });

}  // namespace
}  // namespace quorvi::app
