/*
 * Hands browse events from a producer to a reader through a bounded queue guarded by one mutex.
 * Readers sleep on a condition variable until an event arrives or the stream ends. Ending only
 * stops new events: those already queued are still delivered.
 */
#include "core/discovery/BrowseStream.hpp"

namespace quorvi::discovery {

std::optional<BrowseEvent> BrowseStream::next() {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups and an event pushed before the wait.
    ready_.wait(lock, [&] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return std::nullopt;
    BrowseEvent e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

std::optional<BrowseEvent> BrowseStream::next_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The wait's result is ignored, as the queue alone tells whether there is an event.
    ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return std::nullopt;
    BrowseEvent e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

bool BrowseStream::ended() const {
    std::lock_guard lock(mutex_);
    return ended_ && queue_.empty();
}

bool BrowseStream::closed() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void BrowseStream::push(BrowseEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        // The newest event is the one lost; the producer never blocks.
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(event));
    }
    ready_.notify_one();
}

void BrowseStream::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    // Every waiting reader must wake, since no later push will do it.
    ready_.notify_all();
}

std::size_t BrowseStream::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace quorvi::discovery
