// The X11 platform layer's costs, each beside its goal (a plain program, run on a display of its
// own: tests/app/support/xenv --wm -- build/bench/app/bench_platform):
// - a window-list snapshot with 50 windows: p50;
// - a MIT-SHM grab of the whole 1920 x 1080 root, and of an 800 x 600 window's pixmap: p50;
// - a window's redraw (from the request to xwin) → its picture delivered on the capture's queue: p50;
// - leaving a 300 x 200 window out of a picture of the root (over one window, under another, with
//   50 more on the screen): p50 of the repaint alone;
// - the rig's start (xenv --wm -- true): median of 5.
#include "app/platform/linux/X11ExcludedWindows.hpp"
#include "app/platform/linux/X11Grabber.hpp"
#include "app/platform/linux/X11ScreenCaptureSource.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <xcb/composite.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace quorvi::app;
using namespace quorvi::app::platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of this process so far (user and system).
double processCpuMillis() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Takes its own copy, so sorting leaves the caller's samples in order. An even count gives the
// upper of the two middle values: 200 samples read index 100, 5 samples read index 2. The list
// must not be empty, since index 0 would then be read.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-52s %12.3f %-4s goal %-10s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

// Returns only once xwin has printed its "mapped " line, so callers can look the window up by
// title straight away. On a timeout the whole program ends, so no caller checks for null. The
// returned object owns the process; callers keep it in scope while they measure.
std::unique_ptr<quorvi::nettest::LineProcess> window(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORVI_XWIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = std::make_unique<quorvi::nettest::LineProcess>(argv);
    if (!p->expect("mapped ", 10s)) {
        std::fprintf(stderr, "bench_platform: xwin did not map its window\n");
        std::exit(1);
    }
    return p;
}

void snapshot(XConnection& conn) {
    std::vector<std::unique_ptr<quorvi::nettest::LineProcess>> windows;
    for (int i = 0; i < 50; ++i)
        windows.push_back(window({"--title", "bench-" + std::to_string(i), "--geometry",
                                  "200x150+" + std::to_string(i * 20) + "+" + std::to_string(i * 10)}));
    X11WindowServer server(conn);
    std::vector<double> times;
    std::size_t listed = 0;
    // Read only after the 50 windows are up, so starting them isn't counted. The clock adds up all
    // threads of this process but not its child processes, so xwin's own work stays out.
    const double cpuBefore = processCpuMillis();
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        listed = server.snapshot().size();
        times.push_back(millis(Clock::now() - start));
    }
    // The divisor must match the loop's 200 rounds: 100 ms of CPU over the loop is reported as 0.5
    // ms a snapshot.
    const double ownCpu = (processCpuMillis() - cpuBefore) / 200;
    char what[64];
    std::snprintf(what, sizeof what, "snapshot of %zu windows, p50", listed);
    const double p50 = median(times);
    report(what, p50, "ms", "<= 3 ms", p50 <= 3);
    // The rest of the time is the X server's (and the wait for it).
    std::printf("%-52s %12.3f ms\n", "  of which this process's CPU, mean", ownCpu);
}

void grabs(XConnection& conn) {
    X11Grabber grabber(conn);
    const int w = conn.screen()->width_in_pixels, h = conn.screen()->height_in_pixels;
    std::vector<double> root;
    for (int i = 0; i < 100; ++i) {
        const auto start = Clock::now();
        // The pixels are dropped, as only the time matters, but a null result ends the program so
        // that a failed grab never counts as a fast one.
        if (!grabber.grab(conn.root(), conn.screen()->root_depth, 0, 0, w, h)) std::exit(1);
        root.push_back(millis(Clock::now() - start));
    }
    char what[64];
    std::snprintf(what, sizeof what, "SHM grab of the %dx%d root, p50", w, h);
    report(what, median(root), "ms", "<= 1 ms", median(root) <= 1);

    auto win = window({"--title", "bench-pixmap", "--geometry", "800x600+10+10", "--bars"});
    X11WindowServer server(conn);
    xcb_window_t target = 0;
    for (const auto& info : server.snapshot())
        if (info.title == "bench-pixmap") target = info.id;
    // Composite can name a window's pixmap only while the window is redirected, so this request
    // has to come before the naming below.
    xcb_composite_redirect_window(conn.get(), target, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // This only reserves an id on the client side; the next request binds it to the window's
    // off-screen contents.
    const xcb_pixmap_t pixmap = xcb_generate_id(conn.get());
    xcb_composite_name_window_pixmap(conn.get(), target, pixmap);
    std::vector<double> pix;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        // The size repeats the geometry given to xwin above, so the two must change together.
        if (!grabber.grab(pixmap, 24, 0, 0, 800, 600)) std::exit(1);
        pix.push_back(millis(Clock::now() - start));
    }
    xcb_free_pixmap(conn.get(), pixmap);
    report("SHM grab of an 800x600 window pixmap, p50", median(pix), "ms", "<= 0.3 ms", median(pix) <= 0.3);
}

// Runs in lockstep with the capture: one picture arrives after the start, then one for each fill.
// The callback counts and timestamps pictures under the mutex, and this thread waits for the exact
// count before it asks for the next fill.
void drawToFrame(XConnection& conn) {
    auto win = window({"--title", "bench-draw", "--geometry", "640x480+100+100"});
    X11WindowServer server(conn);
    xcb_window_t target = 0;
    for (const auto& info : server.snapshot())
        if (info.title == "bench-draw") target = info.id;
    SerialQueue queue("bench-capture");
    std::mutex mutex;
    std::condition_variable cv;
    int frames = 0;
    Clock::time_point delivered;
    X11ScreenCaptureSource source;
    CaptureConfig config;
    config.window = target;
    config.minInterval = 0ms;
    source.start(config, queue, [&](Picture) {
        std::lock_guard lock(mutex);
        ++frames;
        delivered = Clock::now();
        cv.notify_all();
    }, [](CaptureError) {});
    std::vector<double> times;
    for (int i = 0; i < 100; ++i) {
        std::unique_lock lock(mutex);
        // Pass 0 waits for the picture that follows the start, before any fill; pass 3 expects 4
        // pictures here and 5 after its fill. Because the test is for equality, a surplus picture
        // makes a later wait time out. Capture errors are ignored by the empty handler, so they
        // too show up only as this timeout.
        if (!cv.wait_for(lock, 5s, [&] { return frames == i + 1; })) std::exit(1);
        // The callback needs this mutex before it reads the clock. Holding it while waiting for
        // "drawn" would delay the delivery and inflate the measured time.
        lock.unlock();
        // Counted from the request to draw: xwin's own share (a pipe and a fill) is in it.
        const auto asked = Clock::now();
        // White on even passes and black on odd ones, so each fill really changes the window's
        // contents.
        win->write_line(i % 2 ? "fill 000000" : "fill FFFFFF");
        if (!win->expect("drawn", 5s)) std::exit(1);
        lock.lock();
        // The picture may arrive before xwin's "drawn" line has been read; the count is then
        // already right and the wait returns at once.
        if (!cv.wait_for(lock, 5s, [&] { return frames == i + 2; })) std::exit(1);
        // Uses the time stored by the callback, so this thread's own wake-up isn't counted.
        times.push_back(millis(delivered - asked));
    }
    source.stop();
    report("redraw -> picture delivered, p50", median(times), "ms", "<= 2 ms", median(times) <= 2);
}

void leftOut(XConnection& conn) {
    std::vector<std::unique_ptr<quorvi::nettest::LineProcess>> windows;
    for (int i = 0; i < 50; ++i)
        windows.push_back(window({"--title", "bench-other-" + std::to_string(i), "--geometry",
                                  "200x150+" + std::to_string(1000 + i * 10) + "+" + std::to_string(i * 10)}));
    // The three override-redirect windows bypass the window manager, so they keep these positions,
    // and their creation order sets the stacking. The excluded one spans x 300 to 600 and y 250 to
    // 500, wholly inside the one below. The one above starts at 550,400 and covers a 50x100 corner
    // of it.
    windows.push_back(window({"--title", "bench-below", "--override-redirect", "--geometry", "800x600+100+100", "--bars"}));
    windows.push_back(window({"--title", "bench-ime", "--override-redirect", "--class", "ibus-ui-gtk3,Ibus-ui-gtk3",
                              "--geometry", "300x200+300+250", "--fill", "00FF00"}));
    windows.push_back(window({"--title", "bench-above", "--override-redirect", "--geometry", "100x100+550+400"}));
    X11WindowServer server(conn);
    xcb_window_t ime = 0;
    for (const auto& info : server.snapshot())
        if (info.title == "bench-ime") ime = info.id;
    X11Grabber grabber(conn);
    X11ExcludedWindows excluded(conn, false);
    excluded.setWindows({ime});
    const int w = conn.screen()->width_in_pixels, h = conn.screen()->height_in_pixels;
    // Grabbed once, outside the timing. Every round repaints this same buffer, so the figure holds
    // the repaint alone.
    std::uint8_t* px = grabber.grab(conn.root(), conn.screen()->root_depth, 0, 0, w, h);
    if (!px) std::exit(1);
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        excluded.paint(px, 0, 0, w, h);
        times.push_back(millis(Clock::now() - start));
    }
    report("a 300x200 window left out of the root, p50", median(times), "ms", "<= 1 ms", median(times) <= 1);
}

void rigStart() {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        // The call blocks until the command has exited, so the time includes the rig's shutdown as
        // well as its start. QUORVI_SOURCE_DIR must be a string literal, as it is joined to the
        // path at compile time.
        if (std::system(QUORVI_SOURCE_DIR "/tests/app/support/xenv --wm -- true >/dev/null 2>&1") != 0) std::exit(1);
        times.push_back(millis(Clock::now() - start) / 1000);
    }
    report("rig start (xenv --wm -- true), median", median(times), "s", "<= 1 s", median(times) <= 1);
}

}  // namespace

int main() {
    auto conn = XConnection::open();
    if (!conn) {
        std::fprintf(stderr, "bench_platform: no X server at DISPLAY (run it under tests/app/support/xenv --wm)\n");
        return 1;
    }
    snapshot(*conn);
    grabs(*conn);
    drawToFrame(*conn);
    leftOut(*conn);
    rigStart();
    // A missed goal only shows in the printed table; the exit status is non-zero only when a
    // measurement couldn't be made.
    return 0;
}
