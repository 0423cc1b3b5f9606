#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error/QuorviError.hpp"

namespace quorvi::quic::detail {

// A block of bytes mapped from the system on its own (anonymous memory, zero-filled, resident
// only where written), never from the heap. For buffers of megabytes that live as long as their
// socket: taken from malloc, the first such block freed raises glibc's mmap threshold to its size,
// and every later one is then carved from a heap arena and, zero-filled there, resident in full.
// Move-only; the mapping goes with its last owner.
class MappedBuffer {
public:
    // Errors: Io when the system has no mapping of that size to give.
    static Result<MappedBuffer> map(std::size_t size);

    MappedBuffer() noexcept = default;
    MappedBuffer(MappedBuffer&& other) noexcept;
    MappedBuffer& operator=(MappedBuffer&& other) noexcept;
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    ~MappedBuffer();

    std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    MappedBuffer(std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
    void unmap() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quorvi::quic::detail
