// The capture engine's own picture work beside its goals (a plain program, meant for two cores:
// taskset -c 0,1 build/bench/app/bench_capture):
// - cropping a 420 x 320 BGRA popover picture to 400 x 300 into the reused buffer: p50 (goal
//   <= 0.1 ms);
// - the visible-pixel test and the margin search on the same picture: p50.
#include "app/capture/PopoverFrames.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Work>
double p50Millis(int runs, Work work) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(times);
}

bool report(const char* what, double value, const char* goal, bool met) {
    std::printf("%-58s %8.4f ms   goal %-10s %s\n", what, value, goal, met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main() {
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
    const bool met = report("crop 420x320 -> 400x300 BGRA (reused buffer), p50", crop50, "<= 0.1", crop50 <= 0.1);
    const double visible = p50Millis(5000, [&] { sink = sink + hasVisibleBGRAPixels(popover); });
    std::printf("%-58s %8.2f us\n", "visible-pixel test 420x320, p50", visible * 1000);
    const double margins = p50Millis(5000, [&] { sink = sink + transparentMargins(popover)->left; });
    std::printf("%-58s %8.2f us\n", "margin search 420x320, p50", margins * 1000);
    return met ? 0 : 1;
}
