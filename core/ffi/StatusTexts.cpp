#include "core/ffi/StatusTexts.hpp"

#include "core/identity/DeviceCode.hpp"

#include <fmt/format.h>

namespace quorvi::ffi {

namespace {

// The device name comes from the peer. A NUL byte in it would get the whole text dropped on its
// way to the callback, and the host would never learn that a client connected; it is shown as
// U+FFFD instead.
std::string shown_peer_name(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (const char c : name) {
        if (c == '\0') {
            shown += "\xEF\xBF\xBD";
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

std::string_view link_mode_word(transport::LinkMode mode) noexcept {
    switch (mode) {
        case transport::LinkMode::Lan:
            return "lan";
        case transport::LinkMode::WanDirect:
            return "wan_direct";
        case transport::LinkMode::WanRelay:
            return "wan_relay";
    }
    return "lan";
}

std::string host_listening_text(std::uint16_t port, std::string_view device_code) {
    return fmt::format("host listening on port {} | 设备码: {}", port, identity::format_device_code(device_code));
}

std::string client_connected_lan_text(std::string_view device_name) {
    return fmt::format("client connected: {} (LAN/IP)", shown_peer_name(device_name));
}

std::string client_connected_link_text(std::string_view device_name, const transport::LinkTelemetry& link) {
    return fmt::format("client connected: {} ({}, {}ms)", shown_peer_name(device_name), link_mode_word(link.mode),
                       link.rtt_ms);
}

}  // namespace quorvi::ffi
