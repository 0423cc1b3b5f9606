/*
 * Stands in for a capture: start builds a PictureDelivery from the caller's queue and handlers,
 * emit and fail feed it, and stop ends it. A non-empty delivery_ is what marks a capture as
 * running. The mutex guards the state but is not held while the delivery is called.
 */
#include "app/platform/fake/FakeScreenCaptureSource.hpp"

#include <cmath>
#include <cstdio>

namespace quorvi::app::platform {

FakeScreenCaptureSource::~FakeScreenCaptureSource() { stop(); }

// Takes no lock itself, so the caller must hold mutex_. A null config logs the bare word, as stop
// does.
void FakeScreenCaptureSource::record(const std::string& what, const CaptureConfig* config) {
    char id[16] = "";
    if (config) std::snprintf(id, sizeof id, " 0x%x", config->window);
    calls_.push_back(what + id);
}

bool FakeScreenCaptureSource::start(const CaptureConfig& config, SerialQueue& queue, FrameHandler onFrame,
                                    ErrorHandler onError) {
    std::lock_guard lock(mutex_);
    record("start", &config);
    // The attempt is already logged. A start during a running capture is refused and leaves that
    // capture's config and handlers alone.
    if (!capturable_ || delivery_) return false;
    config_ = config;
    delivery_ = std::make_shared<PictureDelivery>(queue, std::move(onFrame), std::move(onError));
    return true;
}

void FakeScreenCaptureSource::reconfigure(const CaptureConfig& config) {
    std::lock_guard lock(mutex_);
    record("reconfigure", &config);
    config_ = config;
}

Extent FakeScreenCaptureSource::capturedWindowSize(Extent window) {
    std::lock_guard lock(mutex_);
    const Extent part = windowCaptureExtent(window, screen_);
    // Compares with the floor so that a fractional size is not taken for a cut: a window 800.5
    // wide with a part of 800 stays 800.5, while a part of 640 gives 640.
    return {part.width >= std::floor(window.width) ? window.width : part.width,
            part.height >= std::floor(window.height) ? window.height : part.height};
}

void FakeScreenCaptureSource::setScreen(std::optional<Extent> screen) {
    std::lock_guard lock(mutex_);
    screen_ = screen;
}

std::optional<Picture> FakeScreenCaptureSource::screenshot(const CaptureConfig& config) {
    std::lock_guard lock(mutex_);
    record("screenshot", &config);
    return screenshot_;
}

void FakeScreenCaptureSource::recycle(Picture picture) {
    std::lock_guard lock(mutex_);
    // Only the address is kept, not the bytes, so it serves for comparison and must not be read
    // through.
    if (!picture.data.empty()) recycled_.push_back(picture.data.data());
}

std::vector<const std::uint8_t*> FakeScreenCaptureSource::recycledBuffers() const {
    std::lock_guard lock(mutex_);
    return recycled_;
}

void FakeScreenCaptureSource::stop() {
    std::shared_ptr<PictureDelivery> d;
    {
        std::lock_guard lock(mutex_);
        if (!delivery_) return;
        record("stop", nullptr);
        // Moving the pointer out leaves delivery_ empty, so a second stop returns early without a
        // log entry and start works again.
        d = std::move(delivery_);
    }
    // Called after the lock is released, so code that it waits for or runs can use this object
    // without a deadlock.
    d->stop();
}

void FakeScreenCaptureSource::setCapturable(bool capturable) {
    std::lock_guard lock(mutex_);
    capturable_ = capturable;
}

void FakeScreenCaptureSource::setScreenshot(std::optional<Picture> picture) {
    std::lock_guard lock(mutex_);
    screenshot_ = std::move(picture);
}

std::shared_ptr<PictureDelivery> FakeScreenCaptureSource::running() const {
    std::lock_guard lock(mutex_);
    // The shared copy keeps the delivery alive for emit and fail even if stop runs meanwhile.
    return delivery_;
}

void FakeScreenCaptureSource::emit(Picture picture) {
    if (const auto d = running()) d->frame(std::move(picture));
}

void FakeScreenCaptureSource::fail(CaptureError error) {
    if (const auto d = running()) d->error(error);
}

std::vector<std::string> FakeScreenCaptureSource::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

CaptureConfig FakeScreenCaptureSource::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

}  // namespace quorvi::app::platform
