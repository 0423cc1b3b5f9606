#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quorvi::protocol {

// An immutable, reference-counted byte buffer. Copies share the bytes, so frames and pieces can
// travel through queues and to several writers without copying them. Equality compares contents.
class SharedBytes {
public:
    SharedBytes() = default;

    // A new buffer holding a copy of `bytes` (one allocation).
    static SharedBytes copy_of(std::span<const std::uint8_t> bytes);
    // Takes over the vector's storage without copying the bytes.
    static SharedBytes from_vector(std::vector<std::uint8_t> bytes);

    const std::uint8_t* data() const noexcept { return storage_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<const std::uint8_t> span() const noexcept { return {data(), size_}; }
    operator std::span<const std::uint8_t>() const noexcept { return span(); }
    const std::uint8_t* begin() const noexcept { return data(); }
    const std::uint8_t* end() const noexcept { return data() + size_; }
    std::uint8_t operator[](std::size_t i) const noexcept { return storage_[i]; }

    // The bytes from `offset` on (empty when offset is past the end), sharing this buffer.
    SharedBytes suffix(std::size_t offset) const;

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept;

private:
    friend class SharedBytesWriter;
    SharedBytes(std::shared_ptr<const std::uint8_t[]> storage, std::size_t size)
        : storage_(std::move(storage)), size_(size) {}

    std::shared_ptr<const std::uint8_t[]> storage_;
    std::size_t size_ = 0;
};

// Fills a buffer of a size fixed up front, in order, then freezes it into a SharedBytes without
// copying: exactly one allocation, each byte written once. Multi-byte numbers go big-endian.
class SharedBytesWriter {
public:
    explicit SharedBytesWriter(std::size_t size);

    void put_u8(std::uint8_t v) noexcept;
    void put_u16_be(std::uint16_t v) noexcept;
    void put_u32_be(std::uint32_t v) noexcept;
    void put_u64_be(std::uint64_t v) noexcept;
    void put_bytes(std::span<const std::uint8_t> bytes) noexcept;

    std::size_t written() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return size_ - pos_; }

    // The finished buffer; every byte must have been written.
    SharedBytes freeze() &&;

private:
    std::shared_ptr<std::uint8_t[]> storage_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace quorvi::protocol
