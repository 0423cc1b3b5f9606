#pragma once

// A session's waiting line for outgoing messages that found its send queue full. Senders of the
// C interface never wait: a message the session cannot take at once waits here, and one draining
// chain hands the waiting messages to the session in order, each as soon as the session has
// room. While the line holds anything (or one of its messages is being handed over), every later
// message queues behind it, so nothing overtakes.
//
// The line is bounded. What a message does when it would not fit is the rule's choice: merge
// into a waiting message, make room, or be refused (the caller then ends the session, since
// dropping it would lose what the user did).

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvi::ffi {

// Where the waiting messages go: a session's send queue.
template <typename Item>
class BacklogSink {
public:
    virtual ~BacklogSink() = default;
    // Queues the item at once when there is room; moves from it only then.
    virtual bool try_send(Item& item) = 0;
    // Queues the item, waiting for room as long as it takes, then calls `done` with true; with
    // false when the session has ended. `done` is called later, never from inside this call.
    virtual void send(Item item, std::function<void(bool queued)> done) = 0;
};

enum class BacklogVerdict {
    Append,    // wait at the end of the line
    Absorbed,  // merged into a waiting message; nothing more to do
};

// Decides for an item that has to wait, given what waits already and the line's capacity. It may
// change the waiting items (merge into one, drop one to make room).
template <typename Item>
using BacklogRule = BacklogVerdict (*)(std::deque<Item>& waiting, Item& incoming, std::size_t capacity);

enum class BacklogResult {
    Sent,     // queued on the session at once
    Waiting,  // waits in the line, or was merged into a waiting message, or the session ended
    Refused,  // the line is full and the rule could not place it
};

template <typename Item>
class SendBacklog : public std::enable_shared_from_this<SendBacklog<Item>> {
public:
    SendBacklog(std::shared_ptr<BacklogSink<Item>> sink, std::size_t capacity, BacklogRule<Item> rule)
        : sink_(std::move(sink)), capacity_(capacity), rule_(rule) {}

    // Any thread. After the session has ended (or a refusal), items are dropped as Waiting.
    BacklogResult submit(Item item) {
        std::unique_lock lock(mutex_);
        if (ended_) return BacklogResult::Waiting;
        if (!handing_over_) {
            if (sink_->try_send(item)) return BacklogResult::Sent;
            handing_over_ = true;
            lock.unlock();
            hand_over(std::move(item));
            return BacklogResult::Waiting;
        }
        if (rule_(waiting_, item, capacity_) == BacklogVerdict::Absorbed) return BacklogResult::Waiting;
        if (waiting_.size() >= capacity_) {
            end_locked();
            return BacklogResult::Refused;
        }
        waiting_.push_back(std::move(item));
        return BacklogResult::Waiting;
    }

    // Items waiting, not counting the one being handed over.
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

private:
    void hand_over(Item item) {
        sink_->send(std::move(item), [self = this->shared_from_this()](bool queued) { self->next(queued); });
    }

    void next(bool queued) {
        std::unique_lock lock(mutex_);
        if (!queued) end_locked();
        if (ended_ || waiting_.empty()) {
            handing_over_ = false;
            return;
        }
        Item item = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        hand_over(std::move(item));
    }

    void end_locked() {
        ended_ = true;
        waiting_.clear();
    }

    const std::shared_ptr<BacklogSink<Item>> sink_;
    const std::size_t capacity_;
    const BacklogRule<Item> rule_;
    mutable std::mutex mutex_;
    std::deque<Item> waiting_;
    bool handing_over_ = false;  // one item is with the sink's waiting send
    bool ended_ = false;
};

}  // namespace quorvi::ffi
