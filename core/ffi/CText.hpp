#pragma once

// Texts crossing the C interface: reading the caller's NUL-terminated strings and handing out
// strings the caller frees with quorvi_free_string.

#include <optional>
#include <string_view>

namespace quorvi::ffi {

// The caller's text when it is valid UTF-8; nothing when it is not. The pointer must not be null.
std::optional<std::string_view> utf8_text(const char* text) noexcept;

// The caller's text when the pointer is not null and the text is valid UTF-8 and not empty.
std::optional<std::string_view> nonempty_utf8_text(const char* text) noexcept;

// A new NUL-terminated copy for the caller, released by quorvi_free_string; null when the text
// holds a NUL byte or memory runs out.
char* new_c_string(std::string_view text) noexcept;

// Releases a string made by new_c_string; null is ignored.
void free_c_string(char* text) noexcept;

}  // namespace quorvi::ffi
