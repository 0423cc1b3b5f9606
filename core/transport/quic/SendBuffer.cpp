/*
 * Keeps a stream's bytes in pool blocks addressed by stream offset, with acked_ <= sent_ <= end_
 * marking progress. Data enters through append, unsent_vecs exposes what is unsent without
 * copying, mark_sent advances past what was taken, and acknowledge returns finished blocks.
 */
#include "core/transport/quic/SendBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace quorvi::quic::detail {

void SendBuffer::append(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        if (blocks_.empty() || blocks_.back().size == BufferPool::kBlockSize) {
            blocks_.push_back(Block{pool_->take(), end_, 0});
        }
        auto& block = blocks_.back();
        const std::size_t n = std::min(data.size(), BufferPool::kBlockSize - block.size);
        std::memcpy(block.data.get() + block.size, data.data(), n);
        block.size += n;
        end_ += n;
        data = data.subspan(n);
    }
}

// Does not advance sent_, so a repeated call describes the same bytes until mark_sent. If sent_ is
// 100 and the block starts at 0, the first piece begins at data + 100.
std::size_t SendBuffer::unsent_vecs(ngtcp2_vec* vecs, std::size_t max) {
    while (cursor_ < blocks_.size() && blocks_[cursor_].offset + blocks_[cursor_].size <= sent_) ++cursor_;
    std::size_t count = 0;
    for (std::size_t i = cursor_; i < blocks_.size() && count < max; ++i) {
        const auto& block = blocks_[i];
        const std::uint64_t from = std::max(sent_, block.offset);
        const std::uint64_t to = block.offset + block.size;
        if (from >= to) continue;
        vecs[count].base = block.data.get() + (from - block.offset);
        vecs[count].len = static_cast<std::size_t>(to - from);
        ++count;
    }
    return count;
}

void SendBuffer::mark_sent(std::size_t n) { sent_ = std::min(end_, sent_ + n); }

void SendBuffer::acknowledge(std::uint64_t offset, std::uint64_t length) {
    // The mark never moves back or passes end_, so a repeated acknowledgement changes nothing.
    acked_ = std::max(acked_, std::min(end_, offset + length));
    while (!blocks_.empty()) {
        auto& front = blocks_.front();
        // A partly acknowledged block stays whole, since its remaining bytes may need
        // retransmission.
        if (front.offset + front.size > acked_) break;
        pool_->give(std::move(front.data));
        blocks_.pop_front();
        // Removing the front shifts every index down by one, so the cursor follows to stay on the
        // same block.
        if (cursor_ > 0) --cursor_;
    }
}

void SendBuffer::release() {
    for (auto& block : blocks_) pool_->give(std::move(block.data));
    blocks_.clear();
    cursor_ = 0;
    // Makes unsent() and unacked() zero while end_ keeps the stream offset.
    acked_ = sent_ = end_;
}

}  // namespace quorvi::quic::detail
