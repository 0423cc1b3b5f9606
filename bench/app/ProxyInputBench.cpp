// A button pressed over a real proxy window, from the XTest event to its "mouse" message decoded
// on the application's side (the real manager, IPC server and launcher in this process, the built
// quorvi --dock-proxy on the display), p50 and p99; the floor in the same run: a bare xcb window of
// this process reading the same XTest event, both managed by the window manager. Blocks of presses
// and releases alternate between the two.
// Goals: ours ≤ floor + 0.5 ms (p50), ≤ 4 ms (p99).
// A plain program, run on a display of its own:
//   tests/app/support/xenv --wm -- taskset -c 0,1 build/bench/app/bench_proxy_input [rounds] [quorvi]
// (quorvi: another build of the proxy to time, the one built beside the bench by default).
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/platform/linux/QtMainExecutor.hpp"
#include "app/platform/linux/QtTimers.hpp"
#include "app/proxy/process/DockProxyManager.hpp"
#include "app/proxy/process/PosixProxyLauncher.hpp"
#include "tests/app/support/VideoPacketFile.hpp"
#include "tests/support/TempDir.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>

#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

namespace {

template <typename Done>
void runUntil(Done done, const char* what) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (Clock::now() > deadline) throw std::runtime_error(std::string("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

void settle(std::chrono::milliseconds pause) {
    const auto until = Clock::now() + pause;
    while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// The fixture's packets for one window, 30 a second, each advertising twice the points of a
// 640 x 400 point window.
std::vector<SharedVideoPacket> readPackets(const char* path, std::uint32_t windowID) {
    std::vector<SharedVideoPacket> packets;
    for (EncodedVideoPacket& packet : quorvi::app::testing::readVideoPacketFile(path)) {
        packet.windowID = windowID;
        packet.timestampUS = packets.size() * 33333;
        packet.width = 1280;
        packet.height = 800;
        packets.push_back(std::make_shared<EncodedVideoPacket>(std::move(packet)));
    }
    if (packets.empty()) throw std::runtime_error("no packets");
    return packets;
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// One connection to the display: XTest input, and the lookups the run needs.
class Display {
public:
    Display() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) throw std::runtime_error("no display");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~Display() { xcb_disconnect(c_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return atom;
    }

    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        auto* reply = xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, 4096), nullptr);
        std::vector<std::uint32_t> out;
        if (reply && reply->format == 32) {
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            out.assign(values, values + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return out;
    }

    // The managed, viewable window of `pid` (none yet: nullopt).
    std::optional<xcb_window_t> windowOf(pid_t pid) {
        const xcb_atom_t clients = atom("_NET_CLIENT_LIST");
        const xcb_atom_t wmPid = atom("_NET_WM_PID");
        for (const std::uint32_t window : cardinals(root_, clients, XCB_ATOM_WINDOW)) {
            const auto pids = cardinals(window, wmPid, XCB_ATOM_CARDINAL);
            if (pids.size() == 1 && static_cast<pid_t>(pids[0]) == pid) return window;
        }
        return std::nullopt;
    }

    Box box(xcb_window_t window) {
        auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        auto* at = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
        Box b;
        if (geometry && at) b = {at->dst_x, at->dst_y, geometry->width, geometry->height};
        std::free(geometry);
        std::free(at);
        return b;
    }

    void moveTo(int x, int y) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y), 0);
        sync();
    }

    void button(bool down) {
        xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }

    // Every request so far handled by the server.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_NONE;
};

// A bare window on a connection of its own, reading its button events as they come.
class FloorWindow {
public:
    explicit FloorWindow(Box at) : c_(xcb_connect(nullptr, nullptr)), box_(at) {
        if (xcb_connection_has_error(c_)) throw std::runtime_error("no display");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_BUTTON_PRESS |
                                                                 XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(at.x),
                          static_cast<std::int16_t>(at.y), static_cast<std::uint16_t>(at.width),
                          static_cast<std::uint16_t>(at.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        // Managed by the window manager as the proxy's window is (which sees a press first), at
        // the place asked for.
        // WM_SIZE_HINTS: flags (USPosition, PPosition), x, y, width, height, then 13 unused.
        std::uint32_t hints[18]{1 | 4, static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y),
                                static_cast<std::uint32_t>(at.width), static_cast<std::uint32_t>(at.height)};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
        // Mapped once its first expose came.
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            const bool exposed = (event->response_type & 0x7f) == XCB_EXPOSE;
            std::free(event);
            if (exposed) break;
        }
        auto* placed = xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, window_, screen->root, 0, 0), nullptr);
        if (placed) box_ = {placed->dst_x, placed->dst_y, at.width, at.height};
        std::free(placed);
    }
    ~FloorWindow() { xcb_disconnect(c_); }
    FloorWindow(const FloorWindow&) = delete;
    FloorWindow& operator=(const FloorWindow&) = delete;

    const Box& box() const { return box_; }

    // Blocks until the window reads a press (or a release); when it read it.
    Clock::time_point waitForButton(bool down) {
        const std::uint8_t wanted = down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            const auto at = Clock::now();
            const bool match = (event->response_type & 0x7f) == wanted;
            std::free(event);
            if (match) return at;
        }
        throw std::runtime_error("the floor window's connection ended");
    }

private:
    xcb_connection_t* c_;
    xcb_window_t window_ = XCB_NONE;
    Box box_;
};

QImage icon() {
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(20, std::atoi(argv[1])) : 400;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_proxy_input needs a display (run it under tests/app/support/xenv --wm)\n");
        return 2;
    }
    quorvi::test::TempDir root;
    // The proxy's settings and folders in a scratch place.
    ::setenv("QUORVI_CONFIG_DIR", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    QCoreApplication app(argc, argv);
    QuorviLogger logger(root / "quorvi.log");
    platform::QtMainExecutor executor(&app);
    platform::QtTimers timers(&app);
    PosixProxyLauncher launcher(argc > 2 ? argv[2] : QUORVI_EXECUTABLE);
    platform::FakeWindowServer windows;  // the proxy's window is not brought forward here
    platform::FakeWindowControl control;
    DockProxyManager manager(launcher, executor, timers, logger,
                             {root / "cache/quorvi/DockProxies", root / "data/applications"},
                             [] { return std::string("en"); }, {windows, control, [] { return false; }, ::getpid()});
    bool connected = false;
    bool shown = false;
    // The press or release awaited (1 down, 2 up), and when its message was decoded here.
    std::uint8_t awaited = 0;
    std::optional<Clock::time_point> decodedAt;
    std::optional<std::pair<float, float>> decodedPoint;
    manager.setOnProxyConnected([&](const std::string&) { connected = true; });
    manager.setOnProxyControlMessage([&](const std::string&, const ProxyToParentControl& message) {
        if (message.kind == ProxyToParentControl::Kind::firstWindowShown) shown = true;
        if (message.kind == ProxyToParentControl::Kind::mouse && awaited != 0 && message.mouseType == awaited &&
            !decodedAt) {
            decodedAt = Clock::now();
            decodedPoint = {message.x.value_or(-1), message.y.value_or(-1)};
        }
    });

    const std::string key = "bench::input";
    if (!manager.ensureDockIcon(key, "Bench Input", icon())) throw std::runtime_error("launch");
    runUntil([&] { return connected; }, "the proxy's hello");
    for (const SharedVideoPacket& packet : readPackets(QUORVI_BARS_PACKETS, 7))
        manager.ipcServer().sendVideoPacket(packet, key, std::nullopt);
    runUntil([&] { return shown; }, "the proxy's window");

    Display display;
    const pid_t pid = manager.proxy(key)->pid;
    std::optional<xcb_window_t> window;
    runUntil([&] { return (window = display.windowOf(pid)).has_value(); }, "the proxy's window on the display");
    Box proxy;
    runUntil([&] { return (proxy = display.box(*window)).width == 640 && proxy.height == 400; }, "the window at 640x400");
    settle(std::chrono::milliseconds(300));  // the window manager's placement done
    proxy = display.box(*window);
    // The floor's window beside the proxy's, clear of it.
    const Box floorAt{proxy.x + proxy.width + 60 < 1600 ? proxy.x + proxy.width + 60 : 10, 600, 200, 200};
    FloorWindow floor(floorAt);

    // A point inside the proxy window clear of its bar (the pointer near the top edge shows it).
    const int px = proxy.x + proxy.width / 2;
    const int py = proxy.y + proxy.height / 2;
    std::vector<double> ours, bare, oursPress, oursRelease, barePress, bareRelease;
    int misplaced = 0;
    const auto oursRound = [&](bool record) {
        display.moveTo(px, py);
        settle(std::chrono::milliseconds(40));  // the move and its throttle's last send gone out
        for (const bool down : {true, false}) {
            awaited = down ? 1 : 2;
            decodedAt.reset();
            const auto start = Clock::now();
            display.button(down);
            runUntil([&] { return decodedAt.has_value(); }, "the mouse message");
            awaited = 0;
            if (record) {
                ours.push_back(ms(*decodedAt - start));
                (down ? oursPress : oursRelease).push_back(ours.back());
            }
            if (std::abs(decodedPoint->first - float(proxy.width / 2)) > 1 ||
                std::abs(decodedPoint->second - float(proxy.height / 2)) > 1)
                ++misplaced;
            // Past the double-click interval, so every press starts a click of its own.
            settle(std::chrono::milliseconds(down ? 5 : 15));
        }
    };
    const auto floorRound = [&](bool record) {
        display.moveTo(floor.box().x + floor.box().width / 2, floor.box().y + floor.box().height / 2);
        settle(std::chrono::milliseconds(40));
        for (const bool down : {true, false}) {
            const auto start = Clock::now();
            display.button(down);
            const auto read = floor.waitForButton(down);
            if (record) {
                bare.push_back(ms(read - start));
                (down ? barePress : bareRelease).push_back(bare.back());
            }
            settle(std::chrono::milliseconds(down ? 5 : 15));
        }
    };
    // In blocks, so that the focus moves between the two windows once a block, not with each
    // press (a proxy window already focused is the case timed); the first of each block untimed.
    constexpr int kBlock = 25;
    for (int done = 0; done < rounds;) {
        const int block = std::min(kBlock, rounds - done);
        oursRound(false);
        for (int i = 0; i < block; ++i) oursRound(true);
        floorRound(false);
        for (int i = 0; i < block; ++i) floorRound(true);
        done += block;
    }
    manager.terminateAll();
    runUntil([&] { return ::kill(pid, 0) != 0; }, "the proxy's end");

    const double ours50 = percentile(ours, 0.5), ours99 = percentile(ours, 0.99);
    const double bare50 = percentile(bare, 0.5), bare99 = percentile(bare, 0.99);
    std::printf("events %zu each (presses and releases)\n", ours.size());
    std::printf("XTest -> mouse decoded at the parent  p50 %6.3f ms  p90 %6.3f ms  p99 %6.3f ms\n", ours50,
                percentile(ours, 0.9), ours99);
    std::printf("  presses                             p50 %6.3f ms  p90 %6.3f ms  p99 %6.3f ms\n",
                percentile(oursPress, 0.5), percentile(oursPress, 0.9), percentile(oursPress, 0.99));
    std::printf("  releases                            p50 %6.3f ms  p90 %6.3f ms  p99 %6.3f ms\n",
                percentile(oursRelease, 0.5), percentile(oursRelease, 0.9), percentile(oursRelease, 0.99));
    std::printf("XTest -> bare xcb window (floor)      p50 %6.3f ms  p90 %6.3f ms  p99 %6.3f ms\n", bare50,
                percentile(bare, 0.9), bare99);
    std::printf("  presses                             p50 %6.3f ms  p90 %6.3f ms  p99 %6.3f ms\n",
                percentile(barePress, 0.5), percentile(barePress, 0.9), percentile(barePress, 0.99));
    std::printf("  releases                            p50 %6.3f ms  p90 %6.3f ms  p99 %6.3f ms\n",
                percentile(bareRelease, 0.5), percentile(bareRelease, 0.9), percentile(bareRelease, 0.99));
    std::printf("p50 over the floor %6.3f ms (goal <= 0.5): %s\n", ours50 - bare50,
                ours50 - bare50 <= 0.5 ? "met" : "MISSED");
    std::printf("p99 %6.3f ms (goal <= 4): %s\n", ours99, ours99 <= 4 ? "met" : "MISSED");
    if (misplaced) std::printf("messages off the pressed point: %d\n", misplaced);
    return 0;
}
