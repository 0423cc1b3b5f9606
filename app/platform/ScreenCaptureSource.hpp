// Pictures of one window or a rectangle of the screen: the picture at start, then a new one after
// each change, on average at most once per minimum interval, delivered on the caller's queue. Only the newest
// picture waits for the queue: one not yet delivered is replaced by a newer one.
#pragma once

#include "app/platform/Geometry.hpp"
#include "app/platform/Picture.hpp"
#include "app/support/Clock.hpp"
#include "app/support/SerialQueue.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvi::app::platform {

struct CaptureConfig {
    // A window by id; 0: the rectangle `area` of the screen (points; empty: the whole screen).
    std::uint32_t window = 0;
    Rect area;
    PixelFormat format = PixelFormat::bgra;
    // The pictures' size in pixels; 0 x 0: the captured size.
    int width = 0;
    int height = 0;
    // The pictures' spacing: on average at most one picture per interval. A change after a quiet
    // spell is taken at once; pictures never come closer than half an interval, and a change waits
    // at most one interval for its picture.
    Duration minInterval = std::chrono::milliseconds(16);
    // A BGRA capture of a window with alpha: true takes the screen under the window (the window
    // composed over what lies below it), false the window's own pixels with their alpha. Pictures
    // of windows without alpha and I420 pictures are the window's own pixels either way.
    bool opaque = false;
    // Windows left out of a screen capture (painted over with what lies below them).
    std::vector<std::uint32_t> excludedWindows;
};

// A size in points or pixels.
struct Extent {
    double width = 0;
    double height = 0;
    bool operator==(const Extent&) const = default;
};

// Of a window larger than the screen a capture takes a part: at most the screen's size each way,
// and at most this many pixels in all (4096 x 2172), whatever size the window's owner gives it.
inline constexpr double kMaxWindowCapturePixels = 8'900'000;

// The size in pixels a capture of a window `window` pixels large takes, on a screen `screen` pixels
// large (absent: not known, only the pixel bound applies): whole pixels, each side at least 1. Past
// the pixel bound both sides shrink alike.
inline Extent windowCaptureExtent(Extent window, std::optional<Extent> screen) {
    double w = std::max(1.0, std::floor(window.width)), h = std::max(1.0, std::floor(window.height));
    if (screen) {
        w = std::min(w, std::max(1.0, std::floor(screen->width)));
        h = std::min(h, std::max(1.0, std::floor(screen->height)));
    }
    if (w * h > kMaxWindowCapturePixels) {
        const double factor = std::sqrt(kMaxWindowCapturePixels / (w * h));
        w = std::max(1.0, std::floor(w * factor));
        h = std::max(1.0, std::floor(h * factor));
    }
    return {w, h};
}

enum class CaptureError {
    windowGone,  // the window was unmapped or destroyed
    serverGone,  // the display server went away
};

// How pixels come from the server: shared memory passed as a file descriptor, System V shared
// memory, or the plain GetImage request.
enum class GrabPath { shmFd, shmSysV, getImage };

class ScreenCaptureSource {
public:
    using FrameHandler = std::function<void(Picture)>;
    using ErrorHandler = std::function<void(CaptureError)>;

    virtual ~ScreenCaptureSource() = default;
    // Starts capturing. `queue` runs the handlers and must outlive the capture (until stop()).
    // False when nothing can be captured (no server, no such window, already running).
    virtual bool start(const CaptureConfig& config, SerialQueue& queue, FrameHandler onFrame, ErrorHandler onError) = 0;
    // Takes the new target, size, format or interval from the next picture on; a new target or size
    // brings a picture at once.
    virtual void reconfigure(const CaptureConfig& config) = 0;
    // The size in points of what a capture of a window `window` points large shows (see
    // windowCaptureExtent): the window's own when it fits the screen. From any thread.
    virtual Extent capturedWindowSize(Extent window) = 0;
    // One picture now, on the calling thread, independent of a running capture.
    virtual std::optional<Picture> screenshot(const CaptureConfig& config) = 0;
    // Hands back a delivered picture the caller is done with, from any thread: its buffer may carry
    // a later picture, which then needs no new memory (a 1080p picture is 3 MB, zeroed and paged in
    // anew otherwise). Dropping it instead is allowed.
    virtual void recycle(Picture picture) = 0;
    // Ends the capture and waits until no handler runs any more (called from a handler, it does not
    // wait for that handler). No handler is called after it returns.
    virtual void stop() = 0;
};

}  // namespace quorvi::app::platform
