// Streams of libavcodec's encoders checked from outside: decoded by libavcodec, openh264 and
// libde265, read by ffprobe, and measured against their rate.
#include "app/capture/AnnexBOutput.hpp"
#include "app/capture/LibavEncoderContext.hpp"
#include "app/capture/VideoEncoder.hpp"
#include "app/capture/X265EncoderContext.hpp"
#include "tests/app/capture/ReferenceDecoders.hpp"
#include "tests/app/capture/RecordingEncoderFactory.hpp"
#include "tests/app/fixtures/synthetic_desktop/SyntheticDesktop.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>

namespace quorvi::app {
namespace {

using testing::SyntheticDesktop;
using Bytes = std::vector<std::uint8_t>;
using Tier = StreamNetworkTier;

using testing::RecordingEncoderFactory;

StreamInputs streamFor(VideoCodec codec) {
    StreamInputs in;
    in.tier = Tier::lan;
    in.baseFPS = 30;
    // On the LAN tier a request without this preference gets H.264, so this one flag is enough to
    // select either codec.
    in.request.preferHEVC = codec == VideoCodec::hevc;
    return in;
}

std::vector<int> nalTypes(VideoCodec codec, const Bytes& unit) {
    std::vector<int> types;
    // The split units come without their start codes, so byte 0 is the NAL header, which holds the
    // type in both codecs.
    for (const auto& nal : splitAnnexB(unit)) types.push_back(nalUnitType(codec, nal[0]));
    return types;
}

// Every NAL unit follows a 4-byte start code: as many 00 00 01 as 00 00 00 01, and one first.
bool onlyFourByteStartCodes(const Bytes& unit) {
    // Five bytes are the least that can hold a start code and one header byte, and checking the
    // size first keeps the reads below in range.
    if (unit.size() < 5 || unit[0] != 0 || unit[1] != 0 || unit[2] != 0 || unit[3] != 1) return false;
    // A 1 after exactly two zeros is a three-byte start code. In 00 00 00 01 65 00 00 01 41 the 1
    // at index 7 has 0x65 three places before it, so the unit fails. Payload bytes can't trigger
    // this, because both codecs insert a 03 wherever 00 00 01 would appear inside a NAL unit.
    for (std::size_t i = 2; i < unit.size(); ++i)
        if (unit[i] == 1 && unit[i - 1] == 0 && unit[i - 2] == 0 && (i < 3 || unit[i - 3] != 0)) return false;
    return true;
}

bool isParameterSet(VideoCodec codec, int type) {
    // H.264 has SPS (7) and PPS (8); HEVC has VPS (32), SPS (33) and PPS (34).
    return codec == VideoCodec::h264 ? type == 7 || type == 8 : type >= 32 && type <= 34;
}
bool isSlice(VideoCodec codec, int type) { return codec == VideoCodec::h264 ? type == 1 || type == 5 : type <= 21; }
bool isKeySlice(VideoCodec codec, int type) {
    // An H.264 keyframe is an IDR slice, type 5. In HEVC the range 16 to 21 covers the random
    // access pictures: BLA, IDR and CRA.
    return codec == VideoCodec::h264 ? type == 5 : type >= 16 && type <= 21;
}

std::filesystem::path writeStream(const std::vector<Bytes>& units, const char* name) {
    // The process id keeps test runs that go on at the same time from writing to the same file.
    // The stream is flushed and closed when `out` goes out of scope, before the caller can use the
    // path.
    const auto path = std::filesystem::temp_directory_path() / (std::string("quorvi-enc-") + std::to_string(getpid()) + "-" + name);
    std::ofstream out(path, std::ios::binary);
    for (const Bytes& unit : units) out.write(reinterpret_cast<const char*>(unit.data()), static_cast<std::streamsize>(unit.size()));
    return path;
}

class SyntheticStream : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(SyntheticStream, DecodesCleanEverywhereWithKeyframesOnlyWhereAsked) {
    const VideoCodec codec = GetParam();
    // The desktop changes its scene at picture 60, where an encoder left to itself might insert a
    // keyframe; none is expected there. 120 pictures at 30 fps last 4 s, so the 60-second keyframe
    // bound doesn't come into play either.
    constexpr int frames = 120, forcedAt = 30, cutAt = 60, width = 640, height = 400;
    const SyntheticDesktop desktop(width, height, cutAt);
    RecordingEncoderFactory factory;
    VideoEncoder encoder(factory, 2);
    std::vector<EncodedFrame> out;
    encoder.setOnEncodedFrame([&](EncodedFrame frame) { out.push_back(std::move(frame)); });
    const StreamInputs in = streamFor(codec);
    ASSERT_TRUE(encoder.activateEncoder(width, height, false, in));
    ASSERT_EQ(encoder.activeUsingHEVC(), codec == VideoCodec::hevc);
    for (int i = 0; i < frames; ++i) {
        // One unit per picture, without delay, is what lets the checks below use the same index
        // for the input picture, the unit, the recorded packet and the decoded picture.
        const std::size_t before = out.size();
        ASSERT_TRUE(encoder.encode(desktop.frame(i, 30), i == forcedAt, in)) << "frame " << i;
        ASSERT_EQ(out.size(), before + 1) << "frame " << i << ": its unit is out before the next goes in";
    }

    std::vector<Bytes> units;
    bool severalSlices = false;
    for (int i = 0; i < frames; ++i) {
        const EncodedFrame& frame = out[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(frame.codec, codec);
        EXPECT_EQ(frame.keyframe, i == 0 || i == forcedAt) << "keyframes only at the start and where asked";
        // The flag libavcodec puts on the packet is compared with what the packet's bytes hold, so
        // the keyframe mark isn't taken on trust from either side.
        EXPECT_EQ(factory.packets[i].keyFlag, factory.packets[i].idrInside) << "AV_PKT_FLAG_KEY agrees";
        EXPECT_TRUE(onlyFourByteStartCodes(frame.data));
        const std::vector<int> types = nalTypes(codec, frame.data);
        ASSERT_FALSE(types.empty());
        std::size_t slices = 0, position = 0;
        if (frame.keyframe) {
            const std::vector<int> sets = codec == VideoCodec::h264 ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34};
            // The extra one stands for at least one slice after the parameter sets, and the
            // assertion also keeps the range built from `begin()` on the next lines inside the
            // list.
            ASSERT_GE(types.size(), sets.size() + 1);
            EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + static_cast<long>(sets.size())), sets)
                << "parameter sets first";
            position = sets.size();
        }
        // For an H.264 keyframe with types 7, 8, 5, 5 the position starts at 2 and two slices are
        // counted. Other pictures start at 0, so a parameter set, SEI or delimiter anywhere in
        // them fails. The slices of a picture must be all key slices or all ordinary ones.
        for (; position < types.size(); ++position) {
            EXPECT_TRUE(isSlice(codec, types[position])) << "only slices after the parameter sets: " << types[position];
            EXPECT_FALSE(isParameterSet(codec, types[position]));
            EXPECT_EQ(isKeySlice(codec, types[position]), frame.keyframe);
            ++slices;
        }
        if (slices > 1) severalSlices = true;
        units.push_back(frame.data);
    }
    if (codec == VideoCodec::h264) {
        EXPECT_TRUE(severalSlices) << "two slice threads write two slices a picture";
    }

    const testing::DecodeResult libav = testing::decodeWithLibavcodec(codec, units);
    EXPECT_EQ(libav.errors, 0) << libav.firstError;
    // This one has to be an assertion, because the loops below index the decoded pictures up to
    // `frames`. The second decoder's count is only expected, and its loop runs over the pictures
    // it really returned.
    ASSERT_EQ(libav.frames, frames);
    const testing::DecodeResult independent =
        codec == VideoCodec::h264 ? testing::decodeWithOpenH264(units) : testing::decodeWithLibde265(units);
    EXPECT_EQ(independent.errors, 0) << independent.firstError;
    EXPECT_EQ(independent.frames, frames);

    // Each decoded picture carries its own frame number, and the bars their BT.709 values.
    const auto frameNumber = [&](const testing::DecodedPicture& picture) {
        // The desktop draws the frame number as blocks, one per bit with bit 0 lowest. The centre
        // of a block is read because coding blurs its edges. With blocks 0 and 2 bright the number
        // is 1 + 4 = 5. A lost, repeated or reordered picture shows up as a wrong number.
        int number = 0;
        for (int bit = 0; bit < SyntheticDesktop::counterBits; ++bit) {
            const testing::BarRect block = desktop.counterBlock(bit);
            if (picture.luma(block.x + block.width / 2, block.y + block.height / 2) > 128) number |= 1 << bit;
        }
        return number;
    };
    for (int i = 0; i < frames; ++i) {
        const testing::DecodedPicture& picture = libav.pictures[i];
        ASSERT_EQ(picture.width, width);
        ASSERT_EQ(picture.height, height);
        EXPECT_EQ(frameNumber(picture), i) << "decoded picture " << i;
    }
    for (std::size_t i = 0; i < independent.pictures.size(); ++i) {
        ASSERT_EQ(independent.pictures[i].width, width);
        EXPECT_EQ(frameNumber(independent.pictures[i]), static_cast<int>(i)) << "openh264 picture " << i;
    }
    // These are the first picture, the forced keyframe, the scene change and the last picture, by
    // which time errors of prediction would have added up.
    for (const int i : {0, forcedAt, cutAt, frames - 1}) {
        const testing::DecodedPicture& picture = libav.pictures[i];
        for (int bar = 0; bar < SyntheticDesktop::barCount; ++bar) {
            const testing::BarRect r = desktop.barRect(bar);
            double sum[3] = {};
            int count = 0;
            // Six pixels are left out on each side, since subsampled chroma and the codec's
            // filters mix neighbouring colours at the edges. The mean over the inside evens out
            // coding noise, so a shift above 3 points to a wrong matrix or range.
            for (int y = r.y + 6; y < r.y + r.height - 6; ++y)
                for (int x = r.x + 6; x < r.x + r.width - 6; ++x, ++count) {
                    sum[0] += picture.luma(x, y);
                    sum[1] += picture.cb(x, y);
                    sum[2] += picture.cr(x, y);
                }
            const auto want = SyntheticDesktop::bt709FullRange(SyntheticDesktop::barColour(bar));
            for (int plane = 0; plane < 3; ++plane)
                EXPECT_NEAR(sum[plane] / count, want[plane], 3.0) << "frame " << i << " bar " << bar << " plane " << plane;
        }
    }

    const auto file = writeStream(units, codec == VideoCodec::h264 ? "stream.h264" : "stream.hevc");
    const auto probe = testing::probeStream(file, codec);
    // The file is removed before the assertions, so a failing one doesn't leave it behind.
    std::filesystem::remove(file);
    ASSERT_FALSE(probe.empty()) << "ffprobe read nothing";
    EXPECT_EQ(probe.at("profile"), codec == VideoCodec::h264 ? "High" : "Main");
    // "pc" is ffprobe's word for full range, matching the full-range bar values checked above. The
    // transfer in the stream is that of sRGB, while matrix and primaries are BT.709.
    EXPECT_EQ(probe.at("color_range"), "pc");
    EXPECT_EQ(probe.at("color_space"), "bt709");
    EXPECT_EQ(probe.at("color_transfer"), "iec61966-2-1");
    EXPECT_EQ(probe.at("color_primaries"), "bt709");
}

INSTANTIATE_TEST_SUITE_P(BothCodecs, SyntheticStream, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return std::string(videoCodecName(info.param)); });

// Both encoders run with the average bit rate, a VBV whose rate is the data-rate limit (1.6 times
// the average, 1.15 times on a relay) and one second of the limit as its buffer, as their own
// settings hold them (x264's as it writes them into the stream).
TEST(EncoderRateLimits, TheVbvRunsAtTheLimitWithOneSecondOfItAsBuffer) {
    struct Case {
        const char* name;
        StreamInputs in;
        std::int64_t bps, limit;
    };
    StreamInputs relay;
    relay.tier = Tier::wan_relay;
    relay.rttMs = 300;
    relay.congestion = 3;
    relay.request.mode = StreamQualityMode::low;
    StreamInputs relayAt1M;
    relayAt1M.tier = Tier::wan_relay;
    relayAt1M.request.maxBitrateKbps = 1000;
    StreamInputs lan;
    lan.request.maxBitrateKbps = 4000;
    // The bit rate is in bits and the limit in bytes per second. 1,000,000 / 8 x 1.15 is 143,750
    // and 4,000,000 / 8 x 1.6 is 800,000. For the first case 280,000 / 8 x 1.15 would be only
    // 40,250, so there the limit stands at a floor of 50,000 instead.
    const Case cases[] = {{"relay at its floor", relay, 280'000, 50'000},
                          {"relay at 1 Mbit/s", relayAt1M, 1'000'000, 143'750},
                          {"lan at 4 Mbit/s", lan, 4'000'000, 800'000}};
    for (const Case& c : cases) {
        for (const VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(videoCodecName(codec)));
            LibavEncoderFactory factory;
            VideoEncoder encoder(factory, 1);
            StreamInputs in = c.in;
            // Both flags are set from the codec under test, so that the tier of the case has no
            // say in the choice.
            in.request.preferHEVC = codec == VideoCodec::hevc;
            in.request.hevcUnsupported = codec == VideoCodec::h264;
            ASSERT_TRUE(encoder.activateEncoder(320, 200, false, in));
            EncoderContext* context = encoder.activeContext();
            EXPECT_EQ(context->settings().codec, codec);
            EXPECT_EQ(context->settings().bitRate, c.bps);
            EXPECT_EQ(context->settings().limitBytesPerSecond, c.limit);
            if (codec == VideoCodec::h264) {
                // The cast is to a reference, so a context of another type throws and fails the
                // test instead of giving a null pointer.
                const LibavRateReadback back = dynamic_cast<LibavEncoderContext&>(*context).rateReadback();
                EXPECT_EQ(back.bitRate, c.bps);
                // Eight times the limit turns bytes into bits: 50,000 becomes 400,000 bit/s. The
                // same number as the buffer size is one second at that rate.
                EXPECT_EQ(back.maxRate, 8 * c.limit) << "the limit, not the average";
                EXPECT_EQ(back.bufferSize, 8 * c.limit);
                // x264's own account of its settings, in the SEI of its first picture.
                platform::Picture picture;
                picture.format = platform::PixelFormat::i420;
                picture.width = 320;
                picture.height = 200;
                picture.data.assign(platform::Picture::bytesFor(picture.format, 320, 200), 100);
                EncodedPacket packet;
                // The context is called directly because x264's SEI has to be in the packet, and
                // the units that VideoEncoder hands out hold nothing but parameter sets and
                // slices.
                ASSERT_EQ(context->encode(picture, 0, false, packet), 0);
                const std::string sei(packet.data.begin(), packet.data.end());
                EXPECT_NE(sei.find(" rc=crf "), std::string::npos);
                // x264 writes these values in kbit, so a limit of 50,000 bytes reads as
                // "vbv_maxrate=400 vbv_bufsize=400 ". The space at the end keeps 400 from matching
                // the start of 4000.
                const std::string vbv = "vbv_maxrate=" + std::to_string(8 * c.limit / 1000) +
                                        " vbv_bufsize=" + std::to_string(8 * c.limit / 1000) + " ";
                EXPECT_NE(sei.find(vbv), std::string::npos) << vbv;
            } else {
                const ForcedQpRateControl& control = dynamic_cast<X265EncoderContext&>(*context).rateControl();
                EXPECT_EQ(control.bitRate(), c.bps);
                EXPECT_EQ(control.limitBytesPerSecond(), c.limit);
                EXPECT_EQ(control.bufferBits(), 8 * c.limit);
            }
        }
    }
}

// Feeds `seconds` of a picture that needs many bits at `fps` from `startSecond` on; returns the
// units.
std::vector<EncodedFrame> feed(VideoEncoder& encoder, const StreamInputs& in, const SyntheticDesktop& desktop,
                               double startSecond, double seconds, double fps) {
    std::vector<EncodedFrame> units;
    // The callback writes to this call's own list, so further pictures have to come through
    // another feed, which installs a new one.
    encoder.setOnEncodedFrame([&](EncodedFrame frame) { units.push_back(std::move(frame)); });
    // Rounding guards against a product that falls just short of a whole number, which a plain
    // cast would cut down by one picture.
    const int count = static_cast<int>(std::lround(seconds * fps));
    for (int i = 0; i < count; ++i) {
        platform::Picture picture = desktop.frame(i, fps);
        // The desktop starts again at picture 0 in each call, so its times are shifted to follow
        // on from the previous call. Without this, a second call starting at 2 s would send the
        // time stamps back to 0.
        picture.time += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(startSecond));
        encoder.encode(picture, false, in);
    }
    return units;
}

double bitsPerSecond(const std::vector<EncodedFrame>& units, double seconds) {
    double bytes = 0;
    for (const auto& unit : units) bytes += static_cast<double>(unit.data.size());
    return bytes * 8 / seconds;
}

bool isKeyOrParameterSet(VideoCodec codec, int type) { return isKeySlice(codec, type) || isParameterSet(codec, type); }

// No unit holds an IDR / IRAP slice or a parameter set.
bool noKeyOrParameterSet(VideoCodec codec, const std::vector<EncodedFrame>& units) {
    // An empty list passes, so callers assert the number of units before they ask.
    for (const auto& unit : units)
        for (const int type : nalTypes(codec, unit.data))
            if (isKeyOrParameterSet(codec, type)) return false;
    return true;
}

class EncoderRateChange : public ::testing::TestWithParam<VideoCodec> {};

// A lower bit rate mid-stream goes to the running encoder (no new encoder, no new parameter sets,
// no IDR), and the next five seconds hold the new rate.
TEST_P(EncoderRateChange, FourToOneMegabitMidStream) {
    const VideoCodec codec = GetParam();
    const SyntheticDesktop desktop(320, 200, -1, 160);
    RecordingEncoderFactory factory;
    VideoEncoder encoder(factory, 1);
    StreamInputs in = streamFor(codec);
    in.baseFPS = 30;
    in.request.maxBitrateKbps = 4000;
    ASSERT_TRUE(encoder.activateEncoder(320, 200, false, in));
    const auto before = feed(encoder, in, desktop, 0, 2, 30);
    // This rate has to be clearly above the 1,300,000 allowed after the change. Otherwise a
    // picture that never needed the bits would pass without the new rate doing anything.
    EXPECT_GT(bitsPerSecond(before, 2), 1'800'000) << "the picture needs the bits";

    in.request.maxBitrateKbps = 1000;
    // The new rate has to be applied here: passing changed inputs to encode is not what this test
    // relies on. The bound of 1,000,000 give or take 300,000 is then measured over the full five
    // seconds, including the transition.
    encoder.applyRateProperties(in);
    const auto after = feed(encoder, in, desktop, 2, 5, 30);
    ASSERT_EQ(after.size(), 150u);
    EXPECT_NEAR(bitsPerSecond(after, 5), 1'000'000, 300'000);
    EXPECT_EQ(encoder.cacheKeys(), std::vector<std::string>{VideoEncoder::cacheKey(codec, 320, 200)});
    EXPECT_EQ(factory.opened, 1) << "in place";
    EXPECT_TRUE(noKeyOrParameterSet(codec, after)) << "no new parameter sets, no IDR";
}

// 45 to 24 fps at a fixed rate, in place: the encoder budgets for the new frame rate, so bits per
// second stay at the target.
TEST_P(EncoderRateChange, FrameRateFortyFiveToTwentyFourKeepsBitsPerSecond) {
    const VideoCodec codec = GetParam();
    const SyntheticDesktop desktop(320, 200, -1, 160);
    RecordingEncoderFactory factory;
    VideoEncoder encoder(factory, 1);
    StreamInputs in = streamFor(codec);
    in.request.maxBitrateKbps = 1000;
    in.baseFPS = 45;
    ASSERT_TRUE(encoder.activateEncoder(320, 200, false, in));
    const auto before = feed(encoder, in, desktop, 0, 2, 45);
    EXPECT_NEAR(bitsPerSecond(before, 2), 1'000'000, 300'000);
    in.baseFPS = 24;
    encoder.applyRateProperties(in);
    EXPECT_EQ(encoder.activeContext()->settings().fps, 24);
    const auto after = feed(encoder, in, desktop, 2, 5, 24);
    ASSERT_EQ(after.size(), 120u);
    // At 45 fps, 1 Mbit/s leaves about 22,222 bits a picture, and at 24 fps about 41,667. An
    // encoder still budgeting for 45 would give 24 x 22,222, about 533,000 bit/s, which is below
    // the lower bound of 700,000.
    EXPECT_NEAR(bitsPerSecond(after, 5), 1'000'000, 300'000);
    EXPECT_EQ(factory.opened, 1) << "in place";
    EXPECT_TRUE(noKeyOrParameterSet(codec, after)) << "no new parameter sets, no IDR";
}

INSTANTIATE_TEST_SUITE_P(BothCodecs, EncoderRateChange, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return std::string(videoCodecName(info.param)); });

}  // namespace
}  // namespace quorvi::app
