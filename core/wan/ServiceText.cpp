#include "core/wan/ServiceText.hpp"

#include "core/protocol/Utf8.hpp"

#include <cstdint>
#include <span>

namespace quorvi::wan {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Control characters (C0, DEL, C1) and the invisible ones that move or break a line of text:
// line and paragraph separators, the bidirectional marks, embeddings, overrides and isolates, the
// byte-order mark.
bool is_control(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return true;
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the well-formed sequence whose lead byte is `lead`.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

char32_t decode(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return lead;
    char32_t c = lead & (0xFF >> (sequence.size() + 1));
    for (std::size_t k = 1; k < sequence.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    return c;
}

}  // namespace

std::string service_text_excerpt(std::string_view raw, std::size_t max_chars) {
    if (max_chars == 0) return {};
    const auto text = protocol::utf8_lossy({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
    std::string out;
    std::size_t chars = 0;
    std::size_t ellipsis_at = 0;  // the size of `out` when it held max_chars - 1 characters
    bool blank_pending = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = std::string_view(text).substr(i, sequence_length(static_cast<unsigned char>(text[i])));
        i += sequence.size();
        const char32_t c = decode(sequence);
        if (c == U' ' || is_control(c)) {
            blank_pending = !out.empty();
            continue;
        }
        const std::size_t needed = blank_pending ? 2 : 1;
        if (chars + needed > max_chars) {
            // More text follows: cut, and say so within the limit.
            if (chars < max_chars) ellipsis_at = out.size();
            out.resize(ellipsis_at);
            if (out.ends_with(' ')) out.pop_back();
            out += kEllipsis;
            return out;
        }
        for (std::size_t k = 0; k < needed; ++k) {
            if (chars == max_chars - 1) ellipsis_at = out.size();
            out += (k + 1 < needed) ? std::string_view(" ") : sequence;
            ++chars;
        }
        blank_pending = false;
    }
    return out;
}

}  // namespace quorvi::wan
