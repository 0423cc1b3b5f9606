/*
 * Queues bytes in a deque of blocks, each holding its unread bytes in [begin, end). Appends fill
 * the last block forwards, prepends fill the first one backwards, and reads consume from the
 * front. Every block is made by new_block and given up through drop, which together keep capacity_
 * equal to the memory held.
 */
#include "core/transport/quic/RecvBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace quorvi::quic::detail {

// Sizes run 1024, 2048, 4096 and so on up to the pool's block size. The next size survives clear,
// so a reused buffer does not start small again.
RecvBuffer::Block RecvBuffer::new_block(bool at_end) {
    const std::size_t capacity = next_capacity_;
    next_capacity_ = std::min(capacity * 2, BufferPool::kBlockSize);
    capacity_ += capacity;
    auto data = capacity == BufferPool::kBlockSize ? pool_->take()
                                                   : std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capacity]);
    const std::size_t at = at_end ? 0 : capacity;
    return Block{std::move(data), capacity, at, at};
}

void RecvBuffer::drop(Block& block) {
    capacity_ -= block.capacity;
    // Capacity alone tells where a block came from: new_block takes full-size ones from the pool
    // and allocates smaller ones itself.
    if (block.capacity == BufferPool::kBlockSize) pool_->give(std::move(block.data));
    block.data.reset();
}

void RecvBuffer::append(const std::uint8_t* data, std::size_t length) {
    size_ += length;
    while (length > 0) {
        if (blocks_.empty() || blocks_.back().end == blocks_.back().capacity) blocks_.push_back(new_block(true));
        auto& block = blocks_.back();
        const std::size_t n = std::min(length, block.capacity - block.end);
        std::memcpy(block.data.get() + block.end, data, n);
        block.end += n;
        data += n;
        length -= n;
    }
}

void RecvBuffer::prepend(const std::uint8_t* data, std::size_t length) {
    size_ += length;
    while (length > 0) {
        // A new block is filled from its end backwards.
        if (blocks_.empty() || blocks_.front().begin == 0) blocks_.push_front(new_block(false));
        auto& block = blocks_.front();
        // The tail of the data goes in first to keep the order. With 100 bytes and 40 free in
        // front, bytes 60 to 99 land here and bytes 0 to 59 at the end of a new block.
        const std::size_t n = std::min(length, block.begin);
        block.begin -= n;
        length -= n;
        std::memcpy(block.data.get() + block.begin, data + length, n);
    }
}

std::size_t RecvBuffer::read(std::uint8_t* out, std::size_t max) {
    std::size_t total = 0;
    while (total < max && !blocks_.empty()) {
        auto& block = blocks_.front();
        const std::size_t n = std::min(max - total, block.end - block.begin);
        std::memcpy(out + total, block.data.get() + block.begin, n);
        block.begin += n;
        total += n;
        if (block.begin == block.end) {
            // Keep a single emptied block with room left for the next append instead of
            // recycling it.
            if (blocks_.size() == 1 && block.end < block.capacity) {
                block.begin = block.end = 0;
                // The kept block leaves the deque non-empty, so without this break a read asking
                // for more than was queued would loop forever.
                break;
            }
            drop(block);
            blocks_.pop_front();
        }
    }
    size_ -= total;
    return total;
}

void RecvBuffer::clear() {
    for (auto& block : blocks_) drop(block);
    blocks_.clear();
    size_ = 0;
}

}  // namespace quorvi::quic::detail
