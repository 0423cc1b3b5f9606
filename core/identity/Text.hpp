#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvi::identity {

// The text without Unicode white space at either end. The input is UTF-8; a byte sequence
// that is not a white-space code point (valid UTF-8 or not) ends the trimmed run.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// Whether the text is empty once Unicode white space is trimmed from both ends.
inline bool is_blank(std::string_view text) noexcept {
    return trim_unicode_whitespace(text).empty();
}

// The non-empty pieces of the text between separators: every Unicode white-space code point and
// every ASCII character of `separators`. The input is UTF-8; bytes that are not a white-space
// code point (valid UTF-8 or not) stay inside their piece.
std::vector<std::string_view> split_at_whitespace_and(std::string_view text, std::string_view separators);

// The text with ASCII letters in lower case; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace quorvi::identity
