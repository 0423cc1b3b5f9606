#include "core/wan/HttpHeaders.hpp"

#include <algorithm>

namespace quorvi::wan {

bool header_name_is(std::string_view header_name, std::string_view name) noexcept {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(header_name, name, [&](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace quorvi::wan
