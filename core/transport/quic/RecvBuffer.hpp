#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "core/transport/quic/BufferPool.hpp"

namespace quorvi::quic::detail {

// Received stream bytes, in order, waiting for the application to read them.
class RecvBuffer {
public:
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
    void clear();

private:
    struct Block {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t begin;
        std::size_t end;
    };
    BufferPool* pool_;
    std::deque<Block> blocks_;
    std::uint64_t size_ = 0;
};

}  // namespace quorvi::quic::detail
