/*
 * Holds one client's outgoing frames behind a mutex, with a byte count that runs from push() until
 * written() or close(). pop() leaves that count alone, so a frame being written still takes up
 * room, and the writer must hand its budget to written() afterwards. The part of the count above
 * `own_bytes_` is matched by bytes taken from the shared budget.
 */
#include "relay/SendQueue.hpp"

#include "core/p2p/RelayFrame.hpp"

#include <algorithm>

namespace quorvi::relay {

SendQueue::~SendQueue() { shrink_to(0); }

void SendQueue::shrink_to(std::size_t bytes) {
    if (shared_) shared_->give_back(shared_part(bytes_) - shared_part(bytes));
    bytes_ = bytes;
}

SendQueue::Push SendQueue::push(std::vector<std::uint8_t> frame) {
    const std::lock_guard lock(mutex_);
    const auto more_shared = [&] { return shared_part(bytes_ + frame.size()) - shared_part(bytes_); };
    // The shared budget is asked last, so a frame refused for another reason has taken nothing
    // from it. With 32 KiB of its own and 30 KiB counted, a queue draws 2 KiB for a 4 KiB frame.
    if (closed_ || frame.size() > max_bytes_ - bytes_ || (shared_ && !shared_->try_take(more_shared()))) {
        ++dropped_;
        return Push::dropped;
    }
    bytes_ += frame.size();
    frames_.push_back(std::move(frame));
    if (!writer_waiting_) return Push::queued;
    writer_waiting_ = false;
    return Push::queued_wake_writer;
}

std::optional<SendQueue::Popped> SendQueue::pop(std::size_t max_frame) {
    const std::lock_guard lock(mutex_);
    if (frames_.empty()) {
        writer_waiting_ = true;
        return std::nullopt;
    }
    Popped out{std::move(frames_.front()), 0};
    out.budget = out.frame.size();
    frames_.pop_front();
    const auto same_source = [&](const std::vector<std::uint8_t>& next) {
        return next.size() > p2p::kRelayPacketsHeaderLen &&
               std::equal(next.begin(), next.begin() + p2p::kRelayPacketsHeaderLen, out.frame.begin());
    };
    while (out.frame.size() > p2p::kRelayPacketsHeaderLen && !frames_.empty() && same_source(frames_.front()) &&
           out.frame.size() + frames_.front().size() - p2p::kRelayPacketsHeaderLen <= max_frame) {
        const auto& next = frames_.front();
        out.frame.insert(out.frame.end(), next.begin() + p2p::kRelayPacketsHeaderLen, next.end());
        // Counts the header left out of the merge too, as push() did: with a header of H bytes,
        // payloads of 100 and 50 merge into H + 150 bytes but give back 2H + 150.
        out.budget += next.size();
        frames_.pop_front();
    }
    return out;
}

void SendQueue::written(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    // close() may have zeroed the count during a write, so the subtraction is clamped.
    shrink_to(bytes_ - std::min(bytes, bytes_));
}

void SendQueue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    frames_.clear();
    shrink_to(0);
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
