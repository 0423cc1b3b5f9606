/*
 * One thread runs all work, taking it from a deque of ready items; delayed items wait in a map by
 * key until they fall due and move to the back of that deque. Callers on any thread change both
 * under `mutex_` and then wake the thread, except `cancel`, which needs no wake-up. The work
 * itself runs with the mutex released.
 */
#include "app/support/SerialQueue.hpp"

#include <pthread.h>

#include <algorithm>
#include <future>

namespace quorvi::app {

SerialQueue::SerialQueue(std::string name) {
    thread_ = std::thread([this, name = std::move(name)] { run(name); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(fn));
    }
    wake_.notify_one();
}

void SerialQueue::asyncAfter(const std::string& key, Duration delay, std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        delayed_.insert_or_assign(key, Delayed{std::chrono::steady_clock::now() + std::max(delay, Duration::zero()),
                                                nextSeq_++, std::move(fn)});
    }
    wake_.notify_one();
}

void SerialQueue::cancel(const std::string& key) {
    std::lock_guard lock(mutex_);
    delayed_.erase(key);
}

void SerialQueue::sync(const std::function<void()>& fn) {
    // Waiting here on the queue's own thread would block the only thread that could run `fn`.
    if (isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    async([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

void SerialQueue::run(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // The earliest due delayed item (ties: the one queued first) joins the ready work.
        auto due = delayed_.end();
        for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
            if (it->second.due <= now &&
                (due == delayed_.end() || std::pair{it->second.due, it->second.seq} < std::pair{due->second.due, due->second.seq})) {
                due = it;
            }
        }
        if (due != delayed_.end()) {
            ready_.push_back(std::move(due->second.fn));
            delayed_.erase(due);
            // Looping again moves every due item over, in order of due time, before any ready work
            // runs.
            continue;
        }
        if (!ready_.empty()) {
            auto fn = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            fn();
            // Destroys the callback's captures while the mutex is still free, since their
            // destructors may call back into the queue.
            fn = nullptr;
            lock.lock();
            continue;
        }
        // Reached only with nothing ready, so work queued before the stop has already run.
        if (stopping_) {
            return;
        }
        if (delayed_.empty()) {
            wake_.wait(lock);
        } else {
            const auto next = std::min_element(delayed_.begin(), delayed_.end(), [](const auto& a, const auto& b) {
                return a.second.due < b.second.due;
            });
            // A notification also ends this wait, and the loop then looks again, so a newly added
            // earlier item is not overslept.
            wake_.wait_until(lock, next->second.due);
        }
    }
}

}  // namespace quorvi::app
