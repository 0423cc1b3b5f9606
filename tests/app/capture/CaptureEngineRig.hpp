// A capture engine as the sharing manager drives it in tests: a scripted capture source and window
// list, libavcodec's encoders (one thread, small sizes), manual timers advanced on the capture
// queue, and every unit and content inset the engine hands out.
#pragma once

#include "app/capture/LibavEncoderContext.hpp"
#include "app/capture/ScreenCaptureEngine.hpp"
#include "app/platform/fake/FakeScreenCaptureSource.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/support/ManualTimers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace quorvi::app::testing {

// Pictures of one colour, taken at `millis` milliseconds.
inline platform::Picture i420Picture(int width, int height, std::uint8_t luma, std::int64_t millis, bool idle = false) {
    platform::Picture p;
    p.format = platform::PixelFormat::i420;
    p.width = width;
    p.height = height;
    p.time = SteadyTime(std::chrono::milliseconds(millis));
    p.data.assign(platform::Picture::bytesFor(p.format, width, height), 128);
    std::fill_n(p.data.begin(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height), luma);
    p.idle = idle;
    return p;
}

// A BGRA picture: `inside` (B, G, R, A) within `margin` pixels of each edge, fully transparent
// around it.
inline platform::Picture bgraPicture(int width, int height, int margin, std::array<std::uint8_t, 4> inside,
                                     std::int64_t millis = 1000) {
    platform::Picture p;
    p.format = platform::PixelFormat::bgra;
    p.width = width;
    p.height = height;
    p.time = SteadyTime(std::chrono::milliseconds(millis));
    p.data.assign(platform::Picture::bytesFor(p.format, width, height), 0);
    for (int y = margin; y < height - margin; ++y)
        for (int x = margin; x < width - margin; ++x)
            std::copy(inside.begin(), inside.end(), p.data.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * 4);
    return p;
}

inline platform::WindowInfo windowInfo(std::uint32_t id, double width, double height, std::int32_t layer = 0) {
    platform::WindowInfo w;
    w.id = id;
    w.layer = layer;
    w.bounds = {100, 100, width, height};
    w.viewable = true;
    return w;
}

struct CaptureEngineRig {
    platform::FakeScreenCaptureSource source;
    platform::FakeWindowServer windows;
    LibavEncoderFactory factory;
    ManualTimers timers;
    std::mutex mutex;
    std::vector<EncodedFrame> frames;
    std::vector<std::pair<std::uint32_t, platform::Rect>> insets;
    std::unique_ptr<ScreenCaptureEngine> engine;

    explicit CaptureEngineRig(EncoderContextFactory* encoders = nullptr) {
        engine = std::make_unique<ScreenCaptureEngine>(source, windows, encoders ? *encoders : factory, &timers, 1);
        engine->setOnEncodedFrame([this](EncodedFrame f) {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(f));
        });
        engine->setOnContentInsetDetected([this](std::uint32_t id, platform::Rect r) {
            std::lock_guard lock(mutex);
            insets.emplace_back(id, r);
        });
    }

    // Runs every queued block, then the timers due within `dt`, on the capture queue.
    void advance(Duration dt) {
        settle();
        engine->captureQueue().sync([&] { timers.advance(dt); });
        settle();
    }
    // Everything queued on the capture queue so far has run.
    void settle() { engine->captureQueue().sync([] {}); }

    template <typename Result>
    static Result await(std::future<Result> f, const char* what) {
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no end of " << what << " within 10 s";
            std::abort();
        }
        return f.get();
    }
    CaptureStartResult start(const platform::WindowInfo& w, std::optional<bool> popover = std::nullopt,
                             std::int64_t fps = 45) {
        return await(engine->startCapture(w, fps, 2.0, popover), "the start");
    }
    void stop() { await(engine->stopCapture(), "the stop"); }
    void emit(platform::Picture p) {
        source.emit(std::move(p));
        settle();
    }

    std::vector<EncodedFrame> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(frames, {});
    }
    std::size_t count(const std::string& call) {
        const auto calls = source.calls();
        return static_cast<std::size_t>(std::ranges::count_if(calls, [&](const std::string& c) { return c.starts_with(call); }));
    }
};

}  // namespace quorvi::app::testing
