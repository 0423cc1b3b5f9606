// Frame rate, encode size, bit rate, data-rate limit and codec of a stream, from its inputs.
#include "app/capture/StreamInputs.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

using Tier = StreamNetworkTier;
using Mode = StreamQualityMode;

// Fields not set here keep StreamInputs' own defaults. A test that needs a client cap, a popover
// or a scale factor changes a copy of the result.
StreamInputs inputs(Tier tier, std::int64_t rtt = 0, int congestion = 0, Mode mode = Mode::auto_) {
    StreamInputs in;
    in.tier = tier;
    in.rttMs = rtt;
    in.congestion = congestion;
    in.request.mode = mode;
    return in;
}

TEST(EffectiveTargetFPS, ByTierModeAndCap) {
    struct Case {
        // The name is printed with a failed row, since the two numbers alone would not tell which
        // rule broke.
        const char* name;
        StreamInputs in;
        std::int64_t base;
        std::int64_t want;
    };
    StreamInputs capped = inputs(Tier::lan);
    // The cap is honoured down to 15 fps: asking for 5 gives 15, which is below the 20 that a low
    // base rate gets on the same tier.
    capped.request.maxFPS = 5;
    StreamInputs capped40 = inputs(Tier::lan);
    // 40 lies between that lower limit and the 60 fps base, so it is taken as it stands.
    capped40.request.maxFPS = 40;
    // A high rtt and congestion lower the rate separately. On a direct path rtt 100 alone gives
    // 30, and so does level 1 at rtt 10. A relay goes 24, 20, 18 as rtt goes 100, 160, 300. A base
    // of 10 is raised to 20, or to 15 on a relay. Mode high keeps its 60 fps at level 2, where
    // auto falls to 24.
    const Case cases[] = {
        {"wan_direct rtt 40", inputs(Tier::wan_direct, 40), 60, 45},
        {"wan_direct rtt 100", inputs(Tier::wan_direct, 100), 60, 30},
        {"wan_direct rtt 94", inputs(Tier::wan_direct, 94), 60, 45},
        {"wan_direct C1", inputs(Tier::wan_direct, 10, 1), 60, 30},
        {"wan_direct base 10", inputs(Tier::wan_direct), 10, 20},
        {"relay rtt 100", inputs(Tier::wan_relay, 100), 45, 24},
        {"relay C1", inputs(Tier::wan_relay, 100, 1), 45, 20},
        {"relay rtt 300", inputs(Tier::wan_relay, 300), 45, 18},
        {"relay rtt 160", inputs(Tier::wan_relay, 160), 45, 20},
        {"relay C2", inputs(Tier::wan_relay, 0, 2), 45, 18},
        {"relay base 10", inputs(Tier::wan_relay), 10, 15},
        {"lan base 10", inputs(Tier::lan), 10, 20},
        {"lan base 90", inputs(Tier::lan), 90, 60},
        {"lan maxFPS 5", capped, 60, 15},
        {"lan maxFPS 40", capped40, 60, 40},
        {"auto C2", inputs(Tier::lan, 0, 2), 60, 24},
        {"high C2", inputs(Tier::lan, 0, 2, Mode::high), 60, 60},
        {"balanced", inputs(Tier::lan, 0, 0, Mode::balanced), 60, 45},
        {"smooth", inputs(Tier::lan, 0, 0, Mode::smooth), 60, 30},
        {"low", inputs(Tier::lan, 0, 0, Mode::low), 60, 24},
    };
    for (const Case& c : cases) EXPECT_EQ(effectiveTargetFPS(c.in, c.base), c.want) << c.name;
}

TEST(EffectiveEncodeDimensions, CapsByTierModeAndClient) {
    struct Case {
        const char* name;
        StreamInputs in;
        double w, h;
        EncodeSize want;
    };
    // The window size is multiplied by the scale factor before a cap is looked at: 1440 x 900 at
    // 2.0 is 2880 x 1800, which passes whole on the LAN. The copies below start from this size.
    StreamInputs retina = inputs(Tier::lan);
    retina.captureScaleFactor = 2.0;
    StreamInputs direct = retina;
    direct.tier = Tier::wan_direct;
    // At this rtt the long side is limited to 2560. Both sides shrink by 2560 / 2880, so 1800
    // becomes 1600 and the aspect ratio holds.
    direct.rttMs = 40;
    StreamInputs low = retina;
    low.request.mode = Mode::low;
    StreamInputs edge300 = retina;
    // A client limit below 640 counts as 640: 2880 x 1800 scaled by 640 / 2880 is 640 x 400. The
    // limits 1 and 639 must give the same size, the latter being one short of the minimum.
    edge300.request.maxLongEdge = 300;
    StreamInputs edge1 = retina;
    edge1.request.maxLongEdge = 1;
    StreamInputs edge639 = retina;
    edge639.request.maxLongEdge = 639;
    StreamInputs popover = inputs(Tier::wan_relay);
    popover.captureScaleFactor = 2.0;
    // 30 x 20 at 2x is 60 x 40, and a popover side may not be under 128. Scaling by 128 / 40 = 3.2
    // gives 192 x 128. In the other direction a popover has no cap, so 4000 x 2000 stays whole
    // even on a relay.
    popover.isPopover = true;
    StreamInputs staticRelay = inputs(Tier::wan_relay);
    // With dynamic resolution off a relay allows 2560 instead of 1920. 3000 x 1000 becomes 2560 x
    // 853.3, and the short side goes down to the even 852.
    staticRelay.dynamicResolution = false;
    StreamInputs staticLan = inputs(Tier::lan);
    staticLan.dynamicResolution = false;
    StreamInputs halfScale = inputs(Tier::lan);
    // A factor below 1 must not shrink the picture: 800 x 600 stays as it is and does not become
    // 400 x 300.
    halfScale.captureScaleFactor = 0.5;
    // Sizes are rounded first and made even afterwards: 100.5 x 99.5 rounds to 101 x 100, then
    // becomes 100 x 100. In auto mode the long-side cap falls with rtt or congestion, for example
    // 1920, 1600, 1280 on a relay at rtt 0, 160, 260. Mode high keeps 2560 on a relay even at rtt
    // 300. A cap does not enlarge, so 800 x 500 in mode low is left alone.
    const Case cases[] = {
        {"lan retina", retina, 1440, 900, {2880, 1800}},
        {"wan_direct rtt 40", direct, 1440, 900, {2560, 1600}},
        {"mode low", low, 1440, 900, {960, 600}},
        {"maxLongEdge 300", edge300, 1440, 900, {640, 400}},
        {"maxLongEdge 1", edge1, 1440, 900, {640, 400}},
        {"maxLongEdge 639", edge639, 1440, 900, {640, 400}},
        {"popover 30x20 at 2x", popover, 30, 20, {192, 128}},
        {"popover large, no cap", popover, 2000, 1000, {4000, 2000}},
        {"odd sides down to even", inputs(Tier::lan), 1001, 601, {1000, 600}},
        {"halves away from zero", inputs(Tier::lan), 100.5, 99.5, {100, 100}},
        {"tiny window", inputs(Tier::lan), 0.4, 1, {2, 2}},
        {"scale below 1 ignored", halfScale, 800, 600, {800, 600}},
        {"relay static 2560", staticRelay, 3000, 1000, {2560, 852}},
        {"lan static 3840", staticLan, 5120, 2880, {3840, 2160}},
        {"relay dynamic 1920", inputs(Tier::wan_relay), 3840, 2160, {1920, 1080}},
        {"relay rtt 160", inputs(Tier::wan_relay, 160), 3840, 2160, {1600, 900}},
        {"relay rtt 260", inputs(Tier::wan_relay, 260), 3840, 2160, {1280, 720}},
        {"wan_direct rtt 65", inputs(Tier::wan_direct, 65), 3840, 2160, {1600, 900}},
        {"wan_direct rtt 140", inputs(Tier::wan_direct, 140), 3840, 2160, {1280, 720}},
        {"auto C1 on lan", inputs(Tier::lan, 0, 1), 3840, 2160, {1600, 900}},
        {"auto C2 on lan", inputs(Tier::lan, 0, 2), 3840, 2160, {1280, 720}},
        {"high on relay", inputs(Tier::wan_relay, 300, 0, Mode::high), 3840, 2160, {2560, 1440}},
        {"high on lan", inputs(Tier::lan, 0, 0, Mode::high), 3840, 2160, {3200, 1800}},
        {"balanced", inputs(Tier::lan, 0, 0, Mode::balanced), 3840, 2160, {1920, 1080}},
        {"smooth", inputs(Tier::lan, 0, 0, Mode::smooth), 3840, 2160, {1280, 720}},
        {"low below its cap stays", inputs(Tier::lan, 0, 0, Mode::low), 800, 500, {800, 500}},
    };
    for (const Case& c : cases) EXPECT_EQ(effectiveEncodeDimensions(c.in, c.w, c.h), c.want) << c.name;
}

TEST(EnsureMinimumEncodeDimensions, EvenSidesAndPopoverMinimum) {
    // Sides are made even before a popover is enlarged. 101 x 51 becomes 100 x 50, and 128 / 50 =
    // 2.56 then gives 256 x 128; scaling the odd size would give a width near 253. Both sides
    // share one factor, so a flat 300 x 20 grows to 1920 x 128. Without the popover flag the
    // minimum is 2, which also catches zero and negative sides.
    struct Case {
        int w, h;
        bool popover;
        EncodeSize want;
    } cases[] = {
        {1, 0, false, {2, 2}},     {-5, 3, false, {2, 2}},   {101, 51, false, {100, 50}},
        {60, 40, true, {192, 128}}, {128, 128, true, {128, 128}}, {300, 20, true, {1920, 128}},
        {100, 500, true, {128, 640}}, {101, 51, true, {256, 128}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ensureMinimumEncodeDimensions(c.w, c.h, c.popover), c.want) << c.w << "x" << c.h << " " << c.popover;
}

TEST(ComputeTargetBitrate, ByTierModeCongestionRampCapAndFloor) {
    struct Case {
        const char* name;
        StreamInputs in;
        int w, h;
        // The frame rate is given directly and does not pass through effectiveTargetFPS, so each
        // row tests the bit-rate rule alone.
        std::int64_t fps;
        std::int64_t want;
    };
    StreamInputs capped = inputs(Tier::lan);
    // 100 kbit/s is 100,000 bit/s, but a client cap cannot take the stream below 350,000. The cap
    // of 2000 below is above that and applies exactly.
    capped.request.maxBitrateKbps = 100;
    StreamInputs capped2000 = inputs(Tier::lan);
    capped2000.request.maxBitrateKbps = 2000;
    StreamInputs ramp = inputs(Tier::wan_relay);
    // Without the ramp this relay stream would get 4,838,400 bit/s, so the 1.2 Mbit/s cap is what
    // decides the result.
    ramp.relayRampCapBps = 1'200'000;
    StreamInputs rampOffRelay = inputs(Tier::lan);
    // The ramp cap counts on a relay and nowhere else. Here it is set but ignored, and the LAN
    // rate of 7,076,160 stands.
    rampOffRelay.relayRampCapBps = 1'200'000;
    StreamInputs relayFloor = inputs(Tier::wan_relay, 300, 3);
    // The order of steps shows here. Congestion first turns 900,000 into 378,000, and the client
    // cap, raised to its minimum of 350,000, then limits that. Capping first and then multiplying
    // by 0.42 would give 147,000 and end at the relay floor of 280,000.
    relayFloor.request.maxBitrateKbps = 1;
    // The congestion factors 0.78, 0.58 and 0.42 for levels 1 to 3 apply after the limits of tier,
    // mode and rtt: the LAN's 16,000,000 becomes 12,480,000 at level 1. Modes have their own floor
    // and ceiling, such as 450,000 and 920,000 for low.
    const Case cases[] = {
        {"lan 2560x1600 clamped", inputs(Tier::lan), 2560, 1600, 60, 16'000'000},
        {"lan 2560x1600 C1", inputs(Tier::lan, 0, 1), 2560, 1600, 60, 12'480'000},
        {"lan 2560x1600 C2", inputs(Tier::lan, 0, 2), 2560, 1600, 60, 9'280'000},
        {"relay rtt 300", inputs(Tier::wan_relay, 300), 1920, 1200, 45, 900'000},
        {"relay rtt 300 C3", inputs(Tier::wan_relay, 300, 3), 1920, 1200, 45, 378'000},
        {"relay rtt 200", inputs(Tier::wan_relay, 200), 1920, 1200, 24, 1'800'000},
        {"relay rtt 150", inputs(Tier::wan_relay, 150), 1920, 1200, 24, 3'000'000},
        {"relay rtt 50", inputs(Tier::wan_relay, 50), 1920, 1200, 24, 4'838'400},
        {"lan rtt 160 auto", inputs(Tier::lan, 160), 1920, 1080, 45, 1'800'000},
        {"lan small, k floor", inputs(Tier::lan), 640, 400, 20, 4'000'000},
        {"wan_direct 1080p 45", inputs(Tier::wan_direct), 1920, 1080, 45, 3'538'080},
        {"balanced lan 1080p 45", inputs(Tier::lan, 0, 0, Mode::balanced), 1920, 1080, 45, 3'116'880},
        {"balanced floor", inputs(Tier::lan, 0, 0, Mode::balanced), 640, 400, 20, 1'200'000},
        {"smooth floor", inputs(Tier::lan, 0, 0, Mode::smooth), 640, 400, 20, 750'000},
        {"smooth 1080p 30", inputs(Tier::lan, 0, 0, Mode::smooth), 1920, 1080, 30, 1'620'000},
        {"smooth 1440p 60 ceiling", inputs(Tier::lan, 0, 0, Mode::smooth), 2560, 1440, 60, 1'750'000},
        {"low floor", inputs(Tier::wan_relay, 0, 0, Mode::low), 960, 600, 24, 450'000},
        {"low 960x600 45 floor", inputs(Tier::lan, 0, 0, Mode::low), 960, 600, 45, 450'000},
        {"low 1280x800 60 ceiling", inputs(Tier::lan, 0, 0, Mode::low), 1280, 800, 60, 920'000},
        {"high on relay capped", inputs(Tier::wan_relay, 0, 0, Mode::high), 2880, 1800, 60, 4'900'000},
        {"high on wan_direct", inputs(Tier::wan_direct, 0, 0, Mode::high), 2560, 1600, 60, 9'420'800},
        {"high on lan capped", inputs(Tier::lan, 0, 0, Mode::high), 3840, 2160, 60, 16'000'000},
        {"client cap 100 kbit/s", capped, 1920, 1080, 45, 350'000},
        {"client cap 2000 kbit/s", capped2000, 1920, 1080, 45, 2'000'000},
        {"relay ramp", ramp, 1920, 1200, 24, 1'200'000},
        {"ramp cap ignored off relay", rampOffRelay, 1920, 1080, 45, 7'076'160},
        {"relay floor 280k", relayFloor, 1920, 1200, 45, 350'000},
    };
    for (const Case& c : cases) EXPECT_EQ(computeTargetBitrate(c.in, c.w, c.h, c.fps), c.want) << c.name;
    // The relay floor itself: C3 and a slow link at a small size.
    StreamInputs slow = inputs(Tier::wan_relay, 300, 3, Mode::low);
    EXPECT_EQ(computeTargetBitrate(slow, 320, 200, 15), 280'000) << "450,000 x 0.42 = 189,000 is raised";
    // Off the relay the final floor is 350,000, higher than the relay's 280,000.
    StreamInputs slowLan = inputs(Tier::lan, 300, 2, Mode::low);
    EXPECT_EQ(computeTargetBitrate(slowLan, 320, 200, 15), 350'000) << "450,000 x 0.58 = 261,000 is raised";
}

TEST(DataRateLimit, BytesPerSecondWithFloor) {
    EXPECT_EQ(dataRateLimitBytesPerSecond(Tier::wan_relay, 280'000), 50'000) << "40,250 is raised";
    // 4,000,000 bit/s is 500,000 bytes/s. The LAN and a direct path allow 1.6 times that, a relay
    // 1.15 times.
    EXPECT_EQ(dataRateLimitBytesPerSecond(Tier::lan, 4'000'000), 800'000);
    EXPECT_EQ(dataRateLimitBytesPerSecond(Tier::wan_direct, 4'000'000), 800'000);
    EXPECT_EQ(dataRateLimitBytesPerSecond(Tier::wan_relay, 4'000'000), 575'000);
    // 1.15 has no exact binary form, so a floating-point product cut to a whole number may end one
    // byte short.
    EXPECT_EQ(dataRateLimitBytesPerSecond(Tier::wan_relay, 900'000), 129'375) << "112,500 x 1.15 exactly, not 129,374.99";
    // 3,116,881 / 8 x 1.6 is 623,376.2, and the fraction is dropped.
    EXPECT_EQ(dataRateLimitBytesPerSecond(Tier::lan, 3'116'881), 623'376);
}

TEST(ChooseVideoCodec, H264OnTheLanUnlessAskedOtherwise) {
    struct Case {
        const char* name;
        StreamInputs in;
        bool force;
        VideoCodec want;
    };
    StreamInputs prefer = inputs(Tier::lan);
    // The client's wish is enough to move a LAN stream to HEVC. Modes smooth and low do the same
    // without it.
    prefer.request.preferHEVC = true;
    StreamInputs popover = inputs(Tier::wan_relay);
    // A popover gets H.264 even on a relay, where a normal stream gets HEVC.
    popover.isPopover = true;
    StreamInputs unsupported = inputs(Tier::wan_direct);
    // The client's lack of support outweighs the tier, which would choose HEVC here. The force
    // argument does so too in the last row.
    unsupported.request.hevcUnsupported = true;
    const Case cases[] = {
        {"lan auto", inputs(Tier::lan), false, VideoCodec::h264},
        {"lan high", inputs(Tier::lan, 0, 0, Mode::high), false, VideoCodec::h264},
        {"lan balanced", inputs(Tier::lan, 0, 0, Mode::balanced), false, VideoCodec::h264},
        {"lan prefer", prefer, false, VideoCodec::hevc},
        {"lan smooth", inputs(Tier::lan, 0, 0, Mode::smooth), false, VideoCodec::hevc},
        {"lan low", inputs(Tier::lan, 0, 0, Mode::low), false, VideoCodec::hevc},
        {"wan_direct", inputs(Tier::wan_direct), false, VideoCodec::hevc},
        {"wan_relay", inputs(Tier::wan_relay), false, VideoCodec::hevc},
        {"relay popover", popover, false, VideoCodec::h264},
        {"hevc unsupported", unsupported, false, VideoCodec::h264},
        {"forced", inputs(Tier::wan_direct), true, VideoCodec::h264},
    };
    for (const Case& c : cases) EXPECT_EQ(chooseVideoCodec(c.in, c.force), c.want) << c.name;
}

// The edges at 65 and 140 are tested from both sides. The direct-path encode size drops to 1600
// and 1280 at the same two values, and the tuner re-tunes on a change of band, so moving an edge
// affects all three.
TEST(RttBand, ThreeBands) {
    EXPECT_EQ(rttBand(0), 0);
    EXPECT_EQ(rttBand(64), 0);
    EXPECT_EQ(rttBand(65), 1);
    EXPECT_EQ(rttBand(139), 1);
    EXPECT_EQ(rttBand(140), 2);
    EXPECT_EQ(rttBand(5000), 2);
}

}  // namespace
}  // namespace quorvi::app
