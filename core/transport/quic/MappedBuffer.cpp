/*
 * Each mapping has one owner: a move takes the pointer and length together and leaves the source
 * null and zero, so munmap runs once per mapping, with the length it was mapped with.
 */
#include "core/transport/quic/MappedBuffer.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/mman.h>

namespace quorvi::quic::detail {

Result<MappedBuffer> MappedBuffer::map(std::size_t size) {
    // mmap rejects a zero length, so an empty buffer counts as success, with a null data().
    if (size == 0) return MappedBuffer();
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return fail(QuorviError::io(std::error_code(errno, std::system_category()), "mapping a socket buffer"));
    }
    return MappedBuffer(static_cast<std::uint8_t*>(mapped), size);
}

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedBuffer& MappedBuffer::operator=(MappedBuffer&& other) noexcept {
    if (this != &other) {
        // Releases the old mapping while data_ still names it; overwriting first would leak it.
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedBuffer::~MappedBuffer() { unmap(); }

void MappedBuffer::unmap() noexcept {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace quorvi::quic::detail
