#pragma once

#include <cstdint>
#include <span>

// Readers of big-endian numbers at a fixed offset; the caller has checked the length.
namespace quorvi::protocol {

inline std::uint16_t load_u16_be(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

inline std::uint32_t load_u32_be(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return (std::uint32_t{load_u16_be(b, at)} << 16) | load_u16_be(b, at + 2);
}

inline std::uint64_t load_u64_be(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return (std::uint64_t{load_u32_be(b, at)} << 32) | load_u32_be(b, at + 4);
}

}  // namespace quorvi::protocol
