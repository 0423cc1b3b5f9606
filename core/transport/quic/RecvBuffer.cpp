#include "core/transport/quic/RecvBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace quorvi::quic::detail {

void RecvBuffer::append(const std::uint8_t* data, std::size_t length) {
    size_ += length;
    while (length > 0) {
        if (blocks_.empty() || blocks_.back().end == BufferPool::kBlockSize) {
            blocks_.push_back(Block{pool_->take(), 0, 0});
        }
        auto& block = blocks_.back();
        const std::size_t n = std::min(length, BufferPool::kBlockSize - block.end);
        std::memcpy(block.data.get() + block.end, data, n);
        block.end += n;
        data += n;
        length -= n;
    }
}

void RecvBuffer::prepend(const std::uint8_t* data, std::size_t length) {
    size_ += length;
    while (length > 0) {
        if (blocks_.empty() || blocks_.front().begin == 0) {
            // A new block, filled from its end backwards.
            blocks_.push_front(Block{pool_->take(), BufferPool::kBlockSize, BufferPool::kBlockSize});
        }
        auto& block = blocks_.front();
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
            // Keep a single emptied block for the next append instead of recycling it.
            if (blocks_.size() == 1 && block.end < BufferPool::kBlockSize) {
                block.begin = block.end = 0;
                break;
            }
            pool_->give(std::move(block.data));
            blocks_.pop_front();
        }
    }
    size_ -= total;
    return total;
}

void RecvBuffer::clear() {
    for (auto& block : blocks_) pool_->give(std::move(block.data));
    blocks_.clear();
    size_ = 0;
}

}  // namespace quorvi::quic::detail
