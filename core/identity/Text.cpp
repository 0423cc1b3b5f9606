/*
 * Trims, splits, lower-cases and validates UTF-8 text without relying on the locale. Trimming,
 * splitting and validation share one strict decoder, so they agree on what a well-formed sequence
 * is. Trimmed text and pieces are views into the caller's buffer, which must outlive them.
 */
#include "core/identity/Text.hpp"

#include <cstdint>
#include <optional>

namespace quorvi::identity {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the front of `s`.
std::optional<Decoded> decode_front(std::string_view s) noexcept {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<std::uint8_t>(s[0]);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte gives the length, the first payload bits and the smallest code point that
    // needs this length.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return std::nullopt;
    if (s.size() < len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range. For example, C0 80
    // decodes to 0, which is below the two-byte minimum 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, len};
}

// Decodes the last well-formed UTF-8 sequence at the back of `s`.
std::optional<Decoded> decode_back(std::string_view s) noexcept {
    // Steps back over continuation bytes to the nearest lead byte, at most four bytes from the
    // end.
    for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
        const auto b = static_cast<std::uint8_t>(s[s.size() - len]);
        if ((b & 0xC0) != 0x80) {
            auto d = decode_front(s.substr(s.size() - len));
            // The sequence must reach the end exactly. In 'A' followed by a stray 0x80, the
            // decoder reads one byte where two were spanned, so nothing is returned.
            if (d && d->length == len) return d;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Code points with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    while (true) {
        auto d = decode_front(text);
        // Empty text decodes to nothing, which ends the loop when the whole input was white space.
        if (!d || !is_unicode_whitespace(d->code_point)) break;
        text.remove_prefix(d->length);
    }
    while (true) {
        auto d = decode_back(text);
        if (!d || !is_unicode_whitespace(d->code_point)) break;
        text.remove_suffix(d->length);
    }
    return text;
}

std::vector<std::string_view> split_at_whitespace_and(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    const auto close_piece = [&](std::size_t end) {
        // Adjacent, leading and trailing separators give an empty range, which is dropped here.
        if (end > start) pieces.push_back(text.substr(start, end - start));
    };
    while (at < text.size()) {
        const auto d = decode_front(text.substr(at));
        // A malformed byte advances the scan by one and stays in its piece.
        const std::size_t length = d ? d->length : 1;
        // The range check comes before the cast to char, which would otherwise cut a larger code
        // point down to an unrelated ASCII character.
        const bool separator = d && (is_unicode_whitespace(d->code_point) ||
                                     (d->code_point < 0x80 && separators.find(static_cast<char>(d->code_point)) !=
                                                                  std::string_view::npos));
        if (separator) close_piece(at);
        at += length;
        // The next piece starts after the separator's full length, which may be several bytes.
        if (separator) start = at;
    }
    close_piece(at);
    return pieces;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_valid_utf8(std::string_view text) noexcept {
    while (!text.empty()) {
        auto d = decode_front(text);
        if (!d) return false;
        text.remove_prefix(d->length);
    }
    return true;
}

}  // namespace quorvi::identity
