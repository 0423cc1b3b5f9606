/*
 * Both functions walk the text with `sequenceAt`, whose sign tells a good sequence from a bad one
 * and whose size says how far to step. The step is never zero, so the walks always end. Repair
 * checks the whole text first and copies it as it is when nothing is wrong.
 */
#include "app/support/Utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quorvi::app {
namespace {

// Length of the well-formed sequence at `at`, or, when there is none, the length of its maximal
// ill-formed subpart as a negative number (at least one byte).
int sequenceAt(std::string_view s, std::size_t at) {
    const auto b0 = static_cast<std::uint8_t>(s[at]);
    if (b0 < 0x80) {
        return 1;
    }
    int length = 0;
    // Only the second byte's range depends on the lead byte: the narrower limits shut out overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4). ED A0 80 fails at A0, giving
    // -1.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) {
            low = 0xA0;
        } else if (b0 == 0xED) {
            high = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) {
            low = 0x90;
        } else if (b0 == 0xF4) {
            high = 0x8F;
        }
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (at + i >= s.size()) {
            return -i;
        }
        const auto b = static_cast<std::uint8_t>(s[at + i]);
        const std::uint8_t lo = i == 1 ? low : 0x80;
        const std::uint8_t hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) {
            return -i;
        }
    }
    return length;
}

}  // namespace

bool isWellFormedUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        // Eight ASCII bytes at a time.
        if (at + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, sizeof word);
            // A byte outside ASCII has its top bit set, so one mask tests all eight, whatever the
            // byte order.
            if ((word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        const int n = sequenceAt(bytes, at);
        if (n < 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

std::string repairUtf8(std::string_view bytes) {
    if (isWellFormedUtf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t at = 0; at < bytes.size();) {
        const int n = sequenceAt(bytes, at);
        if (n > 0) {
            out.append(bytes.substr(at, static_cast<std::size_t>(n)));
            at += static_cast<std::size_t>(n);
        } else {
            // One mark per bad run: F0 9F 98 41 gives -3 at the start, so the output is one U+FFFD
            // followed by "A".
            out.append("\xEF\xBF\xBD");
            at += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

}  // namespace quorvi::app
