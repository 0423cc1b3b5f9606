/*
 * Builds byte buffers whose copies and suffixes can share one reference-counted allocation. A
 * writer allocates the exact size, is filled front to back, integers in big-endian order, and
 * freeze() then hands its storage to a SharedBytes. The puts must add up to exactly the declared
 * size before freeze().
 */
#include "core/protocol/SharedBytes.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace quorvi::protocol {

SharedBytes SharedBytes::copy_of(std::span<const std::uint8_t> bytes) {
    SharedBytesWriter writer(bytes.size());
    writer.put_bytes(bytes);
    return std::move(writer).freeze();
}

SharedBytes SharedBytes::from_vector(std::vector<std::uint8_t> bytes) {
    auto holder = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    const std::size_t size = holder->size();
    // Taken before holder is moved away. The aliasing pointer below owns the whole vector but
    // points at its bytes, so none are copied.
    const std::uint8_t* first = holder->data();
    return SharedBytes(std::shared_ptr<const std::uint8_t[]>(std::move(holder), first), size);
}

SharedBytes SharedBytes::suffix(std::size_t offset) const {
    // Of 10 bytes, offset 4 leaves 6; offset 10 or more gives an empty value that holds no
    // storage. A non-empty suffix keeps the entire allocation alive.
    if (offset >= size_) return SharedBytes();
    return SharedBytes(std::shared_ptr<const std::uint8_t[]>(storage_, storage_.get() + offset), size_ - offset);
}

bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept {
    return std::ranges::equal(a.span(), b.span());
}

SharedBytesWriter::SharedBytesWriter(std::size_t size)
    : storage_(std::make_shared_for_overwrite<std::uint8_t[]>(size)), size_(size) {}

void SharedBytesWriter::put_u8(std::uint8_t v) noexcept {
    assert(remaining() >= 1);
    storage_[pos_++] = v;
}

void SharedBytesWriter::put_u16_be(std::uint16_t v) noexcept {
    put_u8(static_cast<std::uint8_t>(v >> 8));
    put_u8(static_cast<std::uint8_t>(v));
}

void SharedBytesWriter::put_u32_be(std::uint32_t v) noexcept {
    put_u16_be(static_cast<std::uint16_t>(v >> 16));
    put_u16_be(static_cast<std::uint16_t>(v));
}

void SharedBytesWriter::put_u64_be(std::uint64_t v) noexcept {
    put_u32_be(static_cast<std::uint32_t>(v >> 32));
    put_u32_be(static_cast<std::uint32_t>(v));
}

void SharedBytesWriter::put_bytes(std::span<const std::uint8_t> bytes) noexcept {
    assert(remaining() >= bytes.size());
    // An empty span may have a null pointer, which memcpy does not accept even for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(storage_.get() + pos_, bytes.data(), bytes.size());
    }
    pos_ += bytes.size();
}

SharedBytes SharedBytesWriter::freeze() && {
    assert(pos_ == size_);
    return SharedBytes(std::shared_ptr<const std::uint8_t[]>(std::move(storage_)), size_);
}

}  // namespace quorvi::protocol
