#pragma once

// Custom relay servers from the WAN settings: the relay URLs of the `relay_url` text, and the
// relay entry the peer-to-peer endpoint is configured with for each of them.

#include "core/wan/HttpHeaders.hpp"
#include "core/wan/RelayUrl.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::wan {

// The UDP port of a relay's QUIC address discovery.
inline constexpr std::uint16_t kQuicAddressDiscoveryPort = 7842;

// One relay of the peer-to-peer endpoint. `access_token` is a secret: never log it.
struct RelayConfig {
    RelayUrl url;
    std::optional<std::uint16_t> quic_discovery_port;  // none or kQuicAddressDiscoveryPort
    std::optional<std::string> access_token;
    bool operator==(const RelayConfig&) const = default;
};

// The relay URLs of a `relay_url` text: pieces split at Unicode white space, ',' and ';', each
// parsed as a URL; pieces that are not URLs are dropped silently. Order and duplicates are kept.
std::vector<RelayUrl> parse_custom_relay_urls(std::string_view text);

// The relay entry for `url`. A relay behind the content-delivery network gets no QUIC address
// discovery: one whose "/ping" reply `headers` (when given) carry "cf-ray" or a "server" value
// naming Cloudflare, or whose host is the default public relay or one of the network's own
// domains. An empty `token` leaves the entry without an access token.
RelayConfig build_relay_config(const RelayUrl& url, std::optional<std::span<const HttpHeader>> headers,
                               std::string_view token);

}  // namespace quorvi::wan
