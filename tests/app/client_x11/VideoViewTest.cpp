// The client's video on a real X server: video_view plays colour bars through the router, the
// renderers, the decoding surface and a window; `import -window` reads what the server shows, and
// ffmpeg's decode of the same access units is the oracle of the colours. Hostile streams (made by
// ffmpeg at test time, few frames) are measured by the peak RSS and the threads of video_view.
#include "tests/app/support/VideoPacketFile.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using quorvi::app::EncodedVideoPacket;

struct Rgb {
    int width = 0;
    int height = 0;
    Bytes pixels;  // R, G, B

    const std::uint8_t* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

Bytes runForOutput(const std::string& command) {
    Bytes out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.insert(out.end(), buffer, buffer + n);
    if (pclose(pipe) != 0) out.clear();
    return out;
}

// A binary PPM (P6, maxval 255) as `import` writes it.
std::optional<Rgb> parsePpm(const Bytes& data) {
    std::size_t pos = 0;
    auto token = [&]() -> std::string {
        while (pos < data.size() && std::isspace(data[pos])) ++pos;
        std::string t;
        while (pos < data.size() && !std::isspace(data[pos])) t += static_cast<char>(data[pos++]);
        return t;
    };
    if (token() != "P6") return std::nullopt;
    Rgb image;
    image.width = std::atoi(token().c_str());
    image.height = std::atoi(token().c_str());
    if (token() != "255") return std::nullopt;
    ++pos;
    const std::size_t size = static_cast<std::size_t>(image.width) * image.height * 3;
    if (image.width <= 0 || image.height <= 0 || data.size() - pos < size) return std::nullopt;
    image.pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(pos + size));
    return image;
}

std::optional<Rgb> screenshot(const std::string& xid) {
    // timeout(1) bounds the wait for the child.
    return parsePpm(runForOutput("timeout 20 import -window " + xid + " -depth 8 ppm:- 2>/dev/null"));
}

// ffmpeg's picture of the access units of one size, scaled to the window's size.
std::optional<Rgb> ffmpegPicture(const std::vector<EncodedVideoPacket>& packets, std::uint16_t width, const char* format, int windowWidth,
                                 int windowHeight) {
    const auto path = std::filesystem::temp_directory_path() / ("video-view-" + std::to_string(::getpid()) + "-" + std::to_string(width));
    {
        std::ofstream out(path, std::ios::binary);
        for (const EncodedVideoPacket& p : packets) {
            if (p.width == width) out.write(reinterpret_cast<const char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
        }
    }
    const Bytes raw = runForOutput("timeout 60 ffmpeg -v error -f " + std::string(format) + " -i " + path.string() +
                                   " -frames:v 1 -vf scale=" + std::to_string(windowWidth) + ":" + std::to_string(windowHeight) +
                                   " -f image2pipe -vcodec ppm -");
    std::filesystem::remove(path);
    return parsePpm(raw);
}

// Compares the centres of the seven bars of the top band and the middle of the bottom band.
bool barsMatch(const Rgb& shown, const Rgb& expected, std::string& why) {
    if (shown.width != expected.width || shown.height != expected.height) {
        why = "window is " + std::to_string(shown.width) + "x" + std::to_string(shown.height);
        return false;
    }
    std::vector<std::pair<int, int>> points;
    for (int bar = 0; bar < 7; ++bar) points.push_back({(2 * bar + 1) * shown.width / 14, shown.height / 3});
    points.push_back({shown.width / 12, shown.height * 9 / 10});
    for (const auto& [x, y] : points) {
        for (int c = 0; c < 3; ++c) {
            const int got = shown.at(x, y)[c];
            const int want = expected.at(x, y)[c];
            if (std::abs(got - want) > 8) {
                why = "at " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) + ": " +
                      std::to_string(got) + " vs " + std::to_string(want);
                return false;
            }
        }
    }
    return true;
}

// Takes screenshots until the window shows the expected bars; fails when the deadline passes.
void expectBarsWithin(const std::string& xid, const Rgb& expected, std::chrono::seconds deadline, const char* what) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string why = "no screenshot";
    while (std::chrono::steady_clock::now() < end) {
        if (const auto shown = screenshot(xid); shown && barsMatch(*shown, expected, why)) return;
        std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "waited " << deadline.count() << " s for " << what << ": " << why;
}

void playsBars(const char* file, const char* format) {
    const std::string path = std::string(QUORVI_SOURCE_DIR) + "/tests/app/fixtures/video/" + file;
    const auto packets = quorvi::app::testing::readVideoPacketFile(path);
    ASSERT_FALSE(packets.empty()) << path;
    const auto small = ffmpegPicture(packets, 640, format, 320, 200);
    const auto large = ffmpegPicture(packets, 800, format, 400, 250);
    ASSERT_TRUE(small && large) << "ffmpeg decoded no picture of " << file;

    quorvi::nettest::LineProcess view({QUORVI_VIDEO_VIEW, path});
    const auto firstSize = view.expect("resize 1 ");
    ASSERT_EQ(firstSize, "resize 1 320x200");
    const auto window = view.expect("window 1 ");
    ASSERT_TRUE(window) << "video_view showed no window";
    const std::string xid = window->substr(std::string("window 1 ").size());
    expectBarsWithin(xid, *small, 10s, "the 640x400 bars");

    // The rest of the stream: one more size, the new bars.
    std::vector<std::string> resizes;
    for (;;) {
        const auto line = view.read_line(30s);
        ASSERT_TRUE(line) << "video_view ended or stalled before playing every packet";
        if (line->starts_with("resize ")) resizes.push_back(*line);
        if (line->starts_with("played ")) break;
    }
    EXPECT_EQ(resizes, (std::vector<std::string>{"resize 1 400x250"}));
    expectBarsWithin(xid, *large, 10s, "the 800x500 bars");
    EXPECT_EQ(view.finish(10s), 0);
}

// Scratch files of one test, removed with it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "video-view-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// x264 encodes `frames` pictures of an lavfi source of `size` (with access-unit delimiters, for
// the framing), framed as the packets of windows 1 to `windows` in turn, each advertising
// `advertised`. Empty when ffmpeg failed.
std::string makePackets(const ScratchDir& dir, const std::string& source, const std::string& size, int frames,
                        const std::string& x264, int windows, const std::string& advertised) {
    const std::string stream = (dir.path() / "stream.h264").string();
    const std::string packets = (dir.path() / ("packets-" + size + "-" + std::to_string(windows) + "-" + advertised)).string();
    const std::string make = "timeout 120 ffmpeg -v error -y -f lavfi -i " + source +
                             (source.find('=') == std::string::npos ? "=size=" : ":size=") + size +
                             ":rate=30 -frames:v " + std::to_string(frames) +
                             " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -threads 1 -x264-params aud=1:rc-lookahead=0:" +
                             x264 + " -f h264 " + stream + " 2>/dev/null";
    if (std::system(make.c_str()) != 0) return {};
    const std::string width = advertised.substr(0, advertised.find('x'));
    const std::string height = advertised.substr(advertised.find('x') + 1);
    for (int id = 1; id <= windows; ++id) {
        const std::string frame = std::string(QUORVI_SOURCE_DIR) + "/tests/app/fixtures/video/frame-packets.py " +
                                  stream + " 1 " + std::to_string(id) + " " + width + " " + height + " >> " + packets;
        if (std::system(frame.c_str()) != 0) return {};
    }
    std::filesystem::remove(stream);
    return packets;
}

long statusKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// Watches a program's resident memory and threads; past `capKb` or `capThreads` it is killed, so
// that a fault shows as a failed test and not as a machine out of memory or threads.
class RssGuard {
public:
    RssGuard(pid_t pid, long capKb, long capThreads) : pid_(pid) {
        thread_ = std::thread([this, capKb, capThreads] {
            while (!stop_) {
                const long rss = statusKb(pid_, "VmRSS:");
                const long threads = statusKb(pid_, "Threads:");
                peakThreads_ = std::max(peakThreads_.load(), threads);
                if (rss > capKb || threads > capThreads) {
                    killed_ = true;
                    ::kill(pid_, SIGKILL);
                    return;
                }
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~RssGuard() {
        stop_ = true;
        thread_.join();
    }
    bool killed() const { return killed_; }
    long peakThreads() const { return peakThreads_; }

private:
    pid_t pid_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> killed_{false};
    std::atomic<long> peakThreads_{0};
    std::thread thread_;
};

struct Played {
    std::vector<std::string> windows;  // X window ids, by window
    std::vector<std::string> resizes;
    int keyframeRequests = 0;
    int warnings = 0;
    long peakKb = 0;
    long peakThreads = 0;  // as often as the guard looked
    int status = -1;
    bool killed = false;
};

constexpr long threadCap = 1000;  // far past any bound, short of what the machine can give

// Plays the packets in video_view (`fps` of them a second) until every window came and every packet
// was routed; `look` then sees the windows. Peak RSS is read before video_view ends.
Played play(const std::string& packets, std::size_t windows, long capKb,
            const std::function<void(const Played&)>& look = {}, int fps = 60, long capThreads = threadCap) {
    Played played;
    quorvi::nettest::LineProcess view({QUORVI_VIDEO_VIEW, packets, "--fps", std::to_string(fps)});
    RssGuard guard(view.pid(), capKb, capThreads);
    const auto count = [&](const std::string& line) {
        if (line.starts_with("window ")) played.windows.push_back(line.substr(line.find(' ', 7) + 1));
        if (line.starts_with("resize ")) played.resizes.push_back(line);
        if (line.starts_with("keyframe ")) ++played.keyframeRequests;
        if (line.starts_with("warning ")) ++played.warnings;
    };
    for (;;) {
        const auto line = view.read_line(60s);
        if (!line) {
            played.killed = guard.killed();
            played.peakThreads = guard.peakThreads();
            return played;
        }
        count(*line);
        if (line->starts_with("played ")) break;
    }
    if (played.windows.size() != windows) return played;
    if (look) look(played);
    // Requests or warnings the render queues still had to give.
    while (const auto line = view.read_line(500ms)) count(*line);
    played.peakKb = statusKb(view.pid(), "VmHWM:");
    played.peakThreads = guard.peakThreads();
    played.status = view.finish(20s);
    played.killed = guard.killed();
    return played;
}

// Points of a grid over the window that are not the placeholder's black, in percent.
int colouredPercent(const Rgb& image) {
    int coloured = 0;
    int all = 0;
    for (int y = image.height / 20; y < image.height; y += image.height / 10) {
        for (int x = image.width / 20; x < image.width; x += image.width / 10) {
            const std::uint8_t* p = image.at(x, y);
            coloured += (p[0] > 24 || p[1] > 24 || p[2] > 24) ? 1 : 0;
            ++all;
        }
    }
    return all > 0 ? coloured * 100 / all : 0;
}

// Waits until the window shows a picture or the deadline passes.
::testing::AssertionResult showsPicture(const std::string& xid, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string last = "no screenshot";
    while (std::chrono::steady_clock::now() < end) {
        if (const auto shown = screenshot(xid)) {
            const int coloured = colouredPercent(*shown);
            if (coloured >= 50) return ::testing::AssertionSuccess();
            last = std::to_string(shown->width) + "x" + std::to_string(shown->height) + ", " + std::to_string(coloured) +
                   " % coloured";
        }
        std::this_thread::sleep_for(100ms);
    }
    return ::testing::AssertionFailure() << last;
}

bool showsPlaceholder(const std::string& xid) {
    const auto shown = screenshot(xid);
    return shown && colouredPercent(*shown) == 0;
}

constexpr long cap = 2L << 20;  // KiB: far past any bound, short of the machine's memory

TEST(VideoViewBounds, HugePicturesOnFourWindowsTakeNoMoreThanSmallOnes) {
    ScratchDir dir;
    const auto small = makePackets(dir, "smptebars", "640x400", 4, "keyint=30", 4, "960x960");
    // Advertised smaller than the picture, so that the four windows lie side by side.
    const auto huge = makePackets(dir, "color=c=gray", "8192x8192", 2, "ref=16:keyint=30", 4, "960x960");
    ASSERT_FALSE(small.empty() || huge.empty()) << "ffmpeg made no stream";

    const Played baseline = play(small, 4, cap, [](const Played& p) {
        for (const auto& xid : p.windows) EXPECT_TRUE(showsPicture(xid, 20s)) << "window " << xid;
    });
    ASSERT_EQ(baseline.status, 0);
    ASSERT_GT(baseline.peakKb, 0);
    const Played played = play(huge, 4, baseline.peakKb + 400 * 1024, [](const Played& p) {
        for (const auto& xid : p.windows) EXPECT_TRUE(showsPlaceholder(xid)) << "window " << xid;
    });
    EXPECT_FALSE(played.killed) << "video_view grew past " << baseline.peakKb / 1024 + 400 << " MiB";
    EXPECT_EQ(played.status, 0) << "video_view crashed or hung";
    EXPECT_LE(played.peakKb, baseline.peakKb + 200 * 1000) << "peak RSS " << played.peakKb / 1024 << " MiB, "
                                                          << baseline.peakKb / 1024 << " MiB for 640x400";
    EXPECT_EQ(played.keyframeRequests, 0) << "a refused window asks for nothing";
    EXPECT_EQ(played.warnings, 4) << "one warning a window";
    std::printf("peak RSS: 640x400 on four windows %ld MiB, 8192x8192 %ld MiB\n", baseline.peakKb / 1024,
                played.peakKb / 1024);
}

TEST(VideoViewBounds, AnAdvertisedSizeIsClampedToTheScreens) {
    ScratchDir dir;
    const auto truthful = makePackets(dir, "smptebars", "640x400", 4, "keyint=30", 1, "1280x800");
    const auto inflated = makePackets(dir, "smptebars", "640x400", 4, "keyint=30", 1, "65535x65535");
    ASSERT_FALSE(truthful.empty() || inflated.empty()) << "ffmpeg made no stream";
    const Played baseline = play(truthful, 1, cap);
    ASSERT_EQ(baseline.status, 0);
    const Played played = play(inflated, 1, baseline.peakKb + 400 * 1024, [](const Played& p) {
        EXPECT_TRUE(showsPicture(p.windows.at(0), 20s)) << "the stream still plays";
    });
    EXPECT_FALSE(played.killed) << "video_view grew past " << baseline.peakKb / 1024 + 400 << " MiB";
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(played.resizes, (std::vector<std::string>{"resize 1 1080x1080"}));
    EXPECT_LE(played.peakKb, baseline.peakKb + 48 * 1024) << "peak RSS " << played.peakKb / 1024 << " MiB, "
                                                         << baseline.peakKb / 1024 << " MiB at the true size";
    std::printf("peak RSS: 640x400 advertised as 1280x800 %ld MiB, as 65535x65535 %ld MiB\n", baseline.peakKb / 1024,
                played.peakKb / 1024);
}

TEST(VideoViewBounds, EightWindowsOf1080pStillPlay) {
    ScratchDir dir;
    const auto packets = makePackets(dir, "smptebars", "1920x1080", 6, "keyint=30", 8, "960x540");
    ASSERT_FALSE(packets.empty()) << "ffmpeg made no stream";
    const Played played = play(packets, 8, cap, [](const Played& p) {
        for (const auto& xid : p.windows) EXPECT_TRUE(showsPicture(xid, 30s)) << "window " << xid;
    });
    EXPECT_EQ(played.windows.size(), 8U);
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(played.warnings, 0);
    EXPECT_EQ(played.keyframeRequests, 0);
}

TEST(VideoViewBounds, WindowsPastTheBudgetKeepThePlaceholderWithOneWarning) {
    // 4096 x 2160 with the five reference frames of its level (5.1): one window's pictures take
    // more than half of the 256 MiB.
    ScratchDir dir;
    const auto packets = makePackets(dir, "smptebars", "4096x2160", 2, "ref=5:keyint=30", 2, "1280x720");
    ASSERT_FALSE(packets.empty()) << "ffmpeg made no stream";
    const Played played = play(packets, 2, cap, [](const Played& p) {
        EXPECT_TRUE(showsPicture(p.windows.at(0), 30s)) << "the first window plays";
        EXPECT_TRUE(showsPlaceholder(p.windows.at(1))) << "the second is refused";
    });
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(played.warnings, 1);
    EXPECT_EQ(played.keyframeRequests, 0);
}

// The packets of one small stream, given again as the packets of windows 1 to `windows`.
std::string manyWindows(const ScratchDir& dir, const std::string& packetsOfOne, std::uint32_t windows) {
    std::ifstream in(packetsOfOne, std::ios::binary);
    const Bytes one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = (dir.path() / ("windows-" + std::to_string(windows))).string();
    std::ofstream out(path, std::ios::binary);
    for (std::uint32_t id = 1; id <= windows; ++id) {
        Bytes copy = one;
        for (std::size_t pos = 0; pos + 14 <= copy.size();) {
            for (int b = 0; b < 4; ++b) copy[pos + b] = static_cast<std::uint8_t>(id >> (24 - 8 * b));
            pos += 14 + (static_cast<std::size_t>(copy[pos + 10]) << 24 | copy[pos + 11] << 16 | copy[pos + 12] << 8 |
                         copy[pos + 13]);
        }
        out.write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
    }
    return out ? path : std::string();
}

TEST(VideoViewBounds, AFloodOfWindowIDsMakesNoMoreThreadsOrMemoryThanTheBoundsWindows) {
    // A keyframe and a picture for each of 5000 windows: the first 64 play, the others are
    // dropped with one warning; threads and memory are those of the 64 windows alone.
    ScratchDir dir;
    const auto one = makePackets(dir, "smptebars", "320x200", 2, "keyint=30", 1, "640x400");
    ASSERT_FALSE(one.empty()) << "ffmpeg made no stream";
    const auto bounded = manyWindows(dir, one, 64);
    const auto flood = manyWindows(dir, one, 5000);
    ASSERT_FALSE(bounded.empty() || flood.empty());

    const Played baseline = play(bounded, 64, cap, {}, 5000);
    ASSERT_EQ(baseline.status, 0);
    ASSERT_GT(baseline.peakThreads, 0);
    const Played played = play(
        flood, 64, baseline.peakKb + 400 * 1024,
        [](const Played& p) {
            // The windows overlap: each is raised before it is looked at.
            for (const auto& xid : {p.windows.front(), p.windows.back()}) {
                EXPECT_EQ(std::system(("xdotool windowraise " + xid).c_str()), 0);
                EXPECT_TRUE(showsPicture(xid, 20s)) << "window " << xid << " plays";
            }
        },
        5000, baseline.peakThreads + 200);
    EXPECT_FALSE(played.killed) << "video_view grew past " << baseline.peakKb / 1024 + 400 << " MiB or "
                                << baseline.peakThreads + 200 << " threads";
    EXPECT_EQ(played.status, 0) << "video_view crashed or hung";
    EXPECT_EQ(played.windows.size(), 64U);
    EXPECT_EQ(played.warnings, 1) << "one warning for the windows past the bound";
    EXPECT_EQ(played.keyframeRequests, 0);
    EXPECT_LE(played.peakThreads, baseline.peakThreads + 4);
    // video_view holds the whole file, and under the sanitizer the copies it routed wait in its
    // quarantine: twice the file, beside what 64 windows take, and 64 MiB for the frees a loaded
    // machine has not yet reached (one window's decoder and pictures past the bound would each
    // cost more than that over 5000 ids).
    const long floodKb = static_cast<long>(std::filesystem::file_size(flood) / 1024);
    EXPECT_LE(played.peakKb, baseline.peakKb + 2 * floodKb + 64 * 1024)
        << "peak RSS " << played.peakKb / 1024 << " MiB, " << baseline.peakKb / 1024 << " MiB for 64 windows, "
        << floodKb / 1024 << " MiB of packets";
    std::printf("64 windows: peak RSS %ld MiB, %ld threads; 5000 window ids: %ld MiB, %ld threads\n",
                baseline.peakKb / 1024, baseline.peakThreads, played.peakKb / 1024, played.peakThreads);
}

TEST(VideoView, PlaysH264BarsAndFollowsASizeChange) {
    playsBars("bars-h264.packets", "h264");
}

TEST(VideoView, PlaysHevcBarsAndFollowsASizeChange) {
    playsBars("bars-hevc.packets", "hevc");
}

}  // namespace
