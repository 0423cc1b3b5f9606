#include "core/protocol/Utf8.hpp"

#include <cstddef>

namespace quorvi::protocol {

namespace {

// The sequence at `i`: its length when it is one well-formed code point, else 0 and in `bad` the
// length of its longest start that could still have begun one (at least 1), which is replaced by
// one U+FFFD when decoding lossily.
std::size_t sequence_at(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t& bad) noexcept {
    const std::uint8_t lead = bytes[i];
    bad = 1;
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    const std::size_t n = bytes.size();
    if (i + 1 >= n || bytes[i + 1] < low || bytes[i + 1] > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        bad = k;
        if (i + k >= n || (bytes[i + k] & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
    std::size_t i = 0;
    std::size_t bad = 0;
    while (i < bytes.size()) {
        const std::size_t length = sequence_at(bytes, i, bad);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    std::size_t bad = 0;
    while (i < bytes.size()) {
        const std::size_t length = sequence_at(bytes, i, bad);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
            continue;
        }
        out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        i += length;
    }
    return out;
}

}  // namespace quorvi::protocol
