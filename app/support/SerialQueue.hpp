// A serial work queue on a named thread of its own: work runs one item at a time, in the order it
// was queued.
#pragma once

#include "app/support/Clock.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quorvi::app {

class SerialQueue {
public:
    // `name` names the thread (the kernel keeps its first 15 bytes).
    explicit SerialQueue(std::string name);
    // Runs the work queued with async before it returns; delayed work not yet due is dropped.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> fn);
    // Runs `fn` once `delay` has passed (monotonic clock), in place of any delayed work still
    // pending under the same key: the replaced work never runs.
    void asyncAfter(const std::string& key, Duration delay, std::function<void()> fn);
    // Drops the delayed work pending under `key`, if any.
    void cancel(const std::string& key);
    // Runs `fn` on the queue after everything queued before it and waits for it. On the queue's
    // own thread it runs `fn` at once.
    void sync(const std::function<void()>& fn);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct Delayed {
        SteadyTime due;
        std::uint64_t seq;
        std::function<void()> fn;
    };
    void run(const std::string& name);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> ready_;
    std::map<std::string, Delayed> delayed_;
    std::uint64_t nextSeq_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvi::app
