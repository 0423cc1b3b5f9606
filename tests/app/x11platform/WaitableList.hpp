// A list that one thread appends to and the test thread waits on: for a number of items, for an
// item that matches, or for a quiet spell without new items.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorvi::app::xtest {

template <typename T>
class WaitableList {
public:
    void push(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        changed_.notify_all();
    }
    // Waits until `n` items came; false when they did not within `limit`.
    bool waitCount(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return items_.size() >= n; });
    }
    // Waits for an item after the first `from` that satisfies `match`; its index, absent when none
    // came within `limit`.
    std::optional<std::size_t> waitMatch(std::size_t from, const std::function<bool(const T&)>& match,
                                         std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> found;
        changed_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < items_.size(); ++i)
                if (match(items_[i])) {
                    found = i;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Waits until `quiet` passes without a new item (at most `limit`); false when items kept coming.
    bool waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        while (std::chrono::steady_clock::now() < end) {
            const std::size_t n = items_.size();
            if (!changed_.wait_for(lock, quiet, [&] { return items_.size() != n; })) return true;
        }
        return false;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    T at(std::size_t i) {
        std::lock_guard lock(mutex_);
        return items_.at(i);
    }
    // The item itself, moved out (what it held stays where it was).
    T take(std::size_t i) {
        std::lock_guard lock(mutex_);
        return std::move(items_.at(i));
    }
    // Reads item `i` in place, under the list's lock.
    template <typename Read>
    auto read(std::size_t i, Read&& reader) {
        std::lock_guard lock(mutex_);
        return reader(items_.at(i));
    }
    std::vector<T> all() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
};

}  // namespace quorvi::app::xtest
