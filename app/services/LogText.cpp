/*
 * Narrows a message to its visible part and rewrites it as a single line. Trimming returns a view
 * into the caller's text, while escaping builds a new string. A caller wanting both trims first,
 * because an escaped line feed is no longer white space.
 */
#include "app/services/LogText.hpp"

#include "app/support/Utf8.hpp"

#include <array>
#include <cstdint>

namespace quorvi::app {
namespace {

// The Unicode white-space characters beyond ASCII, UTF-8 encoded.
constexpr std::array<std::string_view, 19> kUnicodeSpaces{
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The length of the white space at the front (front = true) or back of `text`, one character.
std::size_t spaceAt(std::string_view text, bool front) {
    if (text.empty()) return 0;
    if (asciiSpace(front ? text.front() : text.back())) return 1;
    // Whole encoded characters are compared, so a space is removed entirely or not at all: U+00A0
    // counts 2 bytes, U+3000 counts 3.
    for (std::string_view space : kUnicodeSpaces) {
        if (front ? text.starts_with(space) : text.ends_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

std::string_view trimLogMessage(std::string_view text) {
    while (std::size_t n = spaceAt(text, true)) text.remove_prefix(n);
    while (std::size_t n = spaceAt(text, false)) text.remove_suffix(n);
    return text;
}

std::string escapeLogText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string repaired = isWellFormedUtf8(text) ? std::string() : repairUtf8(text);
    // An empty repaired string stands for well-formed input, which is read in place without a
    // copy.
    const std::string_view source = repaired.empty() ? text : std::string_view(repaired);
    std::string out;
    out.reserve(source.size());
    for (char c : source) {
        // Where char is signed, 0xC3 would be -61 and pass the test for control characters below.
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20) {
            out += "\\x";
            // One digit per half byte: 0x1B gives 1 and 11, written as "\x1B".
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace quorvi::app
