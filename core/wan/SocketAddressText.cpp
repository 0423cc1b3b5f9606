/*
 * Converts UDP endpoints to text and back. Both directions leave out IPv6 zones: the formatter
 * drops them and the parser refuses them.
 */
#include "core/wan/SocketAddressText.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <arpa/inet.h>

#include <charconv>

namespace quorvi::wan {

namespace ip = boost::asio::ip;

std::string socket_address_text(const ip::udp::endpoint& ep) {
    if (ep.address().is_v6()) {
        // From the bytes alone: the zone is a local interface index and means nothing to another
        // device.
        const auto bytes = ep.address().to_v6().to_bytes();
        char host[INET6_ADDRSTRLEN];
        ::inet_ntop(AF_INET6, bytes.data(), host, sizeof host);
        return fmt::format(FMT_COMPILE("[{}]:{}"), host, ep.port());
    }
    const auto b = ep.address().to_v4().to_bytes();
    return fmt::format(FMT_COMPILE("{}.{}.{}.{}:{}"), b[0], b[1], b[2], b[3], ep.port());
}

std::optional<ip::udp::endpoint> parse_socket_address_text(std::string_view text) {
    // The last colon is the separator, since a bracketed IPv6 host contains colons of its own.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port_text = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The end check refuses trailing characters such as "80x", and the size check caps the digits
    // at five, so "00080" passes as 80 but "000080" does not. The range check then refuses values
    // such as 70000.
    if (port_text.empty() || port_text.size() > 5 || ec != std::errc() || end != port_text.data() + port_text.size() ||
        port > 65535) {
        return std::nullopt;
    }
    auto host = text.substr(0, colon);
    boost::system::error_code parse_ec;
    ip::address address;
    if (host.starts_with('[') && host.ends_with(']')) {
        host = host.substr(1, host.size() - 2);
        if (host.find('%') != std::string_view::npos) return std::nullopt;
        address = ip::make_address_v6(std::string(host), parse_ec);
    } else {
        // An IPv6 address without brackets lands here and fails as IPv4: "::1:443" splits into the
        // host "::1" and port 443.
        address = ip::make_address_v4(std::string(host), parse_ec);
    }
    if (parse_ec) return std::nullopt;
    return ip::udp::endpoint(address, static_cast<std::uint16_t>(port));
}

}  // namespace quorvi::wan
