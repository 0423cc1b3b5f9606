#pragma once

// One device seen on the local network, built from its multicast DNS advertisement, and its
// JSON form.

#include "core/discovery/ServiceInfo.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace quorvi::discovery {

struct DiscoveredPeer {
    std::string device_id;
    std::string device_name;
    std::string os;
    std::vector<boost::asio::ip::address> addresses;
    std::uint16_t port = 0;
    std::uint32_t protocol_version = 1;
    std::string device_code;
    std::string endpoint_id;
    // Another entry of the table already claims this device id with another key: this one
    // is never taken by its id or code, only by its own key.
    bool key_conflict = false;

    bool operator==(const DiscoveredPeer&) const = default;
};

// The peer a resolved service describes, reading its TXT values as untrusted text: a value that
// is not UTF-8 counts as absent. Nothing when the service has no id (or an empty one) or carries
// `own_device_id`. Loopback and unspecified addresses are dropped and the rest ordered for
// dialling against `local` (this machine's private IPv4 addresses), without duplicates.
std::optional<DiscoveredPeer> peer_from_service(const ResolvedService& service,
                                                const std::optional<std::string>& own_device_id,
                                                const std::vector<boost::asio::ip::address_v4>& local);

// The version number of TXT key v: an unsigned 32-bit decimal number with one optional leading
// "+"; 1 when absent or unreadable.
std::uint32_t parse_protocol_version(std::optional<std::string_view> text);

// {"device_id":..,"device_name":..,"os":..,"addresses":[..],"port":..,"protocol_version":..,
//  "device_code":..,"endpoint_id":..}, compact, with "key_conflict":true last for an entry so
// marked.
std::string to_json(const DiscoveredPeer& peer);
// A JSON array of peers in list order.
std::string to_json(std::span<const DiscoveredPeer> peers);

}  // namespace quorvi::discovery
