// The client video path's costs beside their goals (a plain program, meant for two cores:
// taskset -c 0,1 build/bench/app/bench_client_video):
// - routing a packet to its window's renderer (goal p50 <= 2 us);
// - start-code scan and access-unit grouping of a 100 KB packet (goal p50 <= 20 us);
// - recording one packet's statistics (goal p50 <= 1 us);
// - decoding and converting to ARGB, display off, against `ffmpeg -threads 2 -i same -f null -` on
//   the same 1080p file in the same run (goal >= 0.8 x ffmpeg's frames per second), H.264 and HEVC.
#include "app/client/video/DecodingSurface.hpp"
#include "app/client/video/FastVideoRouter.hpp"
#include "app/client/video/VideoTelemetryRecorder.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quorvi::app;
using namespace quorvi::app::video;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void report(const char* what, const std::vector<double>& us, double goalUs) {
    const double p50 = percentile(us, 0.5);
    std::printf("%-44s p50 %8.3f us  p99 %8.3f us  goal p50 <= %.1f us  %s\n", what, p50, percentile(us, 0.99), goalUs,
                p50 <= goalUs ? "met" : "MISSED");
}

ByteString slicePacket(std::size_t bytes, std::mt19937& random) {
    ByteString out;
    const std::size_t slice = bytes / 4;
    for (int s = 0; s < 4; ++s) {
        out.insert(out.end(), {0, 0, 0, 1, 0x65, static_cast<std::uint8_t>(s == 0 ? 0x88 : 0x20)});
        for (std::size_t i = 0; i < slice; ++i) {
            auto byte = static_cast<std::uint8_t>(random());
            // An encoder's output never holds 00 00 0x inside a unit: emulation prevention.
            if (byte == 0 && out.size() >= 2 && out[out.size() - 1] == 0) byte = 3;
            out.push_back(byte);
        }
    }
    return out;
}

void benchRouter() {
    auto router = FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    EncodedVideoPacket packet;
    packet.codec = codecH264;
    packet.width = 1920;
    packet.height = 1080;
    packet.data = {0, 0, 0, 1, 0x41, 0x9A, 0x21};
    for (std::uint32_t id = 1; id <= 8; ++id) {
        packet.windowID = id;
        router->routeAndEnqueue(packet);
        router->markWindowSynced(id, 1920, 1080);
    }
    std::vector<double> us;
    for (int i = 0; i < 200'000; ++i) {
        packet.windowID = static_cast<std::uint32_t>(i % 8) + 1;
        EncodedVideoPacket copy = packet;  // the IPC read gives the router its own packet
        const auto start = Clock::now();
        router->routeAndEnqueue(std::move(copy));
        us.push_back(micros(Clock::now() - start));
        if (i % 50 == 0) router->renderer(packet.windowID)->waitUntilIdle();
    }
    report("router: routeAndEnqueue", us, 2.0);
}

void benchScan() {
    std::mt19937 random(7);
    const ByteString data = slicePacket(100'000, random);
    std::vector<double> us;
    std::size_t units = 0;
    for (int i = 0; i < 20'000; ++i) {
        const auto start = Clock::now();
        const auto parsed = parseAnnexB(codecH264, data, splitAnnexBRanges(data));
        us.push_back(micros(Clock::now() - start));
        units += parsed.accessUnits.size();
    }
    if (units != 20'000) std::printf("scan: unexpected grouping (%zu units)\n", units);
    report("scan + grouping of a 100 KB packet", us, 20.0);
}

void benchTelemetry() {
    VideoTelemetryRecorder recorder;
    EncodedVideoPacket packet;
    packet.width = 1920;
    packet.height = 1080;
    packet.data.resize(40'000);
    std::vector<double> us;
    double now = 100;
    for (int i = 0; i < 200'000; ++i) {
        packet.timestampUS = 1'000'000 + static_cast<std::uint64_t>(i) * 22'222;
        now += 1.0 / 45;
        const auto start = Clock::now();
        recorder.record(packet, 1920, 1080, 3.0, now, now);
        us.push_back(micros(Clock::now() - start));
    }
    report("recordFrameTelemetry", us, 1.0);
}

double ffmpegFps(const std::string& file, int frames) {
    const auto start = Clock::now();
    const std::string command = "timeout 300 ffmpeg -v error -threads 2 -i " + file + " -f null - ";
    if (std::system(command.c_str()) != 0) return 0;
    return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

void benchDecode(const char* codecName, const char* encoder, std::uint8_t codec) {
    const std::string file = "/tmp/quorvi-bench-client-video-" + std::to_string(::getpid()) + "." + codecName;
    constexpr int frames = 180;
    const std::string make = "timeout 600 ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=45 -frames:v " +
                             std::to_string(frames) + " -pix_fmt yuv420p -c:v " + encoder + " -preset ultrafast " +
                             (codec == codecHEVC ? "-x265-params log-level=error " : "") + "-f " + codecName + " " + file;
    if (std::system(make.c_str()) != 0) {
        std::printf("decode %s: ffmpeg could not make the stream\n", codecName);
        return;
    }
    std::ifstream in(file, std::ios::binary);
    const ByteString data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ParsedAnnexB parsed = parseAnnexB(codec, data, splitAnnexBRanges(data));
    const FormatDescriptionRef description = codec == codecHEVC
                                                 ? makeHEVCFormatDescription(*parsed.vps, *parsed.sps, *parsed.pps)
                                                 : makeH264FormatDescription(*parsed.sps, *parsed.pps);
    std::vector<VideoSample> samples;
    for (const auto& unit : parsed.accessUnits) samples.push_back(makeVideoSample(unit, data, description, 0));
    int pictures = 0;
    DecodingSurface surface({[&](DecodedPicture) { ++pictures; }, {}});
    const auto start = Clock::now();
    for (VideoSample& sample : samples) surface.enqueue(std::move(sample));
    const double ours = pictures / std::chrono::duration<double>(Clock::now() - start).count();
    const double theirs = ffmpegFps(file, frames);
    std::filesystem::remove(file);
    std::printf("decode + convert %-5s 1080p, display off      %6.1f fps  ffmpeg -threads 2 %6.1f fps  ratio %.2f  goal >= 0.8  %s%s\n",
                codecName, ours, theirs, theirs > 0 ? ours / theirs : 0, theirs > 0 && ours / theirs >= 0.8 ? "met" : "MISSED",
                surface.status() == VideoSurface::Status::ok ? "" : "  (decode error)");
}

}  // namespace

int main() {
    av_log_set_level(AV_LOG_ERROR);
    benchRouter();
    benchScan();
    benchTelemetry();
    benchDecode("h264", "libx264", codecH264);
    benchDecode("hevc", "libx265", codecHEVC);
    return 0;
}
