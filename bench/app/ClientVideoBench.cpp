// The client video path's costs beside their goals (a plain program, meant for two cores:
// taskset -c 0,1 build/bench/app/bench_client_video [router|scan|telemetry|decode|latency]...;
// no names: all of them):
// - routing a packet to its window's renderer, what the IPC read thread pays (goal p50 <= 2 us);
// - start-code scan and access-unit grouping of a 100 KB packet (goal p50 <= 20 us);
// - recording one packet's statistics (goal p50 <= 1 us);
// - decoding and converting to ARGB, display off, against `ffmpeg -threads 2 -i same -f null -` on
//   the same 1080p file in the same run (goal >= 0.9 x ffmpeg's frames per second), H.264 and HEVC:
//   the render queue decodes, a second thread standing in for the main thread takes the pictures
//   through the window's inbox and converts each into one image, as the video window does;
// - packet given to the router -> picture on the X server at 45 fps with the LAN lead, 1080p
//   (goals: H.264 p50 <= 8 ms and p99 <= 20 ms, HEVC p50 <= 15 ms), by a companion program under
//   xenv.
#include "app/capture/StreamInputs.hpp"
#include "app/client/video/DecodingSurface.hpp"
#include "app/client/video/FastVideoRouter.hpp"
#include "app/client/video/PictureInbox.hpp"
#include "app/client/video/VideoTelemetryRecorder.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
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

// Routing, what the IPC read thread pays per packet: 8 synced windows of tiny packets (the
// renderers' own work is not the caller's). The caller works as the IPC read thread does: blocked
// in a read of a local socket until a frame comes (a writer thread stands in for the parent, one
// byte every 200 us), then it routes. Two cases: every packet finds its renderer's thread asleep
// (the realistic one at 45 fps per window: the packet must wake it), and bursts of 50 that find it
// draining. Beside them, paced the same way, the bare wake of a sleeping thread through a
// condition variable on this machine: the floor of the first case.
class Pacer {
public:
    Pacer() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) std::abort();
        writer_ = std::thread([this] {
            const char byte = 1;
            while (!stopping_) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (::write(fds_[1], &byte, 1) != 1) return;
            }
        });
    }
    ~Pacer() {
        stopping_ = true;
        writer_.join();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // Blocks until the next frame has come.
    void next() {
        char byte = 0;
        if (::read(fds_[0], &byte, 1) != 1) std::abort();
    }

private:
    int fds_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread writer_;
};

void benchRouter() {
    auto router = FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    EncodedVideoPacket packet;
    packet.codec = codecH264;
    packet.width = 1920;
    packet.height = 1080;
    packet.data = {0, 0, 0, 1, 0x41, 0x9A, 0x21};
    constexpr std::uint32_t windows = 8;
    for (std::uint32_t id = 1; id <= windows; ++id) {
        packet.windowID = id;
        router->routeAndEnqueue(packet);
        router->markWindowSynced(id, 1920, 1080);
        router->renderer(id)->waitUntilIdle();
    }
    auto route = [&](std::uint32_t id, std::vector<double>& us) {
        packet.windowID = id;
        EncodedVideoPacket copy = packet;  // the IPC read gives the router its own packet
        const auto start = Clock::now();
        router->routeAndEnqueue(std::move(copy));
        us.push_back(micros(Clock::now() - start));
    };

    std::vector<double> asleep;
    std::vector<double> burst;
    {
        Pacer pacer;
        for (int i = 0; i < 20'000; ++i) {
            pacer.next();
            route(static_cast<std::uint32_t>(i % windows) + 1, asleep);
        }
        for (int round = 0; round < 4'000; ++round) {
            pacer.next();
            const auto id = static_cast<std::uint32_t>(round % windows) + 1;
            for (int i = 0; i < 50; ++i) route(id, burst);
        }
    }
    report("router: routeAndEnqueue, renderer asleep", asleep, 2.0);
    report("router: routeAndEnqueue, bursts of 50", burst, 2.0);

    std::mutex mutex;
    std::condition_variable wake;
    bool pending = false;
    bool stopping = false;
    std::thread sleeper([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return pending || stopping; });
            if (stopping) return;
            pending = false;
        }
    });
    std::vector<double> floor;
    {
        Pacer pacer;
        for (int i = 0; i < 20'000; ++i) {
            pacer.next();
            const auto start = Clock::now();
            {
                std::lock_guard lock(mutex);
                pending = true;
            }
            wake.notify_one();
            floor.push_back(micros(Clock::now() - start));
        }
    }
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    sleeper.join();
    std::printf("%-44s p50 %8.3f us  p99 %8.3f us  (no goal: the kernel's part)\n", "floor: wake of a sleeping thread",
                percentile(floor, 0.5), percentile(floor, 0.99));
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

// A 1080p test-pattern stream at 45 fps made by ffmpeg into a temporary file; empty when ffmpeg
// failed. `extra` adds encoder options.
std::string makeStream(const char* codecName, const char* encoder, int frames, const std::string& extra) {
    const std::string file = "/tmp/quorvi-bench-client-video-" + std::to_string(::getpid()) + "-" +
                             std::to_string(frames) + "." + codecName;
    const std::string make = "timeout 600 ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=45 -frames:v " +
                             std::to_string(frames) + " -pix_fmt yuv420p -c:v " + encoder + " -preset ultrafast " +
                             extra + " -f " + codecName + " " + file;
    if (std::system(make.c_str()) != 0) {
        std::filesystem::remove(file);
        std::printf("%s: ffmpeg could not make the stream\n", codecName);
        return {};
    }
    return file;
}

void benchDecode(const char* codecName, const char* encoder, std::uint8_t codec) {
    constexpr int frames = 180;
    const std::string file =
        makeStream(codecName, encoder, frames, codec == codecHEVC ? "-x265-params log-level=error" : "");
    if (file.empty()) return;
    std::ifstream in(file, std::ios::binary);
    const ByteString data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ParsedAnnexB parsed = parseAnnexB(codec, data, splitAnnexBRanges(data));
    const FormatDescriptionRef description = codec == codecHEVC
                                                 ? makeHEVCFormatDescription(*parsed.vps, *parsed.sps, *parsed.pps)
                                                 : makeH264FormatDescription(*parsed.sps, *parsed.pps);
    std::vector<VideoSample> samples;
    for (const auto& unit : parsed.accessUnits) samples.push_back(makeVideoSample(unit, data, description, 0));
    // The main thread's part: woken by the inbox, it converts the newest picture into its image.
    PictureInbox inbox;
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    bool decoded = false;
    int converted = 0;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(description->width * description->height * 4));
    std::thread main([&] {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return woken || decoded; });
                if (!woken) return;
                woken = false;
            }
            const PictureInbox::Taken taken = inbox.take(1e18);
            if (taken.due && taken.due->convertToArgb(image.data(), taken.due->width * 4)) ++converted;
        }
    });
    int pictures = 0;
    DecodingSurface surface({[&](DecodedPicture picture) {
                                 ++pictures;
                                 if (!inbox.put(std::move(picture))) return;
                                 std::lock_guard lock(mutex);
                                 woken = true;
                                 wake.notify_one();
                             },
                             {}});
    const auto start = Clock::now();
    for (VideoSample& sample : samples) surface.enqueue(std::move(sample));
    {
        std::lock_guard lock(mutex);
        decoded = true;
        wake.notify_one();
    }
    main.join();
    const double ours = pictures / std::chrono::duration<double>(Clock::now() - start).count();
    const double theirs = ffmpegFps(file, frames);
    std::filesystem::remove(file);
    std::printf("decode + convert %-5s 1080p, display off      %6.1f fps  ffmpeg -threads 2 %6.1f fps  ratio %.2f  goal >= 0.9  %s"
                "  (%d of %d converted)%s\n",
                codecName, ours, theirs, theirs > 0 ? ours / theirs : 0, theirs > 0 && ours / theirs >= 0.9 ? "met" : "MISSED",
                converted, pictures, surface.status() == VideoSurface::Status::ok ? "" : "  (decode error)");
}

// Packet -> X server latency: the companion program plays a stream made as the host makes one for
// a LAN client (its preset for 1080p, zero-latency tuning: no B-frames, two slices; its LAN bit
// rate at 45 fps) through the router into the application's video window on an X server of its
// own (xenv), and prints its figures. It is waited for by its id and ended by it if it overruns.
void benchLatency(const char* codecName, const char* encoder, int seconds) {
    const int frames = seconds * 45;
    const bool hevc = std::string(codecName) == "hevc";
    const std::int64_t bitRate = computeTargetBitrate(StreamInputs{}, 1920, 1080, 45);
    const std::string file = makeStream(
        codecName, encoder, frames,
        "-tune zerolatency -threads 2 -b:v " + std::to_string(bitRate) + " -g " + std::to_string(45 * 60) +
            (hevc ? " -profile:v main -x265-params log-level=error:scenecut=0:frame-threads=1"
                  : " -profile:v high -x264-params scenecut=0"));
    if (file.empty()) return;
    std::fflush(stdout);
    const std::string frameCount = std::to_string(frames);
    const pid_t child = ::fork();
    if (child == 0) {
        // A process group of its own: xenv and the companion are ended together if they overrun.
        ::setpgid(0, 0);
        ::execl(QUORVI_XENV, QUORVI_XENV, "--size", "2560x1440", "--wm", "--", QUORVI_CLIENT_VIDEO_LATENCY, codecName,
                file.c_str(), frameCount.c_str(), static_cast<char*>(nullptr));
        std::perror("exec xenv");
        ::_exit(127);
    }
    int status = 0;
    if (child > 0) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds + 120);
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                std::printf("latency %s: the companion overran; ended\n", codecName);
                // The group holds xenv and the companion; xenv's X server and window manager end
                // with xenv.
                ::kill(-child, SIGTERM);
                for (int i = 0; i < 30 && ::waitpid(child, &status, WNOHANG) == 0; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                ::kill(-child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("latency %s: the companion failed (status %d)\n", codecName, status);
    }
    std::filesystem::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    const std::vector<std::string> chosen(argv + 1, argv + argc);
    auto wanted = [&](const char* name) { return chosen.empty() || std::ranges::find(chosen, name) != chosen.end(); };
    if (wanted("router")) benchRouter();
    if (wanted("scan")) benchScan();
    if (wanted("telemetry")) benchTelemetry();
    if (wanted("decode")) {
        benchDecode("h264", "libx264", codecH264);
        benchDecode("hevc", "libx265", codecHEVC);
    }
    if (wanted("latency")) {
        benchLatency("h264", "libx264", 20);
        benchLatency("hevc", "libx265", 20);
    }
    return 0;
}
