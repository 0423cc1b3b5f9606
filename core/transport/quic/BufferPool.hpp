#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvi::quic::detail {

// Fixed-size byte blocks for stream buffers, recycled so that steady-state streaming does not
// allocate. Used from the connection's strand only.
class BufferPool {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    explicit BufferPool(std::size_t max_cached) : max_cached_(max_cached) {}

    std::unique_ptr<std::uint8_t[]> take() {
        if (free_.empty()) return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[kBlockSize]);
        auto block = std::move(free_.back());
        free_.pop_back();
        return block;
    }

    void give(std::unique_ptr<std::uint8_t[]> block) {
        if (block && free_.size() < max_cached_) free_.push_back(std::move(block));
    }

private:
    std::size_t max_cached_;
    std::vector<std::unique_ptr<std::uint8_t[]>> free_;
};

}  // namespace quorvi::quic::detail
