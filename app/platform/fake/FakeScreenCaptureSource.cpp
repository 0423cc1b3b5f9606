#include "app/platform/fake/FakeScreenCaptureSource.hpp"

#include <condition_variable>
#include <cstdio>

namespace quorvi::app::platform {

struct FakeScreenCaptureSource::Delivery {
    std::mutex mutex;
    std::condition_variable idle;
    std::optional<Picture> pending;
    bool queued = false;
    bool stopped = false;
    bool delivering = false;
    SerialQueue* queue = nullptr;
    FrameHandler onFrame;
    ErrorHandler onError;

    // Runs `call` on the queue unless stopped first; stop() waits for a running one.
    void run(std::unique_lock<std::mutex>& lock, const std::function<void()>& call) {
        delivering = true;
        lock.unlock();
        call();
        lock.lock();
        delivering = false;
        idle.notify_all();
    }
};

FakeScreenCaptureSource::~FakeScreenCaptureSource() { stop(); }

void FakeScreenCaptureSource::record(const std::string& what, const CaptureConfig* config) {
    char id[16] = "";
    if (config) std::snprintf(id, sizeof id, " 0x%x", config->window);
    calls_.push_back(what + id);
}

bool FakeScreenCaptureSource::start(const CaptureConfig& config, SerialQueue& queue, FrameHandler onFrame,
                                    ErrorHandler onError) {
    std::lock_guard lock(mutex_);
    record("start", &config);
    if (!capturable_ || delivery_) return false;
    config_ = config;
    delivery_ = std::make_shared<Delivery>();
    delivery_->queue = &queue;
    delivery_->onFrame = std::move(onFrame);
    delivery_->onError = std::move(onError);
    return true;
}

void FakeScreenCaptureSource::reconfigure(const CaptureConfig& config) {
    std::lock_guard lock(mutex_);
    record("reconfigure", &config);
    config_ = config;
}

std::optional<Picture> FakeScreenCaptureSource::screenshot(const CaptureConfig& config) {
    std::lock_guard lock(mutex_);
    record("screenshot", &config);
    return screenshot_;
}

void FakeScreenCaptureSource::stop() {
    std::shared_ptr<Delivery> d;
    {
        std::lock_guard lock(mutex_);
        if (!delivery_) return;
        record("stop", nullptr);
        d = std::move(delivery_);
    }
    std::unique_lock lock(d->mutex);
    d->stopped = true;
    d->pending.reset();
    if (!d->queue->isCurrent()) d->idle.wait(lock, [&] { return !d->delivering; });
}

void FakeScreenCaptureSource::setCapturable(bool capturable) {
    std::lock_guard lock(mutex_);
    capturable_ = capturable;
}

void FakeScreenCaptureSource::setScreenshot(std::optional<Picture> picture) {
    std::lock_guard lock(mutex_);
    screenshot_ = std::move(picture);
}

void FakeScreenCaptureSource::emit(Picture picture) {
    std::shared_ptr<Delivery> d;
    {
        std::lock_guard lock(mutex_);
        d = delivery_;
    }
    if (!d) return;
    std::lock_guard lock(d->mutex);
    if (d->stopped) return;
    d->pending = std::move(picture);
    if (d->queued) return;
    d->queued = true;
    d->queue->async([d] {
        std::unique_lock lock(d->mutex);
        d->queued = false;
        if (d->stopped || !d->pending) return;
        Picture p = std::move(*d->pending);
        d->pending.reset();
        d->run(lock, [&] { d->onFrame(std::move(p)); });
    });
}

void FakeScreenCaptureSource::fail(CaptureError error) {
    std::shared_ptr<Delivery> d;
    {
        std::lock_guard lock(mutex_);
        d = delivery_;
    }
    if (!d) return;
    std::lock_guard lock(d->mutex);
    if (d->stopped) return;
    d->queue->async([d, error] {
        std::unique_lock lock(d->mutex);
        if (d->stopped) return;
        d->run(lock, [&] { d->onError(error); });
    });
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
