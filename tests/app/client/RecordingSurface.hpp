// A surface that records what a renderer gives it: samples with their times and flags, flushes in
// order with them; its status is scripted, and its enqueue can be held to stall the render queue.
#pragma once

#include "app/client/video/VideoSurface.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quorvi::app::video::testing {

class RecordingSurface final : public VideoSurface {
public:
    struct Event {
        bool flush = false;
        double presentationTime = 0;
        bool keyframe = false;
        bool displayImmediately = false;
        FormatDescriptionRef description;
        std::size_t bytes = 0;
    };

    void enqueue(VideoSample sample) override {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        events_.push_back({false, sample.presentationTime, sample.keyframe, sample.displayImmediately,
                           sample.description, sample.data.size()});
    }
    void flush() override {
        std::lock_guard lock(mutex_);
        Event event;
        event.flush = true;
        events_.push_back(event);
        status_ = Status::ok;
    }
    Status status() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    bool isReadyForDisplay() const override {
        std::lock_guard lock(mutex_);
        return !events_.empty() && !events_.back().flush;
    }

    void setStatus(Status status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    // While held, enqueue waits (the render queue stalls).
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits until `count` enqueues have begun; false when the deadline passed first.
    bool waitForEntered(std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return entered_ >= count; });
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> samples() const {
        std::vector<Event> out;
        for (const Event& e : events()) {
            if (!e.flush) out.push_back(e);
        }
        return out;
    }
    void clearEvents() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    Status status_ = Status::ok;
    bool held_ = false;
    std::size_t entered_ = 0;
};

}  // namespace quorvi::app::video::testing
