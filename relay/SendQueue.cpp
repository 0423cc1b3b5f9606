#include "relay/SendQueue.hpp"

namespace quorvi::relay {

SendQueue::Push SendQueue::push(std::vector<std::uint8_t> frame) {
    const std::lock_guard lock(mutex_);
    if (closed_ || frame.size() > max_bytes_ - bytes_) {
        ++dropped_;
        return Push::dropped;
    }
    bytes_ += frame.size();
    frames_.push_back(std::move(frame));
    if (!writer_waiting_) return Push::queued;
    writer_waiting_ = false;
    return Push::queued_wake_writer;
}

std::optional<std::vector<std::uint8_t>> SendQueue::pop() {
    const std::lock_guard lock(mutex_);
    if (frames_.empty()) {
        writer_waiting_ = true;
        return std::nullopt;
    }
    auto frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

void SendQueue::written(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    bytes_ -= std::min(bytes, bytes_);
}

void SendQueue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    frames_.clear();
    bytes_ = 0;
}

std::uint64_t SendQueue::dropped() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

std::size_t SendQueue::queued_bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace quorvi::relay
