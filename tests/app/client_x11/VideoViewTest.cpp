// The client's video on a real X server: video_view plays colour bars through the router, the
// renderers, the decoding surface and a window; `import -window` reads what the server shows, and
// ffmpeg's decode of the same access units is the oracle of the colours.
#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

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

struct Packet {
    std::uint16_t width, height;
    Bytes data;
};

std::vector<Packet> readPackets(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Packet> packets;
    for (std::size_t pos = 0; pos + 14 <= all.size();) {
        const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(all[at] << 8 | all[at + 1]); };
        const std::size_t length = static_cast<std::size_t>(all[pos + 10]) << 24 | all[pos + 11] << 16 | all[pos + 12] << 8 | all[pos + 13];
        if (pos + 14 + length > all.size()) break;
        packets.push_back({u16(pos + 6), u16(pos + 8), Bytes(all.begin() + static_cast<std::ptrdiff_t>(pos + 14),
                                                             all.begin() + static_cast<std::ptrdiff_t>(pos + 14 + length))});
        pos += 14 + length;
    }
    return packets;
}

// ffmpeg's picture of the access units of one size, scaled to the window's size.
std::optional<Rgb> ffmpegPicture(const std::vector<Packet>& packets, std::uint16_t width, const char* format, int windowWidth,
                                 int windowHeight) {
    const auto path = std::filesystem::temp_directory_path() / ("video-view-" + std::to_string(::getpid()) + "-" + std::to_string(width));
    {
        std::ofstream out(path, std::ios::binary);
        for (const Packet& p : packets) {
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
    const auto packets = readPackets(path);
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

TEST(VideoView, PlaysH264BarsAndFollowsASizeChange) {
    playsBars("bars-h264.packets", "h264");
}

TEST(VideoView, PlaysHevcBarsAndFollowsASizeChange) {
    playsBars("bars-hevc.packets", "hevc");
}

}  // namespace
