// The video encoder's costs beside their goals (a plain program, meant for two cores:
// taskset -c 0,1 build/bench/app/bench_encoder [--quick]):
// - both codecs at 640x400, 1280x800, 1920x1080 and 2880x1800, with 1 and 2 threads, on I420
//   pictures of the synthetic desktop at the LAN target rate: frames per second, submit -> unit
//   p50 and p99, bytes per frame;
// - BGRA -> I420 (BT.709, full range) at 1920x1080: p50;
// - the anchor: ffmpeg on the same BGRA frames (libx264 ultrafast zerolatency, libx265
//   frame-threads=1, two threads) against our encoder fed the same BGRA frames with two threads;
// - re-tuning a running 1920x1080 stream of each codec (two threads): a rate step (LAN target to
//   a 2 Mbit/s cap) and a frame-rate step (45 to 24 fps): the cost of the change (the call, and
//   the 5 units after it beyond the same stream without the change) and the keyframes in the 45
//   units after it.
#include "app/capture/LibavEncoderContext.hpp"
#include "app/capture/VideoEncoder.hpp"
#include "app/platform/PictureConverter.hpp"
#include "tests/app/fixtures/synthetic_desktop/SyntheticDesktop.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace quorvi::app;
using quorvi::app::testing::SyntheticDesktop;
using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy, so the caller's order stays. The index is p times the size, capped at the
// last one: 300 values at 0.5 give index 150, and 60 values at 0.99 give 59, the slowest. The list
// must not be empty.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

struct Run {
    double fps = 0;
    double p50 = 0;
    double p99 = 0;
    double bytesPerFrame = 0;
    // Frames really encoded, which is fewer than asked for when the time budget ran out first.
    int frames = 0;
};

// Encodes `pictures` in turn (time stamps at 45 fps) until `frames` are done or `budget` is spent.
Run encodeRun(VideoCodec codec, int width, int height, int threads, const std::vector<platform::Picture>& pictures,
              int frames, Clock::duration budget) {
    // The factory is declared before the encoder that is built on it, so it is destroyed after it.
    LibavEncoderFactory factory;
    VideoEncoder encoder(factory, threads);
    StreamInputs in;
    in.tier = StreamNetworkTier::lan;
    in.baseFPS = 45;
    in.request.preferHEVC = codec == VideoCodec::hevc;
    double bytes = 0;
    // Adds up the size of the units as they are handed out; divided by the frames submitted, this
    // gives the bytes per frame.
    encoder.setOnEncodedFrame([&](EncodedFrame frame) { bytes += static_cast<double>(frame.data.size()); });
    if (!encoder.activateEncoder(width, height, false, in)) {
        std::fprintf(stderr, "bench_encoder: no encoder for %dx%d\n", width, height);
        std::exit(1);
    }
    std::vector<double> latencies;
    const auto start = Clock::now();
    int done = 0;
    // The budget is tested before a frame and not during it, so a run can exceed it by one encode.
    for (; done < frames && Clock::now() - start < budget; ++done) {
        // The copy is there to give the picture its own time stamp while the shared pictures stay
        // as they are. It lies outside the latency sample but inside the time behind the frames
        // per second.
        platform::Picture picture = pictures[static_cast<std::size_t>(done) % pictures.size()];
        // The time goes on rising while the pictures repeat: frame 1 is at 22'222 microseconds and
        // frame 45 at one second. The widening to 64 bits comes before the multiplication, which
        // would overflow an int from frame 2148 on.
        picture.time = SteadyTime(std::chrono::microseconds(static_cast<std::int64_t>(done) * 1'000'000 / 45));
        const auto before = Clock::now();
        encoder.encode(picture, false, in);
        // Times the encode() call alone, so it stands for submit to unit as long as the unit is
        // handed out within that call.
        latencies.push_back(millis(Clock::now() - before));
    }
    Run run;
    run.frames = done;
    run.fps = done / std::chrono::duration<double>(Clock::now() - start).count();
    run.p50 = percentile(latencies, 0.5);
    run.p99 = percentile(latencies, 0.99);
    run.bytesPerFrame = bytes / done;
    return run;
}

// What a change costs compared with a control run. The extra time is a mean of differences, so
// noise can make it slightly negative.
struct Retune {
    double callMs = 0;
    double nextUnitsExtraMs = 0;
    int keyframesAfter = 0;
};

// A running stream of `codec` takes `change` (when set) after 90 frames: the call's time, the
// encode times of the 5 units after it, and the keyframes of the 45 units after it.
struct RetuneTrace {
    double callMs = 0;
    // Encode times of frames 90 to 94, in order, so that two traces can be compared entry by
    // entry.
    std::vector<double> after;
    int keyframesAfter = 0;
};

RetuneTrace retuneTrace(VideoCodec codec, const std::vector<platform::Picture>& pictures,
                        const std::function<void(StreamInputs&)>& change) {
    LibavEncoderFactory factory;
    VideoEncoder encoder(factory, 2);
    StreamInputs in;
    in.tier = StreamNetworkTier::lan;
    in.baseFPS = 45;
    in.request.preferHEVC = codec == VideoCodec::hevc;
    // One entry per unit, in order of output. The count at the end treats the position as the
    // frame number, which needs one unit for each picture submitted.
    std::vector<bool> keys;
    encoder.setOnEncodedFrame([&](EncodedFrame frame) { keys.push_back(frame.keyframe); });
    if (!encoder.activateEncoder(1920, 1080, false, in)) {
        std::fprintf(stderr, "bench_encoder: no encoder for 1920x1080\n");
        std::exit(1);
    }
    RetuneTrace trace;
    // 90 frames before the change and 45 from it on: two seconds and one second of the stream at
    // 45 fps.
    for (int i = 0; i < 135; ++i) {
        platform::Picture picture = pictures[static_cast<std::size_t>(i) % pictures.size()];
        // The stamps keep their spacing of 45 fps after a frame-rate step too, so the pictures fed
        // to the control run and the changed run are the same.
        picture.time = SteadyTime(std::chrono::microseconds(static_cast<std::int64_t>(i) * 1'000'000 / 45));
        // An empty function marks the control run, which then differs from the other just by the
        // missing change.
        if (i == 90 && change) {
            // Alters the inputs that the later encode() calls receive as well. If they still
            // carried the old values, those calls would contradict what applyRateProperties was
            // told.
            change(in);
            const auto before = Clock::now();
            encoder.applyRateProperties(in);
            trace.callMs = millis(Clock::now() - before);
        }
        const auto before = Clock::now();
        encoder.encode(picture, false, in);
        if (i >= 90 && i < 95) trace.after.push_back(millis(Clock::now() - before));
    }
    // Looks at units 90 to 134. A keyframe at the start of the stream therefore does not count,
    // and one in the first unit after the change does.
    trace.keyframesAfter = static_cast<int>(std::count(keys.begin() + 90, keys.end(), true));
    return trace;
}

// The change against the same stream without it: the call, and how much longer the 5 units after
// it took on average.
Retune retuneRun(VideoCodec codec, const std::vector<platform::Picture>& pictures,
                 const std::function<void(StreamInputs&)>& change) {
    const RetuneTrace control = retuneTrace(codec, pictures, {});
    const RetuneTrace changed = retuneTrace(codec, pictures, change);
    Retune retune;
    retune.callMs = changed.callMs;
    // Compares the same frame of both runs, so the differing cost of the pictures cancels out.
    // Differences of 0.5, 0.1, 0, 0 and -0.1 ms add up to 0.5, which is 0.1 ms per unit after the
    // division.
    for (std::size_t i = 0; i < changed.after.size(); ++i) retune.nextUnitsExtraMs += changed.after[i] - control.after[i];
    retune.nextUnitsExtraMs /= static_cast<double>(changed.after.size());
    retune.keyframesAfter = changed.keyframesAfter;
    return retune;
}

// Renders the frames ahead of the measurements, so drawing the desktop is not timed. BGRA is
// returned as drawn; a request for another format yields I420.
std::vector<platform::Picture> desktopFrames(int width, int height, int count, platform::PixelFormat format) {
    const SyntheticDesktop desktop(width, height, count / 2);
    platform::PictureConverter converter;
    std::vector<platform::Picture> frames;
    for (int i = 0; i < count; ++i) {
        platform::Picture bgra = desktop.frame(i, 45);
        if (format == platform::PixelFormat::bgra) {
            frames.push_back(std::move(bgra));
            continue;
        }
        // A new picture in each round, because the previous one has been moved into the list.
        platform::Picture i420;
        // The fourth argument is the length of a row in bytes: four per BGRA pixel and no padding,
        // so 7680 for a width of 1920.
        converter.convert(bgra.data.data(), width, height, width * 4, platform::PixelFormat::i420, width, height, i420);
        frames.push_back(std::move(i420));
    }
    return frames;
}

// ffmpeg's frames per second on `file` (raw BGRA), from its -benchmark real time.
double ffmpegFps(const std::filesystem::path& file, int frames, const char* codecArgs) {
    // The process ID in the name keeps the logs of parallel runs apart.
    const auto log = std::filesystem::temp_directory_path() / ("quorvi-bench-ffmpeg-" + std::to_string(getpid()) + ".log");
    // The null output discards the encoded stream, so no file writing is timed. Both output
    // channels go to the log, as ffmpeg prints its benchmark lines to stderr.
    const std::string command = "timeout 300 ffmpeg -hide_banner -nostdin -benchmark -f rawvideo -pix_fmt bgra -s 1920x1080 "
                                "-r 45 -i '" + file.string() + "' " + codecArgs + " -threads 2 -f null - > '" +
                                log.string() + "' 2>&1";
    // Also taken when `timeout` ends ffmpeg after 300 seconds. The result is then 0 fps, and the
    // log is kept, since the message names it.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench_encoder: ffmpeg failed (%s)\n", log.c_str());
        return 0;
    }
    std::ifstream in(log);
    std::string line;
    double rtime = 0;
    while (std::getline(in, line)) {
        const auto at = line.find("rtime=");
        // Skips the six characters of "rtime=", and atof stops at the unit behind the number. The
        // last match counts. With 150 frames, "rtime=2.500s" gives 60 fps.
        if (at != std::string::npos) rtime = std::atof(line.c_str() + at + 6);
    }
    std::filesystem::remove(log);
    return rtime > 0 ? frames / rtime : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Keeps the libraries' informational messages out of the printed table.
    av_log_set_level(AV_LOG_ERROR);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // A run ends at the frame count or the budget, whichever comes first: the full run stops on
    // time below 75 fps (300 frames in 4 s), the quick one below 60 fps.
    const auto budget = std::chrono::seconds(quick ? 1 : 4);
    const int frames = quick ? 60 : 300;
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{640, 400}, {1280, 800}, {1920, 1080}, {2880, 1800}};
    std::printf("%-6s %-10s %-3s %10s %10s %10s %12s %8s\n", "codec", "size", "thr", "fps", "p50 ms", "p99 ms",
                "bytes/frame", "frames");
    // Picked out of the table while it is printed, because the goals at the end refer to these
    // three runs.
    Run h264At1080p2, hevcAt1080p2, h264At2880x2;
    for (const Size& size : sizes) {
        // Made once per size and shared by its four runs, so both codecs and both thread counts
        // get the same pictures.
        const auto pictures = desktopFrames(size.width, size.height, 30, platform::PixelFormat::i420);
        for (const VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
            for (const int threads : {1, 2}) {
                const Run run = encodeRun(codec, size.width, size.height, threads, pictures, frames, budget);
                std::printf("%-6s %4dx%-5d %-3d %10.1f %10.2f %10.2f %12.0f %8d\n", std::string(videoCodecName(codec)).c_str(),
                            size.width, size.height, threads, run.fps, run.p50, run.p99, run.bytesPerFrame, run.frames);
                // The conditional selects the variable that is assigned to, not a value.
                if (threads == 2 && size.width == 1920) (codec == VideoCodec::h264 ? h264At1080p2 : hevcAt1080p2) = run;
                if (threads == 2 && size.width == 2880 && codec == VideoCodec::h264) h264At2880x2 = run;
            }
        }
    }

    // Used twice: for the conversion times and for the anchor, where ffmpeg and our encoder must
    // get the same frames.
    const auto bgra = desktopFrames(1920, 1080, 30, platform::PixelFormat::bgra);
    platform::PictureConverter converter;
    platform::Picture out;
    std::vector<double> conversions;
    for (int i = 0; i < 100; ++i) {
        const auto& picture = bgra[static_cast<std::size_t>(i) % bgra.size()];
        const auto before = Clock::now();
        converter.convert(picture.data.data(), 1920, 1080, 1920 * 4, platform::PixelFormat::i420, 1920, 1080, out);
        conversions.push_back(millis(Clock::now() - before));
    }
    const double conversion = percentile(conversions, 0.5);

    // The anchor: the same 30 BGRA frames, looped, through ffmpeg and through our encoder.
    const int anchorFrames = quick ? 60 : 150;
    // A frame takes 1920 x 1080 x 4 = 8'294'400 bytes, so the full run needs about 1.24 GB in the
    // temporary folder.
    const auto file = std::filesystem::temp_directory_path() / ("quorvi-bench-frames-" + std::to_string(getpid()) + ".bgra");
    {
        // The enclosing block closes the stream, so that all frames are in the file before ffmpeg
        // opens it.
        std::ofstream raw(file, std::ios::binary);
        for (int i = 0; i < anchorFrames; ++i) {
            const auto& data = bgra[static_cast<std::size_t>(i) % bgra.size()].data;
            raw.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
    }
    const double ffmpegH264 = ffmpegFps(file, anchorFrames, "-c:v libx264 -preset ultrafast -tune zerolatency");
    const double ffmpegHevc = ffmpegFps(file, anchorFrames, "-c:v libx265 -preset ultrafast -tune zerolatency -x265-params frame-threads=1:log-level=error");
    // Both ffmpeg runs read this file, so it goes after the second one; our encoder takes the
    // frames from memory.
    std::filesystem::remove(file);
    // Fed with BGRA, so the conversion to the encoder's format counts here as it does for ffmpeg.
    // The budget of 60 s is wide enough that the frame count ends the run, unless it falls below
    // 2.5 fps.
    const Run oursH264 = encodeRun(VideoCodec::h264, 1920, 1080, 2, bgra, anchorFrames, std::chrono::seconds(60));
    const Run oursHevc = encodeRun(VideoCodec::hevc, 1920, 1080, 2, bgra, anchorFrames, std::chrono::seconds(60));

    const auto frames1080 = desktopFrames(1920, 1080, 30, platform::PixelFormat::i420);
    struct RetuneCase {
        const char* name;
        std::function<void(StreamInputs&)> change;
    };
    // Each case changes one input and leaves the other alone, so a slow call or a keyframe can be
    // traced to its cause.
    const RetuneCase retuneCases[] = {
        {"rate step", [](StreamInputs& in) { in.request.maxBitrateKbps = 2000; }},
        {"frame-rate step", [](StreamInputs& in) { in.baseFPS = 24; }},
    };
    std::printf("\n%-6s %-16s %12s %18s %14s\n", "codec", "re-tune", "call ms", "next 5 units +ms", "keyframes");
    double worstRetuneMs = 0;
    int retuneKeyframes = 0;
    for (const VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
        for (const RetuneCase& c : retuneCases) {
            const Retune r = retuneRun(codec, frames1080, c.change);
            std::printf("%-6s %-16s %12.3f %18.2f %14d\n", std::string(videoCodecName(codec)).c_str(), c.name, r.callMs,
                        r.nextUnitsExtraMs, r.keyframesAfter);
            // The slowest call and the sum of the keyframes cover all four pairs of codec and
            // change, so a single bad pair is enough to miss a goal.
            worstRetuneMs = std::max(worstRetuneMs, r.callMs);
            retuneKeyframes += r.keyframesAfter;
        }
    }

    std::printf("\n");
    // The goal is text for the reader and `met` is worked out by the caller. The ffmpeg rows have
    // no goal and pass true; they are there to be compared with the row below them.
    const auto report = [](const char* what, double value, const char* unit, const char* goal, bool met) {
        std::printf("%-52s %10.2f %-4s goal %-12s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
    };
    report("H.264 1920x1080, 2 threads: fps", h264At1080p2.fps, "fps", ">= 120", h264At1080p2.fps >= 120);
    report("H.264 1920x1080, 2 threads: submit -> unit p99", h264At1080p2.p99, "ms", "<= 20", h264At1080p2.p99 <= 20);
    report("H.264 2880x1800, 2 threads: fps", h264At2880x2.fps, "fps", ">= 45", h264At2880x2.fps >= 45);
    report("HEVC 1920x1080, 2 threads: fps", hevcAt1080p2.fps, "fps", ">= 30", hevcAt1080p2.fps >= 30);
    report("HEVC 1920x1080, 2 threads: submit -> unit p99", hevcAt1080p2.p99, "ms", "<= 50", hevcAt1080p2.p99 <= 50);
    report("BGRA -> I420 1920x1080: p50", conversion, "ms", "<= 1.5", conversion <= 1.5);
    report("anchor H.264 BGRA 1080p: ffmpeg fps", ffmpegH264, "fps", "-", true);
    report("anchor H.264 BGRA 1080p: ours fps", oursH264.fps, "fps", ">= ffmpeg", oursH264.fps >= ffmpegH264);
    report("anchor HEVC BGRA 1080p: ffmpeg fps", ffmpegHevc, "fps", "-", true);
    report("anchor HEVC BGRA 1080p: ours fps", oursHevc.fps, "fps", ">= ffmpeg", oursHevc.fps >= ffmpegHevc);
    report("re-tune 1080p (rate, frame rate): worst call", worstRetuneMs, "ms", "< 1", worstRetuneMs < 1);
    report("re-tune 1080p (rate, frame rate): keyframes after", retuneKeyframes, "", "0", retuneKeyframes == 0);
    return 0;
}
