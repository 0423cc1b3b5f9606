// The remote application bench's eye (bench/app/remote_app_bench.py runs it): watches one window's
// pixels by MIT-SHM every 2 ms for a change a glyph makes, not the small drift of a video picture.
//
//   bench_window_change WINDOW
//
// WINDOW: the window's id (0x... or decimal) on $DISPLAY. Each line "arm" on standard input takes
// the window as it is now and answers "armed"; the first grab after that in which at least
// kChangedPixels pixels differ from it by more than kLumaStep in luma prints "changed NANOSECONDS"
// (CLOCK_MONOTONIC). A grab the server refuses (the window unmapped or resized) is tried again;
// "quit" or the end of the input ends it.
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kLumaStep = 64;
constexpr std::size_t kChangedPixels = 12;
constexpr int kPeriodMs = 2;

std::int64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_window_change: %s\n", what.c_str());
    std::exit(1);
}

// One window's pixels as luma, through a shared memory segment the size of the window when it started.
class Grabber {
public:
    Grabber(xcb_connection_t* c, xcb_window_t window) : c_(c), window_(window) {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
        if (!geometry) fail("no such window");
        width_ = geometry->width;
        height_ = geometry->height;
        const std::size_t bytes = static_cast<std::size_t>(width_) * height_ * 4;
        const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shmId < 0) fail("no shared memory segment");
        pixels_ = static_cast<const std::uint8_t*>(shmat(shmId, nullptr, SHM_RDONLY));
        seg_ = xcb_generate_id(c);
        xcb_shm_attach(c, seg_, static_cast<std::uint32_t>(shmId), 0);
        // Removed once both have it attached: it goes with the last of them.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        shmctl(shmId, IPC_RMID, nullptr);
        if (pixels_ == reinterpret_cast<const std::uint8_t*>(-1)) fail("cannot attach the segment");
        luma_.resize(static_cast<std::size_t>(width_) * height_);
    }

    // The window's luma now, or nullptr when the server refused the grab.
    const std::vector<std::uint8_t>* grab() {
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_shm_get_image_reply_t, decltype(&std::free)> image(
            xcb_shm_get_image_reply(c_,
                                    xcb_shm_get_image(c_, window_, 0, 0, width_, height_, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0),
                                    &error),
            &std::free);
        std::free(error);
        if (!image) return nullptr;
        for (std::size_t i = 0; i < luma_.size(); ++i) {
            const std::uint8_t* p = pixels_ + i * 4;  // B, G, R, X
            luma_[i] = static_cast<std::uint8_t>((p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8);
        }
        return &luma_;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t window_;
    std::uint16_t width_ = 0, height_ = 0;
    const std::uint8_t* pixels_ = nullptr;
    xcb_shm_seg_t seg_ = 0;
    std::vector<std::uint8_t> luma_;
};

bool changed(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& now) {
    std::size_t differing = 0;
    for (std::size_t i = 0; i < now.size(); ++i)
        if (std::abs(int(now[i]) - int(before[i])) > kLumaStep && ++differing >= kChangedPixels) return true;
    return false;
}

// The next line on standard input, waiting at most timeoutMs (-1: until one comes); "" at its end.
std::string readLine(int timeoutMs, bool& ended) {
    static std::string pending;
    for (;;) {
        if (const auto nl = pending.find('\n'); nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return {};
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            ended = true;
            return {};
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: bench_window_change WINDOW");
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    if (window == 0) fail("a window id");
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) fail("no X server");
    Grabber grabber(c, window);
    std::vector<std::uint8_t> before;
    bool armed = false, ended = false;
    while (!ended) {
        const std::string line = readLine(armed ? kPeriodMs : -1, ended);
        if (line == "quit") break;
        if (line == "arm") {
            const std::vector<std::uint8_t>* now = nullptr;
            while (!(now = grabber.grab())) usleep(kPeriodMs * 1000);
            before = *now;
            armed = true;
            std::printf("armed\n");
            std::fflush(stdout);
            continue;
        }
        if (!armed) continue;
        if (const auto* now = grabber.grab(); now && changed(before, *now)) {
            armed = false;
            std::printf("changed %lld\n", static_cast<long long>(monotonicNs()));
            std::fflush(stdout);
        }
    }
    xcb_disconnect(c);
    return 0;
}
