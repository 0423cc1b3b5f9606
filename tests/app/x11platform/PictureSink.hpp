// What the X11 capture tests share: a sink that collects a capture's pictures and errors for the
// test thread to wait on, and pixel checks on BGRA pictures.
#pragma once

#include "app/platform/ScreenCaptureSource.hpp"
#include "tests/app/x11platform/WaitableList.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::platform::capturetest {

struct Bgra {
    int b, g, r, a;
};

inline Bgra at(const Picture& p, int x, int y) {
    const std::uint8_t* px = p.data.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
    return {px[0], px[1], px[2], px[3]};
}

// "r,g,b,a" of a pixel, for messages.
inline std::string text(const Bgra& c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

inline ::testing::AssertionResult near(const Bgra& got, int r, int g, int b, int a = 255) {
    if (std::abs(got.r - r) <= 2 && std::abs(got.g - g) <= 2 && std::abs(got.b - b) <= 2 && std::abs(got.a - a) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << text(got) << ", expected " << r << "," << g << "," << b << "," << a;
}

// Collects what a capture delivers on its queue.
class PictureSink {
public:
    ScreenCaptureSource::FrameHandler frames() {
        return [this](Picture p) { pictures_.push(std::move(p)); };
    }
    ScreenCaptureSource::ErrorHandler errors() {
        return [this](CaptureError e) { errors_.push(e); };
    }
    // Waits until `n` pictures came; false when they did not within `limit`.
    bool waitFrames(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return pictures_.waitCount(n, limit);
    }
    // Waits for a picture after the first `from` that satisfies `match`; its index, absent when
    // none came within `limit`.
    std::optional<std::size_t> waitMatch(std::size_t from, const std::function<bool(const Picture&)>& match,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return pictures_.waitMatch(from, match, limit);
    }
    // After the first picture: redirecting a window may make it repaint once (the server kept no
    // copy of it), so one more picture may come. Waits until a second passes without one (at most
    // three pictures counted) and says how many came.
    std::size_t settleAfterStart() {
        if (!waitFrames(1)) return 0;
        std::size_t n = 1;
        while (n <= 2 && waitFrames(n + 1, std::chrono::seconds(1))) ++n;
        return n;
    }
    bool waitError(std::chrono::milliseconds limit = std::chrono::seconds(5)) { return errors_.waitCount(1, limit); }
    std::size_t count() { return pictures_.count(); }
    Picture picture(std::size_t i) { return pictures_.at(i); }
    // The picture itself, out of the sink (its buffer stays where it was).
    Picture takePicture(std::size_t i) { return pictures_.take(i); }
    const std::uint8_t* bufferOf(std::size_t i) {
        return pictures_.read(i, [](const Picture& p) { return p.data.data(); });
    }
    std::vector<CaptureError> errorList() { return errors_.all(); }

private:
    xtest::WaitableList<Picture> pictures_;
    xtest::WaitableList<CaptureError> errors_;
};

}  // namespace quorvi::app::platform::capturetest
