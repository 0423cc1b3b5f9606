// The capture path's costs beside their goals (a plain program, meant for two cores:
// taskset -c 0,1 build/bench/app/bench_capture [--seconds N]):
// - cropping a 420 x 320 BGRA popover picture to 400 x 300 into the reused buffer: p50 (goal
//   <= 0.1 ms); the visible-pixel test and the margin search on the same picture: p50;
// then, on a display of its own (the bench runs itself again under xenv, Xvfb 1920 x 1080):
// - an occluded 800 x 600 window: its pixmap's grab and the conversion to the encoder's I420:
//   p50 (goal <= 0.5 ms);
// - a shared window resized between 640 x 400 and 800 x 500 while it paints at 60 fps: from the
//   resize request to the first keyframe of the new size (the size as the window list shows it,
//   then checkWindowSizeNow, as the sharing manager calls it), p50 and p99;
// - the display engine (capture_pipe, the whole 1920 x 1080 screen, LAN settings) while a
//   full-screen xwin paints a frame counter at 60 frames a second, over a still desktop and over
//   bars moving across the whole screen: paint -> unit latency p50 and p99, units a second, the
//   producer's CPU per unit and in cores, counter values never seen. H.264 goals: p50 <= 10 ms,
//   p99 <= 25 ms, the full 45 fps base rate, <= 1.2 cores; HEVC: p50 <= 45 ms, >= 24 fps. The
//   anchor, on the same display and content in the same run: ffmpeg -f x11grab -framerate 45
//   -video_size 1920x1080 -i $DISPLAY -c:v libx264 -preset ultrafast -tune zerolatency -threads 2
//   -flush_packets 1 -f h264 -, read by the same counter reader: ours <= 0.6 x its p50 latency and
//   <= 0.8 x its CPU per unit.
// Each unit's counter is read from its decoded picture (libavcodec) after the run, so decoding
// takes no CPU from the producer while it is measured. A missed goal is reported, not an error.
#include "app/capture/LibavEncoderContext.hpp"
#include "app/capture/PopoverFrames.hpp"
#include "app/capture/ScreenCaptureEngine.hpp"
#include "app/platform/PictureConverter.hpp"
#include "app/platform/linux/X11Grabber.hpp"
#include "app/platform/linux/X11ScreenCaptureSource.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "tests/app/x11platform/WaitableList.hpp"
#include "tests/app/fixtures/capture_pipe/UnitFraming.hpp"
#include "tests/app/fixtures/xwin/FrameCounterCode.hpp"
#include "tests/net/support/LineProcess.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <xcb/composite.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using quorvi::testing::FrameCounterCode;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

template <typename Work>
double p50Millis(int runs, Work work) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(millis(Clock::now() - start));
    }
    return percentile(times, 0.5);
}

void report(const std::string& what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-60s %9.3f %-5s goal %-12s %s\n", what.c_str(), value, unit, goal, met ? "met" : "MISSED");
}

void info(const std::string& what, double value, const char* unit) {
    std::printf("%-60s %9.3f %s\n", what.c_str(), value, unit);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_capture: %s\n", what.c_str());
    std::exit(1);
}

// ---- the popover crop (no display) ----

void cropBench() {
    platform::Picture popover;
    popover.format = platform::PixelFormat::bgra;
    popover.width = 420;
    popover.height = 320;
    popover.data.assign(platform::Picture::bytesFor(popover.format, 420, 320), 0);
    for (int y = 10; y < 310; ++y)
        for (int x = 10; x < 410; ++x) {
            std::uint8_t* px = popover.data.data() + (static_cast<std::size_t>(y) * 420 + x) * 4;
            px[0] = static_cast<std::uint8_t>(x), px[1] = static_cast<std::uint8_t>(y), px[2] = 90, px[3] = 255;
        }
    platform::Picture crop;
    volatile int sink = 0;
    const auto cropOnce = [&] { sink = sink + cropBGRA(popover, {10, 10, 400, 300}, crop); };
    cropOnce();  // the buffer is made once, then reused
    const double crop50 = p50Millis(5000, cropOnce);
    report("crop 420x320 -> 400x300 BGRA (reused buffer), p50", crop50, "ms", "<= 0.1", crop50 <= 0.1);
    const double visible = p50Millis(5000, [&] { sink = sink + hasVisibleBGRAPixels(popover); });
    info("visible-pixel test 420x320, p50", visible * 1000, "us");
    const double margins = p50Millis(5000, [&] { sink = sink + transparentMargins(popover)->left; });
    info("margin search 420x320, p50", margins * 1000, "us");
}

// ---- child processes ----

// A program with its standard output on a pipe (and its standard input on one, to close as the
// signal to end), ended by its own PID.
class PipedChild {
public:
    explicit PipedChild(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) fail("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) fail("cannot start " + argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~PipedChild() {
        end(SIGTERM);
        if (out_ >= 0) close(out_);
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    pid_t pid() const { return pid_; }
    int output() const { return out_; }

    // CPU seconds (user and system, all threads) so far; from /proc/<pid>/stat.
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The fields after the command name (which may hold spaces) start after its ')'.
        const auto close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::vector<std::string> fields;
        std::size_t at = close + 2;
        while (at < text.size()) {
            const auto space = text.find(' ', at);
            fields.push_back(text.substr(at, space - at));
            if (space == std::string::npos) break;
            at = space + 1;
        }
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        if (fields.size() < 13) return 0;
        const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
        return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    }

    // Asks the program to end (standard input closed, then `sig`), waits up to 5 s, then kills it.
    void end(int sig) {
        if (pid_ <= 0) return;
        if (in_ >= 0) close(in_), in_ = -1;
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            if (i == 100) kill(pid_, sig);
            std::this_thread::sleep_for(10ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

std::unique_ptr<quorvi::nettest::LineProcess> window(const std::vector<std::string>& args, std::uint32_t& id) {
    std::vector<std::string> argv{QUORVI_XWIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = std::make_unique<quorvi::nettest::LineProcess>(argv);
    const auto mapped = p->expect("mapped ", 10s);
    if (!mapped) fail("xwin did not map its window");
    id = static_cast<std::uint32_t>(std::stoul(mapped->substr(7), nullptr, 16));
    return p;
}

// ---- the occluded window's grab and conversion ----

void grabAndConvertBench(platform::XConnection& conn) {
    std::uint32_t target = 0, cover = 0;
    auto win = window({"--title", "bench-occluded", "--geometry", "800x600+100+100", "--bars"}, target);
    auto over = window({"--title", "bench-cover", "--geometry", "1000x800+0+0", "--fill", "808080"}, cover);
    xcb_connection_t* c = conn.get();
    xcb_composite_redirect_window(c, target, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, target, pixmap);
    // As the capture source reads a window for I420 pictures (no alpha needed).
    platform::X11Grabber grabber(conn);
    platform::PictureConverter converter;
    platform::Picture out;
    std::vector<double> both, grabs, converts;
    for (int i = 0; i < 400; ++i) {
        const auto start = Clock::now();
        const std::uint8_t* px = grabber.grab(pixmap, 24, 0, 0, 800, 600, false);
        const auto grabbed = Clock::now();
        if (!px || !converter.convert(px, 800, 600, 800 * 4, platform::PixelFormat::i420, 800, 600, out))
            fail("the occluded window's grab or conversion failed");
        const auto converted = Clock::now();
        both.push_back(millis(converted - start));
        grabs.push_back(millis(grabbed - start));
        converts.push_back(millis(converted - grabbed));
    }
    xcb_free_pixmap(c, pixmap);
    xcb_composite_unredirect_window(c, target, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c);
    const double p50 = percentile(both, 0.5);
    report("occluded 800x600 window: grab + convert to I420, p50", p50, "ms", "<= 0.5", p50 <= 0.5);
    info("  of which the grab (MIT-SHM), p50", percentile(grabs, 0.5), "ms");
    info("  of which the conversion, p50", percentile(converts, 0.5), "ms");
    over->finish(5s);
    win->finish(5s);
}

// ---- a shared window's resize ----

void resizeBench(platform::XConnection& conn, const std::string& dir) {
    struct Seen {
        bool keyframe = false;
        int advertisedWidth = 0;
        Clock::time_point at;
    };
    std::uint32_t id = 0;
    auto win = window({"--title", "bench-resized", "--geometry", "640x400+40+40", "--bars", "--counter",
                       dir + "/resize-paints.log", "--rate", "60"},
                      id);
    platform::X11WindowServer windows(conn);
    platform::X11ScreenCaptureSource source;
    LibavEncoderFactory factory;
    quorvi::app::xtest::WaitableList<Seen> units;
    ScreenCaptureEngine engine(source, windows, factory, nullptr, 0);
    engine.setOnEncodedFrame(
        [&](EncodedFrame f) { units.push(Seen{f.keyframe, static_cast<int>(f.advertisedWidth), Clock::now()}); });
    const auto shown = [&]() -> std::optional<platform::WindowInfo> {
        const auto list = windows.snapshot({.onScreenOnly = false, .excludeDesktopElements = false, .onlyWindow = id});
        if (list.empty()) return std::nullopt;
        return list.front();
    };
    auto first = shown();
    for (const auto until = Clock::now() + 5s; !first && Clock::now() < until; first = shown())
        std::this_thread::sleep_for(10ms);
    if (!first) fail("the resized window is not in the window list");
    auto started = engine.startCapture(*first, 45, 2.0, std::nullopt);
    if (started.wait_for(10s) != std::future_status::ready || !started.get()) fail("the resize capture did not start");
    if (!units.waitCount(1, 5s)) fail("no unit of the resized window");

    std::vector<double> toKeyframe, afterCheck;
    for (int round = 0; round < 30; ++round) {
        const std::uint32_t size[] = {round % 2 ? 640u : 800u, round % 2 ? 400u : 500u};
        const std::size_t from = units.count();
        const auto asked = Clock::now();
        xcb_configure_window(conn.get(), id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(conn.get());
        const auto deadline = asked + 5s;
        while (true) {
            const auto now = shown();
            if (now && now->bounds.width == size[0] && now->bounds.height == size[1]) break;
            if (Clock::now() > deadline) fail("the window list never showed the new size");
            std::this_thread::sleep_for(1ms);
        }
        const auto checked = Clock::now();
        engine.checkWindowSizeNow();
        const int advertised = static_cast<int>(2 * size[0]);
        const auto found = units.waitMatch(
            from, [&](const Seen& u) { return u.keyframe && u.advertisedWidth == advertised; }, 5s);
        if (!found) fail("no keyframe of the new size within 5 s");
        const auto at = units.read(*found, [](const Seen& u) { return u.at; });
        toKeyframe.push_back(millis(at - asked));
        afterCheck.push_back(millis(at - checked));
    }
    auto stopped = engine.stopCapture();
    if (stopped.wait_for(10s) != std::future_status::ready) fail("the resize capture did not stop");
    info("resize 640x400 <-> 800x500 -> keyframe of the new size, p50", percentile(toKeyframe, 0.5), "ms");
    info("resize 640x400 <-> 800x500 -> keyframe of the new size, p99", percentile(toKeyframe, 0.99), "ms");
    info("  of which checkWindowSizeNow -> the keyframe, p50", percentile(afterCheck, 0.5), "ms");
    win->finish(5s);
}

// ---- the latency runs ----

struct Unit {
    std::int64_t producedNanos = 0;  // the producer's own stamp (0: none)
    std::int64_t capturedNanos = 0;  // when its picture was taken (0: not known)
    std::int64_t arrivedNanos = 0;   // when the bench had the unit's last byte
    std::vector<std::uint8_t> data;
};

// Splits an H.264 byte stream into access units: a unit begins at an access unit delimiter,
// parameter set or SEI after a slice, or at a slice whose first macroblock is 0.
std::vector<std::pair<std::size_t, std::size_t>> accessUnits(const std::vector<std::uint8_t>& s) {
    std::vector<std::size_t> nals;  // offsets of the start codes
    for (std::size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] == 1 || (s[i + 2] == 0 && s[i + 3] == 1))) {
            nals.push_back(i);
            i += 2;
        }
    std::vector<std::pair<std::size_t, std::size_t>> units;
    std::size_t begin = 0;
    bool hasSlice = false;
    for (std::size_t n = 0; n < nals.size(); ++n) {
        std::size_t header = nals[n] + (s[nals[n] + 2] == 1 ? 3 : 4);
        if (header + 1 >= s.size()) break;
        const int type = s[header] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool firstSlice = slice && (s[header + 1] & 0x80);
        const bool opener = type == 6 || type == 7 || type == 8 || type == 9;
        if (hasSlice && (firstSlice || opener)) {
            units.emplace_back(begin, nals[n]);
            begin = nals[n];
            hasSlice = false;
        }
        hasSlice = hasSlice || slice;
    }
    if (hasSlice) units.emplace_back(begin, s.size());
    return units;
}

// Reads units from a producer's output until it ends.
class UnitReader {
public:
    // `framed`: capture_pipe's framing; else an H.264 byte stream, split after the run.
    UnitReader(int fd, bool framed) : thread_([this, fd, framed] { framed ? readFramed(fd) : readStream(fd); }) {}
    ~UnitReader() {
        if (thread_.joinable()) thread_.join();
    }
    // After the producer ended: every unit, in order.
    std::vector<Unit> finish() {
        thread_.join();
        if (!units_.empty()) return std::move(units_);
        std::vector<Unit> out;
        for (const auto& [begin, end] : accessUnits(stream_)) {
            Unit u;
            // The arrival of the chunk that held the unit's last byte.
            const auto chunk = std::lower_bound(chunkEnds_.begin(), chunkEnds_.end(), end,
                                                [](const auto& c, std::size_t e) { return c.first < e; });
            u.arrivedNanos = chunk == chunkEnds_.end() ? chunkEnds_.back().second : chunk->second;
            u.data.assign(stream_.begin() + static_cast<std::ptrdiff_t>(begin), stream_.begin() + static_cast<std::ptrdiff_t>(end));
            out.push_back(std::move(u));
        }
        return out;
    }

private:
    void readFramed(int fd) {
        while (auto framed = quorvi::testing::UnitFraming::read(fd)) {
            Unit u;
            u.arrivedNanos = nowNanos();
            u.producedNanos = framed->producedNanos;
            u.capturedNanos = framed->capturedNanos;
            u.data = std::move(framed->data);
            units_.push_back(std::move(u));
        }
    }
    void readStream(int fd) {
        std::vector<std::uint8_t> buf(1 << 20);
        for (;;) {
            const ssize_t n = read(fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            stream_.insert(stream_.end(), buf.begin(), buf.begin() + n);
            chunkEnds_.emplace_back(stream_.size(), nowNanos());
        }
    }

    std::vector<Unit> units_;
    std::vector<std::uint8_t> stream_;
    std::vector<std::pair<std::size_t, std::int64_t>> chunkEnds_;  // end offset, arrival
    std::thread thread_;
};

// The counter each unit shows, decoded in order (absent: undecodable or unreadable).
std::vector<std::optional<std::uint32_t>> countersOf(const std::vector<Unit>& units, AVCodecID codecId) {
    std::vector<std::optional<std::uint32_t>> out(units.size());
    const AVCodec* codec = avcodec_find_decoder(codecId);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(ctx, codec, nullptr) < 0) fail("no decoder");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (std::size_t i = 0; i < units.size(); ++i) {
        av_new_packet(packet, static_cast<int>(units[i].data.size()));
        std::copy(units[i].data.begin(), units[i].data.end(), packet->data);
        if (avcodec_send_packet(ctx, packet) >= 0)
            while (avcodec_receive_frame(ctx, frame) >= 0) {
                if (frame->width >= FrameCounterCode::kWidth && frame->height >= FrameCounterCode::kHeight)
                    out[i] = FrameCounterCode::read(frame->data[0], frame->linesize[0]);
                av_frame_unref(frame);
            }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return out;
}

// Counter value -> the time its paint reached the server.
std::unordered_map<std::uint32_t, std::int64_t> paints(const std::string& log) {
    std::unordered_map<std::uint32_t, std::int64_t> out;
    std::ifstream in(log);
    std::uint32_t value = 0;
    long long at = 0;
    while (in >> value >> at) out[value & FrameCounterCode::kValueMask] = at;
    return out;
}

struct RunFigures {
    double p50 = 0, p99 = 0;                // paint -> unit out of the producer, ms
    double arrivedP50 = 0;                  // paint -> unit read by the bench, ms
    double capturedP50 = 0, encodedP50 = 0;  // paint -> picture taken, picture -> unit out, ms
    double fps = 0;                         // units a second
    double cpuPerUnitMs = 0, cores = 0;     // the producer's
    std::size_t painted = 0, neverSeen = 0;  // counter values painted in the window, and not seen
    double paintsPerSecond = 0;             // the display's own rate in the window
    std::size_t units = 0, unreadable = 0;
    std::size_t measured = 0;               // units whose counter gave a latency
};

RunFigures measure(PipedChild& producer, bool framed, AVCodecID codec, const std::string& paintLog, double seconds) {
    UnitReader reader(producer.output(), framed);
    // Past the start (the encoder's first keyframe and the producer's warm-up).
    std::this_thread::sleep_for(1500ms);
    const std::int64_t t0 = nowNanos();
    const double cpu0 = producer.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = producer.cpuSeconds();
    const std::int64_t t1 = nowNanos();
    producer.end(SIGINT);
    const std::vector<Unit> units = reader.finish();
    const auto counters = countersOf(units, codec);
    const auto painted = paints(paintLog);

    RunFigures f;
    std::vector<double> produced, arrived, captured, encoded;
    std::map<std::uint32_t, bool> seen;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit& u = units[i];
        const std::int64_t at = u.producedNanos ? u.producedNanos : u.arrivedNanos;
        const bool inWindow = at >= t0 && at < t1;
        if (inWindow) ++f.units;
        if (!counters[i]) {
            f.unreadable += inWindow;
            continue;
        }
        // The first unit that shows a value measures its latency.
        if (!seen.emplace(*counters[i], true).second || !inWindow) continue;
        const auto paint = painted.find(*counters[i]);
        if (paint == painted.end()) continue;
        produced.push_back(static_cast<double>(at - paint->second) / 1e6);
        arrived.push_back(static_cast<double>(u.arrivedNanos - paint->second) / 1e6);
        if (u.capturedNanos) {
            captured.push_back(static_cast<double>(u.capturedNanos - paint->second) / 1e6);
            encoded.push_back(static_cast<double>(u.producedNanos - u.capturedNanos) / 1e6);
        }
    }
    // A value painted in the window (but not in its last 100 ms, which a unit may show after it)
    // that no unit ever showed.
    for (const auto& [value, at] : painted)
        if (at >= t0 && at < t1 - 100'000'000) {
            ++f.painted;
            f.neverSeen += !seen.contains(value);
        }
    const double wall = static_cast<double>(t1 - t0) / 1e9;
    f.paintsPerSecond = static_cast<double>(std::count_if(painted.begin(), painted.end(), [&](const auto& p) {
                            return p.second >= t0 && p.second < t1;
                        })) /
                        wall;
    f.measured = produced.size();
    f.p50 = percentile(produced, 0.5);
    f.p99 = percentile(produced, 0.99);
    f.arrivedP50 = percentile(arrived, 0.5);
    f.capturedP50 = percentile(captured, 0.5);
    f.encodedP50 = percentile(encoded, 0.5);
    f.fps = static_cast<double>(f.units) / wall;
    f.cores = (cpu1 - cpu0) / wall;
    f.cpuPerUnitMs = f.units ? (cpu1 - cpu0) * 1000 / static_cast<double>(f.units) : 0;
    return f;
}

void printRun(const std::string& name, const RunFigures& f) {
    std::printf("%-60s %9zu (%zu with a first sight of a counter value)\n", (name + ": units in the window").c_str(),
                f.units, f.measured);
    info(name + ": paint -> unit p50", f.p50, "ms");
    info(name + ": paint -> unit p99", f.p99, "ms");
    info(name + ": paint -> unit read by the bench, p50", f.arrivedP50, "ms");
    if (f.encodedP50 > 0) {
        // Where the time goes: the wait for the picture (a change that finds the frame rate's
        // credit spent) and the grab, then conversion, the queue and the encoder.
        info(name + ":   paint -> picture taken, p50", f.capturedP50, "ms");
        info(name + ":   picture taken -> unit out, p50", f.encodedP50, "ms");
    }
    info(name + ": units a second", f.fps, "");
    // A unit comes of a change: a display that paints late (a busy machine) gives fewer.
    info(name + ": the display's paints a second meanwhile", f.paintsPerSecond, "");
    info(name + ": producer CPU per unit", f.cpuPerUnitMs, "ms");
    info(name + ": producer CPU", f.cores, "cores");
    std::printf("%-60s %9zu of %zu painted (%zu units unreadable)\n", (name + ": counter values never seen").c_str(),
                f.neverSeen, f.painted, f.unreadable);
}

// One content on the display: the counter window, then ours (H.264, HEVC) and the anchor in turn.
void scenario(const std::string& name, const std::vector<std::string>& content, const std::string& dir, double seconds) {
    const std::string paintLog = dir + "/paints-" + std::to_string(std::hash<std::string>{}(name));
    std::vector<std::string> args{"--title", "bench-counter", "--geometry", "1920x1080+0+0", "--counter", paintLog};
    args.insert(args.end(), content.begin(), content.end());
    std::uint32_t counterWindow = 0;
    auto counter = window(args, counterWindow);
    RunFigures h264, hevc, anchor;
    {
        PipedChild ours({QUORVI_CAPTURE_PIPE, "--codec", "h264", "--size", "1920x1080", "--fps", "45"});
        h264 = measure(ours, true, AV_CODEC_ID_H264, paintLog, seconds);
    }
    {
        PipedChild ours({QUORVI_CAPTURE_PIPE, "--codec", "hevc", "--size", "1920x1080", "--fps", "45"});
        hevc = measure(ours, true, AV_CODEC_ID_HEVC, paintLog, seconds);
    }
    {
        const char* display = std::getenv("DISPLAY");
        PipedChild ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "45",
                           "-video_size", "1920x1080", "-i", display ? display : ":0", "-c:v", "libx264", "-preset",
                           "ultrafast", "-tune", "zerolatency", "-threads", "2", "-flush_packets", "1", "-f", "h264",
                           "-"});
        anchor = measure(ffmpeg, false, AV_CODEC_ID_H264, paintLog, seconds);
    }
    counter->finish(5s);

    std::printf("\n-- %s: a frame counter painted at 60 fps (at 45 units a second at least a quarter of its "
                "values fall between two units)\n",
                name.c_str());
    printRun("ours H.264", h264);
    printRun("ours HEVC", hevc);
    printRun("ffmpeg x11grab + libx264", anchor);
    // A run without a single measured unit meets no goal (its figures read 0).
    const bool ours = h264.measured > 0, theirs = anchor.measured > 0 && anchor.units > 0, hevcRan = hevc.measured > 0;
    report("H.264 1080p paint -> unit, p50", h264.p50, "ms", "<= 10", ours && h264.p50 <= 10);
    report("H.264 1080p paint -> unit, p99", h264.p99, "ms", "<= 25", ours && h264.p99 <= 25);
    // Within 1 % of the base rate.
    report("H.264 1080p units a second", h264.fps, "", ">= 45 (-1%)", h264.fps >= 45 * 0.99);
    report("H.264 1080p producer CPU", h264.cores, "cores", "<= 1.2", ours && h264.cores <= 1.2);
    report("HEVC 1080p paint -> unit, p50", hevc.p50, "ms", "<= 45", hevcRan && hevc.p50 <= 45);
    report("HEVC 1080p units a second", hevc.fps, "", ">= 24", hevc.fps >= 24);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    report("H.264 paint -> unit read, p50, ours / ffmpeg's", theirs ? h264.arrivedP50 / anchor.arrivedP50 : nan, "x",
           "<= 0.6", ours && theirs && h264.arrivedP50 <= 0.6 * anchor.arrivedP50);
    report("H.264 CPU per unit, ours / ffmpeg's", theirs ? h264.cpuPerUnitMs / anchor.cpuPerUnitMs : nan, "x", "<= 0.8",
           ours && theirs && h264.cpuPerUnitMs <= 0.8 * anchor.cpuPerUnitMs);
}

int onDisplay(double seconds) {
    av_log_set_level(AV_LOG_ERROR);
    auto conn = platform::XConnection::open();
    if (!conn) fail("no X server at DISPLAY");
    if (conn->screen()->width_in_pixels < 1920 || conn->screen()->height_in_pixels < 1080)
        fail("the display is smaller than 1920x1080");
    grabAndConvertBench(*conn);
    const std::string dir = std::filesystem::temp_directory_path() / ("bench_capture." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The counter alone over a still fill, then over bars that move across the whole screen every
    // frame (each unit then codes every pixel anew: the encoders' worst case).
    scenario("still desktop", {"--fill", "406080"}, dir, seconds);
    scenario("full-screen motion", {"--bars"}, dir, seconds);
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

// The resize on a display with a window manager, whose window list the engine reads.
int resizeOnDisplay() {
    av_log_set_level(AV_LOG_ERROR);
    auto conn = platform::XConnection::open();
    if (!conn) fail("no X server at DISPLAY");
    const std::string dir = std::filesystem::temp_directory_path() / ("bench_capture." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    resizeBench(*conn, dir);
    std::filesystem::remove_all(dir);
    return 0;
}

int main(int argc, char** argv) {
    double seconds = 10;
    bool display = false, resize = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) seconds = std::max(1.0, std::atof(argv[++i]));
        else if (a == "--on-display") display = true;
        else if (a == "--resize-on-display") resize = true;
        else fail("usage: bench_capture [--seconds N]");
    }
    if (display) return onDisplay(seconds);
    if (resize) return resizeOnDisplay();
    cropBench();
    std::fflush(stdout);
    // The rest on displays of their own, this program once more under xenv: the latency runs on a
    // bare display (the counter window covers the screen), the resize with a window manager.
    const std::string self = std::filesystem::canonical("/proc/self/exe");
    const std::string xenv = QUORVI_SOURCE_DIR "/tests/app/support/xenv";
    const std::string resizeCommand = xenv + " --wm -- '" + self + "' --resize-on-display";
    const std::string command = xenv + " --size 1920x1080 -- '" + self + "' --on-display --seconds " + std::to_string(seconds);
    const bool resized = std::system(resizeCommand.c_str()) == 0;
    std::fflush(stdout);
    return std::system(command.c_str()) == 0 && resized ? 0 : 1;
}
