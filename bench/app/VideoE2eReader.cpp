// The glass-to-glass bench's reader (bench/app/video_e2e_bench.py runs it): grabs the top of one
// window by MIT-SHM every 2 ms for a number of seconds and reads xwin's frame counter there.
//
//   bench_video_e2e_reader WINDOW SECONDS
//
// WINDOW: the window's id (0x... or decimal) on $DISPLAY. Prints "seen VALUE NANOSECONDS"
// (CLOCK_MONOTONIC, the clock of xwin's paint log) for the first sight of each counter value, then
// "grabs N unreadable M failed F" at the end (F: grabs the server refused, the window unmapped or
// moving). The block size follows the window's width as xwin's does.
#include "tests/app/fixtures/xwin/FrameCounterCode.hpp"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Code = quorvi::testing::FrameCounterCode;

std::int64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_video_e2e_reader: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: bench_video_e2e_reader WINDOW SECONDS");
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const double seconds = std::strtod(argv[2], nullptr);
    if (window == 0 || !(seconds > 0)) fail("a window id and a positive number of seconds");
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) fail("no X server");
    const auto widthNow = [&]() -> int {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
        if (!geometry) fail("the window went away");
        return geometry->height >= Code::blockFor(geometry->width) ? geometry->width : 0;
    };
    const int width = widthNow(), block = Code::blockFor(width);
    if (width < Code::kBlocks * block) fail("the window is smaller than the counter's row");
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(block) * 4;
    const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmId < 0) fail("no shared memory segment");
    auto* pixels = static_cast<const std::uint8_t*>(shmat(shmId, nullptr, SHM_RDONLY));
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_shm_attach(c, seg, static_cast<std::uint32_t>(shmId), 0);  // the server writes into it
    // Removed once both have it attached: it goes with the last of them.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    shmctl(shmId, IPC_RMID, nullptr);
    if (pixels == reinterpret_cast<const std::uint8_t*>(-1)) fail("cannot attach the segment");

    std::vector<std::uint8_t> luma(static_cast<std::size_t>(width) * static_cast<std::size_t>(block));
    std::set<std::uint32_t> seen;
    std::size_t grabs = 0, unreadable = 0, failed = 0;
    const std::int64_t period = 2'000'000, end = monotonicNs() + static_cast<std::int64_t>(seconds * 1e9);
    for (std::int64_t next = monotonicNs(); next < end; next += period) {
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_shm_get_image_reply_t, decltype(&std::free)> image(
            xcb_shm_get_image_reply(c,
                                    xcb_shm_get_image(c, window, 0, 0, static_cast<std::uint16_t>(width),
                                                      static_cast<std::uint16_t>(block), ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                                    &error),
            &std::free);
        if (error && failed == 0) std::fprintf(stderr, "bench_video_e2e_reader: X error %d\n", error->error_code);
        std::free(error);
        const std::int64_t at = monotonicNs();
        ++grabs;
        if (!image) {
            // Unmapped or smaller for a moment (a window manager's doing); gone ends the run.
            ++failed;
            if (widthNow() != width) fail("the window changed its width");
        } else {
            // Black and white blocks: the green channel stands for the luma.
            for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = pixels[i * 4 + 1];
            if (const auto value = Code::read(luma.data(), width, block)) {
                if (seen.insert(*value).second) std::printf("seen %u %lld\n", *value, static_cast<long long>(at));
            } else {
                ++unreadable;
            }
        }
        const std::int64_t left = next + period - monotonicNs();
        if (left > 0) {
            const timespec wait{0, static_cast<long>(left)};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
        } else {
            next = monotonicNs() - period;  // a late grab brings no burst of grabs
        }
    }
    std::printf("grabs %zu unreadable %zu failed %zu\n", grabs, unreadable, failed);
    xcb_shm_detach(c, seg);
    xcb_disconnect(c);
    return 0;
}
