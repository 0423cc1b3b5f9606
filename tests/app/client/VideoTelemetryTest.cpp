// Receive statistics: windows, rates, gaps, host rate, sizes and the JSON form.
#include "app/client/video/AnnexBParser.hpp"
#include "app/client/video/VideoTelemetryRecorder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace quorvi::app::video {
namespace {

// The payload is zeros because only its length matters to these tests. A timestamp of 0 means the
// host gave no stamp.
EncodedVideoPacket packetOf(std::size_t bytes, std::uint64_t timestampUS = 0, std::uint16_t width = 1920,
                            std::uint16_t height = 1080, std::uint8_t codec = codecH264, std::uint8_t flags = 0) {
    EncodedVideoPacket p;
    p.codec = codec;
    p.flags = flags;
    p.timestampUS = timestampUS;
    p.width = width;
    p.height = height;
    p.data.assign(bytes, 0);
    return p;
}

TEST(VideoTelemetry, SteadyThirtyFramesReportThirtyTwoThenThirty) {
    VideoTelemetryRecorder recorder;
    std::vector<VideoStreamTelemetry> reports;
    for (int i = 0; i < 60; ++i) {
        // Computed from the index, not summed, so rounding errors do not build up over the 60
        // packets.
        const double now = 100.0 + i / 30.0;
        // Most calls return nothing; a report comes only when a window closes.
        if (auto t = recorder.record(packetOf(1000), 1920, 1080, 2.0, now, 5000 + i)) reports.push_back(*t);
    }
    ASSERT_GE(reports.size(), 3U);
    // Fifteen packets over 14 intervals of 1/30 s make 32.1, which fits a first window that also
    // counts its opening packet; 14 packets over the same span make 30.
    EXPECT_EQ(reports[0].fps, 32);
    EXPECT_EQ(reports[1].fps, 30);
    EXPECT_EQ(reports[2].fps, 30);
    EXPECT_EQ(reports[0].hostFPS, reports[0].fps) << "no host stamps: the shown rate";
    EXPECT_EQ(reports[1].maxGapMs, 33);
    EXPECT_DOUBLE_EQ(reports[1].avgDecodeMs, 2.0);
    // 14 packets of 1000 bytes in 14/30 s are 0.24 Mbit/s.
    EXPECT_NEAR(reports[1].bitrateMbps, 14 * 1000 * 8 / (14 / 30.0 * 1e6), 1e-9);
    EXPECT_EQ(reports[0].codecName, "H.264");
    EXPECT_EQ(reports[0].skippedBurstFrames, 0);
}

TEST(VideoTelemetry, GapsOfOneAndAHalfSecondsOrMoreAreIgnored) {
    struct Case {
        double pause;
        std::int64_t maxGapMs;
    };
    // 1499.6 ms rounds to 1500 before the comparison, so it is ignored as well.
    for (const Case c : {Case{2.0, 100}, Case{1.2, 1200}, Case{1.5, 100}, Case{1.4996, 100}, Case{1.4994, 1499}}) {
        VideoTelemetryRecorder recorder;
        double now = 10;
        // The first two packets leave a gap of 100 ms, which is the maximum expected whenever the
        // longer pause is ignored. A pause of 1.4994 s rounds to 1499 ms and still counts.
        recorder.record(packetOf(10), 64, 64, 0, now, 0);
        now += 0.1;
        recorder.record(packetOf(10), 64, 64, 0, now, 0);
        now += c.pause;
        const auto report = recorder.record(packetOf(10), 64, 64, 0, now, 0);
        ASSERT_TRUE(report) << c.pause;
        EXPECT_EQ(report->maxGapMs, c.maxGapMs) << c.pause;
    }
}

TEST(VideoTelemetry, HostRateComesFromTheHostStamps) {
    VideoTelemetryRecorder recorder;
    std::optional<VideoStreamTelemetry> report;
    // Stops at the first report, hence the 32 below for arrivals at 30 fps. Stamps 16,667 us apart
    // make 59.99, rounded to 60, and start above 0 so that none reads as missing.
    for (int i = 0; i < 16 && !report; ++i) {
        // Stamped at 60 fps by the host, arriving at 30 fps.
        report = recorder.record(packetOf(10, 1'000'000 + i * 16'667ULL), 64, 64, 0, 50.0 + i / 30.0, 0);
    }
    ASSERT_TRUE(report);
    EXPECT_EQ(report->hostFPS, 60);
    EXPECT_EQ(report->fps, 32);
}

TEST(VideoTelemetry, LogicalSizeIsHalfThePacketsAndTheRatioFollowsTheDescription) {
    struct Case {
        std::uint16_t width, height;
        std::int64_t encodedWidth;
        std::int64_t logicalWidth, logicalHeight;
        double ratio;
    };
    // The logical size is half the packet's, rounded down but at least 1: a packet of 0x3 gives
    // 1x1. The ratio divides the encoded width by the logical one, so 960 / 640 is 1.5 although
    // the packet says 1280.
    const Case cases[] = {{1920, 1080, 1920, 960, 540, 2.0}, {1, 1, 1, 1, 1, 1.0}, {0, 3, 8, 1, 1, 8.0}, {1280, 720, 960, 640, 360, 1.5}};
    for (const Case& c : cases) {
        VideoTelemetryRecorder recorder;
        recorder.record(packetOf(10, 0, c.width, c.height), c.encodedWidth, 1080, 0, 1.0, 0);
        // Half a second after the first packet, this one brings the report. Codec, keyframe flag
        // and byte count must come from it, not from the H.264 packet before; updatedAt is the
        // last argument, 7, not the arrival time 1.5.
        const auto report = recorder.record(packetOf(10, 0, c.width, c.height, codecHEVC, 1), c.encodedWidth, 1080, 0, 1.5, 7);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->logicalWidth, c.logicalWidth) << c.width;
        EXPECT_EQ(report->logicalHeight, c.logicalHeight) << c.height;
        EXPECT_DOUBLE_EQ(report->scaleRatio, c.ratio) << c.width;
        EXPECT_EQ(report->codecName, "HEVC");
        EXPECT_TRUE(report->isLastKeyframe);
        EXPECT_EQ(report->lastFrameBytes, 10);
        EXPECT_DOUBLE_EQ(report->updatedAt, 7);
    }
}

TEST(VideoTelemetryJson, RoundTripsAndRequiresEveryKey) {
    VideoStreamTelemetry t;
    t.codecName = "HEVC";
    t.fps = 30;
    t.hostFPS = 60;
    t.maxGapMs = 41;
    t.bitrateMbps = 3.25;
    t.encodedWidth = 1920;
    t.encodedHeight = 1080;
    t.logicalWidth = 960;
    t.logicalHeight = 540;
    t.scaleRatio = 2.0;
    t.avgDecodeMs = 1.5;
    t.lastFrameBytes = 12345;
    t.isLastKeyframe = true;
    t.skippedBurstFrames = 0;
    // The fractions in this test are exact in binary, so the round trip can be compared with ==.
    t.updatedAt = 787654321.125;
    const std::string text = toJson(t);
    EXPECT_EQ(videoStreamTelemetryFromJson(text), t);

    const auto object = nlohmann::json::parse(text);
    for (const auto& [key, value] : object.items()) {
        // Each key is tried on fresh copies, so one change at a time is tested and the object
        // being iterated stays whole.
        auto without = object;
        without.erase(key);
        EXPECT_FALSE(videoStreamTelemetryFromJson(without.dump())) << "decoded without " << key;
        auto wrongType = object;
        // A string becomes a number, and a number or boolean becomes a string, so the type is
        // wrong for each key.
        wrongType[key] = value.is_string() ? nlohmann::json(1) : nlohmann::json("1");
        EXPECT_FALSE(videoStreamTelemetryFromJson(wrongType.dump())) << "decoded " << key << " as a string";
    }
    // The loop above sees only the keys toJson wrote; the count catches one left out, and matches
    // the fifteen fields set above.
    EXPECT_EQ(object.size(), 15U);
    auto fractionalFps = object;
    fractionalFps["fps"] = 29.5;
    EXPECT_FALSE(videoStreamTelemetryFromJson(fractionalFps.dump())) << "fps is a whole number";
    // Valid JSON that is not an object, then text that is not JSON: both must give an empty
    // result, not an exception.
    EXPECT_FALSE(videoStreamTelemetryFromJson("[]"));
    EXPECT_FALSE(videoStreamTelemetryFromJson("{"));
}

}  // namespace
}  // namespace quorvi::app::video
