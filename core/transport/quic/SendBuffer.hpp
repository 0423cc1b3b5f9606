#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include <ngtcp2/ngtcp2.h>

#include "core/transport/quic/BufferPool.hpp"

namespace quorvi::quic::detail {

// Bytes of one stream from the moment the application hands them over until the peer
// acknowledges them. The QUIC library keeps pointers into sent bytes for retransmission, so a
// block's memory never moves while it is in the buffer.
class SendBuffer {
public:
    explicit SendBuffer(BufferPool& pool) : pool_(&pool) {}
    SendBuffer(const SendBuffer&) = delete;
    SendBuffer& operator=(const SendBuffer&) = delete;
    ~SendBuffer() { release(); }

    void append(std::span<const std::uint8_t> data);

    std::uint64_t unsent() const noexcept { return end_ - sent_; }
    // Bytes handed over and not yet acknowledged (sent or not).
    std::uint64_t unacked() const noexcept { return end_ - acked_; }

    // Describes up to `max` pieces of the unsent bytes, in order.
    std::size_t unsent_vecs(ngtcp2_vec* vecs, std::size_t max);
    void mark_sent(std::size_t n);
    // The peer acknowledged [offset, offset + length); acknowledgements arrive in order.
    void acknowledge(std::uint64_t offset, std::uint64_t length);
    // Gives every block back to the pool (the stream is gone).
    void release();

private:
    struct Block {
        std::unique_ptr<std::uint8_t[]> data;
        std::uint64_t offset;  // stream offset of data[0]
        std::size_t size;      // bytes used
    };

    BufferPool* pool_;
    std::deque<Block> blocks_;
    std::size_t cursor_ = 0;  // index of the block holding `sent_`
    std::uint64_t acked_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t end_ = 0;
};

}  // namespace quorvi::quic::detail
