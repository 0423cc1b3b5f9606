/*
 * Checks texts coming in and copies texts going out. Incoming views borrow the caller's memory, so
 * they last only as long as it does.
 */
#include "core/ffi/CText.hpp"

#include "core/identity/Text.hpp"

#include <cstring>
#include <new>

namespace quorvi::ffi {

std::optional<std::string_view> utf8_text(const char* text) noexcept {
    const std::string_view view(text);
    if (!identity::is_valid_utf8(view)) return std::nullopt;
    return view;
}

std::optional<std::string_view> nonempty_utf8_text(const char* text) noexcept {
    if (text == nullptr) return std::nullopt;
    auto view = utf8_text(text);
    if (!view || view->empty()) return std::nullopt;
    return view;
}

char* new_c_string(std::string_view text) noexcept {
    // A C reader would stop at an inner NUL and lose the rest.
    if (text.find('\0') != std::string_view::npos) return nullptr;
    char* copy = new (std::nothrow) char[text.size() + 1];
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Must stay delete[], to match the new[] above.
void free_c_string(char* text) noexcept { delete[] text; }

}  // namespace quorvi::ffi
