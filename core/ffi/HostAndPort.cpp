/*
 * Splits typed text into host and port by trying brackets first, then a single colon, then taking
 * the whole text as host; a port that does not parse is no error but gives way to the default.
 */
#include "core/ffi/HostAndPort.hpp"

#include "core/identity/Text.hpp"

#include <algorithm>
#include <optional>

namespace quorvi::ffi {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // At most five digits, so the value stays within 99999 and cannot overflow before the range
    // check; "65536" passes here and is refused there.
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

HostAndPort split_host_and_port(std::string_view text, std::uint16_t default_port) {
    text = identity::trim_unicode_whitespace(text);
    if (text.starts_with('[')) {
        if (const auto close = text.find(']'); close != std::string_view::npos) {
            const std::string_view host = text.substr(1, close - 1);
            const std::string_view rest = text.substr(close + 1);
            std::optional<std::uint16_t> port;
            if (rest.starts_with(':')) port = parse_port(rest.substr(1));
            return {std::string(host), port.value_or(default_port)};
        }
    }
    if (std::ranges::count(text, ':') == 1) {
        // A bad port leaves its colon in the host: "pc:99999" gives the host "pc:99999" and the
        // default port.
        const auto colon = text.find(':');
        if (const auto port = parse_port(text.substr(colon + 1))) {
            return {std::string(text.substr(0, colon)), *port};
        }
    }
    return {std::string(text), default_port};
}

}  // namespace quorvi::ffi
