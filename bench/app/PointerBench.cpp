// The injector's pointer input beside its goals (a plain program, run on a display of its own:
// tests/app/support/xenv --wm -- taskset -c 0,1 build/bench/app/bench_pointer): from the event
// handed to the injector to the line an inputlog window prints for it,
// - a hover move: p50 ≤ 1 ms, and at most 0.2× the anchor, `xdotool mousemove` spawned to the
//   same line;
// - a press: p50 ≤ 10 ms (it waits 8 ms for the window to settle first).
#include "app/sidechannels/input/InputInjector.hpp"
#include "app/sidechannels/input/X11InputPlatform.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-52s %12.3f %-4s goal %-10s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

ControlEventMessage mouse(std::uint32_t win, std::int32_t type, float x, float y) {
    ControlEventMessage e;
    e.type = "mouse";
    e.window_id = win;
    e.event_type = type;
    e.x = x;
    e.y = y;
    return e;
}

}  // namespace

int main() {
    quorvi::nettest::LineProcess log({QUORVI_INPUTLOG, "--geometry", "400x300+100+100"});
    const auto mapped = log.expect("mapped ", 10s);
    if (!mapped) {
        std::fprintf(stderr, "bench_pointer: inputlog did not map its window\n");
        return 1;
    }
    const auto win = static_cast<std::uint32_t>(std::stoul(mapped->substr(7), nullptr, 16));
    std::this_thread::sleep_for(500ms);  // the window manager takes the window on and focuses it

    ThreadSleeper sleeper;
    input::InputInjector injector(
        [](Timers& timers, Sleeper& s) { return input::makeX11InputPlatform({}, timers, s); }, sleeper);
    injector.setSilentMode(false);
    injector.setHoverCursorSync(true);
    injector.setAuthorizedWindows({win});
    injector.drain();

    // Hover moves, each far enough from the last to be acted on.
    std::vector<double> hover;
    for (int i = 0; i < 80; ++i) {
        const int x = 10 + (i % 2) * 40 + i;
        std::this_thread::sleep_for(35ms);
        const auto t0 = Clock::now();
        injector.handleControlEvent(mouse(win, 0, float(x), 50));
        if (!log.expect("motion x=" + std::to_string(x) + " ", 2s)) {
            std::fprintf(stderr, "bench_pointer: no motion at x=%d\n", x);
            return 1;
        }
        hover.push_back(millis(Clock::now() - t0));
    }
    std::vector<double> press;
    for (int i = 0; i < 30; ++i) {
        const int x = 20 + i * 5;
        const auto t0 = Clock::now();
        injector.handleControlEvent(mouse(win, 1, float(x), 80));
        if (!log.expect("button press 1 x=" + std::to_string(x) + " ", 2s)) {
            std::fprintf(stderr, "bench_pointer: no press at x=%d\n", x);
            return 1;
        }
        press.push_back(millis(Clock::now() - t0));
        injector.handleControlEvent(mouse(win, 2, float(x), 80));
        log.expect("button release 1 ", 2s);
        std::this_thread::sleep_for(20ms);
    }
    // The anchor: a command-line tool started for each move.
    std::vector<double> anchor;
    for (int i = 0; i < 20; ++i) {
        const int x = 150 + i * 3;
        const auto t0 = Clock::now();
        const std::string cmd = "xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(x) + " 120";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "bench_pointer: xdotool failed\n");
            return 1;
        }
        if (!log.expect("motion x=" + std::to_string(x) + " ", 2s)) {
            std::fprintf(stderr, "bench_pointer: no anchor motion at x=%d\n", x);
            return 1;
        }
        anchor.push_back(millis(Clock::now() - t0));
    }
    const double h = median(hover), p = median(press), a = median(anchor);
    report("hover move -> inputlog, p50", h, "ms", "<= 1", h <= 1);
    report("press -> inputlog, p50", p, "ms", "<= 10", p <= 10);
    report("anchor: xdotool mousemove spawned -> inputlog, p50", a, "ms", "-", true);
    report("hover move / anchor", h / a, "x", "<= 0.2", h / a <= 0.2);
    return 0;
}
