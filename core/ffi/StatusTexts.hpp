#pragma once

// The status texts the core passes to the application's StatusCallback about a session coming and
// going. The application recognises a client's arrival by the prefix "client connected:" and a
// departure by the word "disconnected". No status text carries the access password.

#include "core/transport/LinkTelemetry.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvi::ffi {

// The host's text when its client's session ends.
inline constexpr std::string_view kClientDisconnectedText = "client disconnected";
// The client's text when its session with the host ends.
inline constexpr std::string_view kDisconnectedFromHostText = "disconnected from host";

// "lan", "wan_direct" or "wan_relay".
std::string_view link_mode_word(transport::LinkMode mode) noexcept;

// "host listening on port {port} | 设备码: {code}", the code in groups of three.
std::string host_listening_text(std::uint16_t port, std::string_view device_code);

// "client connected: {device name} (LAN/IP)": a client admitted on the local network.
std::string client_connected_lan_text(std::string_view device_name);

// "client connected: {device name} ({mode word}, {rtt}ms)": a client admitted over the
// peer-to-peer endpoint, with the link its session reports.
std::string client_connected_link_text(std::string_view device_name, const transport::LinkTelemetry& link);

}  // namespace quorvi::ffi
