// Reads the pixels of a drawable area into a BGRA buffer: MIT-SHM over a memfd segment passed to
// the server, else a System V segment, else GetImage. One grabber per XConnection (its thread). Its
// memory follows the grabs: a segment (or GetImage copy) four times larger than a grab needs is
// made anew at the grab's size.
#pragma once

#include "app/platform/ScreenCaptureSource.hpp"
#include "app/platform/linux/XConnection.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvi::app::platform {

class X11Grabber {
public:
    explicit X11Grabber(XConnection& conn);
    ~X11Grabber();
    X11Grabber(const X11Grabber&) = delete;
    X11Grabber& operator=(const X11Grabber&) = delete;

    // `w` x `h` pixels at x, y of `drawable`, rows of 4 * w bytes. Pixels of a drawable of depth
    // below 32 get alpha 255, unless `withAlpha` is false: then their fourth byte is the server's
    // padding (a pass over every pixel saved when nothing reads it). Points at the grabbed pixels
    // until the next grab (the caller may change them meanwhile); null on failure.
    std::uint8_t* grab(xcb_drawable_t drawable, std::uint8_t depth, int x, int y, int w, int h, bool withAlpha = true);
    // The path the last grab took.
    std::optional<GrabPath> path() const { return path_; }

private:
    bool ensureSegment(std::size_t bytes);
    bool attachFd(std::size_t bytes);
    bool attachSysV(std::size_t bytes);
    void detach();

    XConnection& conn_;
    bool shmUsable_;
    bool fdUsable_;
    std::uint32_t segment_ = 0;
    std::uint8_t* memory_ = nullptr;
    std::size_t size_ = 0;
    bool sysV_ = false;
    std::vector<std::uint32_t> copy_;  // pixels of the last GetImage
    std::optional<GrabPath> path_;
};

}  // namespace quorvi::app::platform
