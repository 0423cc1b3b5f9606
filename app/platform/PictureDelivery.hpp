// How a screen capture hands its pictures and errors to the caller's queue: at most one picture
// waits (a newer one replaces it, so a slow consumer lowers the frame rate instead of adding
// delay), nothing is delivered once stopped, and stopping waits for a delivery in progress unless
// it is called from that queue. Shared between the capture's producer and the queued work.
#pragma once

#include "app/platform/ScreenCaptureSource.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvi::app::platform {

class PictureDelivery : public std::enable_shared_from_this<PictureDelivery> {
public:
    PictureDelivery(SerialQueue& queue, ScreenCaptureSource::FrameHandler onFrame,
                    ScreenCaptureSource::ErrorHandler onError)
        : queue_(queue), onFrame_(std::move(onFrame)), onError_(std::move(onError)) {}

    // The newest picture waits for the queue; one queued call delivers whichever is newest then.
    void frame(Picture picture) {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        pending_ = std::move(picture);
        if (queued_) return;
        queued_ = true;
        queue_.async([self = shared_from_this()] {
            std::unique_lock lock(self->mutex_);
            self->queued_ = false;
            if (self->stopped_ || !self->pending_) return;
            Picture p = std::move(*self->pending_);
            self->pending_.reset();
            self->run(lock, [&] { self->onFrame_(std::move(p)); });
        });
    }

    void error(CaptureError error) {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        queue_.async([self = shared_from_this(), error] {
            std::unique_lock lock(self->mutex_);
            if (self->stopped_) return;
            self->run(lock, [&] { self->onError_(error); });
        });
    }

    // Drops the waiting picture and delivers nothing more; returns once no handler runs (at once
    // when called from the queue, where a handler may be the caller).
    void stop() {
        std::unique_lock lock(mutex_);
        stopped_ = true;
        pending_.reset();
        if (!queue_.isCurrent()) idle_.wait(lock, [&] { return !delivering_; });
    }

private:
    template <typename Call>
    void run(std::unique_lock<std::mutex>& lock, const Call& call) {
        delivering_ = true;
        lock.unlock();
        call();
        lock.lock();
        delivering_ = false;
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::optional<Picture> pending_;
    bool queued_ = false;
    bool stopped_ = false;
    bool delivering_ = false;
    SerialQueue& queue_;
    ScreenCaptureSource::FrameHandler onFrame_;
    ScreenCaptureSource::ErrorHandler onError_;
};

}  // namespace quorvi::app::platform
