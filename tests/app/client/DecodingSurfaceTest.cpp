// Every access unit of the real streams decodes in the decoding surface, through the renderer's
// samples; a damaged stream fails the surface until a flush.
#include "app/client/video/DecodingSurface.hpp"
#include "app/client/video/VideoDisplayRenderer.hpp"
#include "tests/app/client/VideoStreams.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace quorvi::app::video {
namespace {

using namespace testing;

struct Decoded {
    std::vector<DecodedPicture> pictures;
    int drops = 0;
};

DecodingSurface surfaceFor(Decoded& out) {
    return DecodingSurface({[&out](DecodedPicture p) { out.pictures.push_back(std::move(p)); }, [&out] { ++out.drops; }});
}

TEST(DecodingSurface, EverySampleOfTheRealStreamsDecodes) {
    const std::pair<const char*, std::uint8_t> files[] = {
        {"h264-aud-slices.h264", codecH264}, {"h264-primaries.h264", codecH264}, {"h264-all-colour.h264", codecH264},
        {"h264-642x402.h264", codecH264},    {"hevc-open-gop.h265", codecHEVC},  {"hevc-642x402.h265", codecHEVC},
    };
    for (const auto& [file, codec] : files) {
        Decoded decoded;
        DecodingSurface surface = surfaceFor(decoded);
        const auto samples = samplesOf(file, codec);
        ASSERT_FALSE(samples.empty()) << file;
        EXPECT_FALSE(surface.isReadyForDisplay());
        for (const VideoSample& sample : samples) {
            surface.enqueue(sample);
            ASSERT_EQ(surface.status(), VideoSurface::Status::ok) << file << " failed to decode";
        }
        // Low delay gives one picture per access unit, except those an encoder reorders.
        EXPECT_GE(decoded.pictures.size() + 4, samples.size()) << file;
        ASSERT_FALSE(decoded.pictures.empty()) << file;
        EXPECT_EQ(decoded.pictures[0].width, samples[0].description->width) << file;
        EXPECT_EQ(decoded.pictures[0].height, samples[0].description->height) << file;
        EXPECT_TRUE(surface.isReadyForDisplay()) << file;
    }
}

TEST(DecodingSurface, ADamagedSampleFailsUntilAFlush) {
    Decoded decoded;
    DecodingSurface surface = surfaceFor(decoded);
    auto samples = samplesOf("h264-aud-slices.h264", codecH264);
    ASSERT_GE(samples.size(), 2U);
    surface.enqueue(samples[0]);
    ASSERT_EQ(surface.status(), VideoSurface::Status::ok);
    VideoSample damaged = samples[1];
    // A length prefix that runs past the sample's end.
    damaged.data[0] = 0x7F;
    surface.enqueue(damaged);
    EXPECT_EQ(surface.status(), VideoSurface::Status::failed);
    surface.flush();
    EXPECT_EQ(surface.status(), VideoSurface::Status::ok);
    EXPECT_EQ(decoded.drops, 1);
    EXPECT_FALSE(surface.isReadyForDisplay());
    surface.enqueue(samples[0]);
    EXPECT_EQ(surface.status(), VideoSurface::Status::ok);
}

// Pictures a renderer's decoding surface gave, counted as they come.
struct PictureCount {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t pictures = 0;

    // False when fewer than `count` came within a minute.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return pictures >= count; });
    }
    std::size_t now() {
        std::lock_guard lock(mutex);
        return pictures;
    }
    // A surface whose pictures are counted here.
    std::shared_ptr<DecodingSurface> countingSurface() {
        return std::make_shared<DecodingSurface>(DecodingSurface::Display{
            [this](DecodedPicture) {
                std::lock_guard lock(mutex);
                ++pictures;
                changed.notify_all();
            },
            [] {}});
    }
};

// A burst of packets with nothing after it (a proxy's kept frames at hello, then a window that does
// not change): every picture of the burst comes out, its last one too, though the stream reorders
// and its decoder holds pictures back until later ones come. When the stream goes on, it goes on
// from where it was: no picture twice, none lost, no keyframe asked for. (A burst into the next
// keyframe would drop its backlog by design: the bursts end before it.)
TEST(DecodingSurface, ABurstThenSilenceGivesEveryPictureOfTheBurst) {
    struct Case {
        const char* file;
        std::size_t burst;
        std::size_t then;
    };
    const Case cases[] = {
        {"bars-h264.packets", 1, 0},   // a keyframe alone
        {"bars-h264.packets", 20, 10}, // then the rest of the keyframe's group
        {"bars-hevc.packets", 1, 0},
        {"bars-hevc.packets", 20, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " burst " + std::to_string(c.burst));
        const auto packets = framedPackets(c.file, c.burst + c.then);
        ASSERT_EQ(packets.size(), c.burst + c.then);
        PictureCount count;
        auto surface = count.countingSurface();
        std::atomic<int> requests{0};
        VideoDisplayRenderer renderer(SteadyClock::system(), WallClock::system(), false, [&requests] { ++requests; });
        renderer.configure(surface);
        for (std::size_t i = 0; i < c.burst; ++i) {
            renderer.enqueue(std::make_shared<const EncodedVideoPacket>(packets[i]));
        }
        EXPECT_TRUE(count.waitFor(c.burst)) << count.now() << " of " << c.burst << " pictures";
        if (c.then > 0) {
            for (std::size_t i = c.burst; i < packets.size(); ++i) {
                renderer.enqueue(std::make_shared<const EncodedVideoPacket>(packets[i]));
            }
            EXPECT_TRUE(count.waitFor(packets.size())) << count.now() << " of " << packets.size() << " pictures";
        }
        renderer.waitUntilIdle();
        EXPECT_EQ(surface->status(), VideoSurface::Status::ok);
        EXPECT_EQ(requests.load(), 0);
        EXPECT_EQ(count.now(), packets.size()) << "a picture twice";
    }
}

// A host that pauses after every few pictures of a long group does not make the client decode the
// group over and over: once the group's replays reach their bound, the quiet moment still shows
// every picture, and the next picture of the group waits for a keyframe, which is asked for.
TEST(DecodingSurface, ReplaysOfAGroupAreBoundedAndThenAKeyframeIsAskedFor) {
    // 20 + 25 samples replayed so far; the third quiet moment would replay 30.
    static_assert(20 + 25 + 30 > DecodingSurface::keptSamplesMax && 20 + 25 <= DecodingSurface::keptSamplesMax);
    const auto packets = framedPackets("bars-h264.packets", 30);
    ASSERT_EQ(packets.size(), 30U);
    PictureCount count;
    auto surface = count.countingSurface();
    std::atomic<int> requests{0};
    VideoDisplayRenderer renderer(SteadyClock::system(), WallClock::system(), false, [&requests] { ++requests; });
    renderer.configure(surface);
    for (const std::size_t end : {20U, 25U, 30U}) {
        for (std::size_t i = count.now(); i < end; ++i) {
            renderer.enqueue(std::make_shared<const EncodedVideoPacket>(packets[i]));
        }
        ASSERT_TRUE(count.waitFor(end)) << count.now() << " of " << end << " pictures";
    }
    renderer.waitUntilIdle();
    EXPECT_EQ(requests.load(), 0);
    // The group's last picture again stands for the next one: the decoder no longer has the pictures
    // it refers to.
    renderer.enqueue(std::make_shared<const EncodedVideoPacket>(packets[29]));
    renderer.waitUntilIdle();
    EXPECT_EQ(surface->status(), VideoSurface::Status::failed);
    renderer.enqueue(std::make_shared<const EncodedVideoPacket>(packets[29]));
    renderer.waitUntilIdle();
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(count.now(), 30U);
}

// ffmpeg's own decode and conversion of the file's first picture, as B, G, R, A bytes.
ByteString ffmpegFirstPicture(const std::string& file) {
    ByteString out;
    // timeout(1) bounds the wait for the child.
    const std::string command = "timeout 60 ffmpeg -v error -i '" + streamPath(file).string() +
                                "' -frames:v 1 -f rawvideo -pix_fmt bgra -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
    return out;
}

TEST(DecodingSurface, ConvertsWithTheStreamsColours) {
    // BT.601 limited range named in the stream's VUI: ffmpeg converts with the same matrix.
    Decoded decoded;
    DecodingSurface surface = surfaceFor(decoded);
    for (const auto& sample : samplesOf("h264-all-colour.h264", codecH264)) surface.enqueue(sample);
    ASSERT_FALSE(decoded.pictures.empty());
    const DecodedPicture& picture = decoded.pictures[0];
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    ASSERT_TRUE(picture.convertToArgb(reinterpret_cast<std::uint8_t*>(argb.data()), picture.width * 4));
    const ByteString reference = ffmpegFirstPicture("h264-all-colour.h264");
    ASSERT_EQ(reference.size(), argb.size() * 4) << "ffmpeg gave no picture of the same size";
    std::size_t close = 0;
    for (std::size_t i = 0; i < argb.size(); ++i) {
        const std::uint32_t pixel = argb[i];
        ASSERT_EQ(pixel >> 24, 0xFFU) << "opaque";
        bool within = true;
        for (int c = 0; c < 3; ++c) {
            const int ours = static_cast<int>((pixel >> (8 * c)) & 0xFF);
            within = within && std::abs(ours - reference[i * 4 + static_cast<std::size_t>(c)]) <= 8;
        }
        close += within ? 1 : 0;
    }
    // Chroma is interpolated differently at sharp edges; everywhere else the colours agree.
    EXPECT_GE(close * 100, argb.size() * 95) << close << " of " << argb.size() << " pixels within 8";
}

}  // namespace
}  // namespace quorvi::app::video
