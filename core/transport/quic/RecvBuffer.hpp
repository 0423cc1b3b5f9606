#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "core/transport/quic/BufferPool.hpp"

namespace quorvi::quic::detail {

// Received stream bytes, in order, waiting for the application to read them. Blocks start small
// and double with the data, up to the pool's block size: a stream that carries a few bytes holds
// a few bytes' worth of memory, while a busy stream soon runs on recycled pool blocks.
class RecvBuffer {
public:
    // The first block of a stream's data.
    static constexpr std::size_t kFirstBlockSize = 1024;

    explicit RecvBuffer(BufferPool& pool) : pool_(&pool) {}
    RecvBuffer(const RecvBuffer&) = delete;
    RecvBuffer& operator=(const RecvBuffer&) = delete;
    ~RecvBuffer() { clear(); }

    void append(const std::uint8_t* data, std::size_t length);
    // Puts bytes back in front of what is queued (a cancelled read hands back what it took).
    void prepend(const std::uint8_t* data, std::size_t length);
    // Moves up to `max` bytes out; returns how many.
    std::size_t read(std::uint8_t* out, std::size_t max);
    std::uint64_t size() const noexcept { return size_; }
    // Bytes of memory the queued blocks take.
    std::uint64_t capacity() const noexcept { return capacity_; }
    void clear();

private:
    struct Block {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t capacity;
        std::size_t begin;
        std::size_t end;
    };
    // A block of the next size (twice the last one, at most the pool's block size), empty, its
    // free room at the end (`at_end`) or at the front.
    Block new_block(bool at_end);
    void drop(Block& block);

    BufferPool* pool_;
    std::deque<Block> blocks_;
    std::uint64_t size_ = 0;
    std::uint64_t capacity_ = 0;
    std::size_t next_capacity_ = kFirstBlockSize;
};

}  // namespace quorvi::quic::detail
