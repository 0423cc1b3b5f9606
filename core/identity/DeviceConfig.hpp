#pragma once

// The image of "identity.json" and its exact text form.

#include "core/error/QuorviError.hpp"
#include "core/identity/TrustedPeer.hpp"
#include "core/identity/WanConfig.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace quorvi::identity {

// The eight members of the identity file, in the order they are written. `key_pem` and
// `p2p_secret_hex` are secrets: this type has no text form besides the file itself.
struct DeviceConfig {
    std::string device_id;
    std::string device_name;
    std::string cert_pem;
    std::string key_pem;
    std::string p2p_secret_hex;
    std::string device_code;
    WanConfig wan_config;
    TrustedPeerMap trusted_peers;

    bool operator==(const DeviceConfig&) const = default;
};

// Reads the file text. Unknown members are ignored at every level; a known member given twice
// in the top-level object, in `wan_config` or in one trusted-peer object, a missing required
// member, a value of the wrong JSON type (null included, except for `relay_auth_token`) or a
// negative or fractional `last_connected_ms` is refused. A device id repeated inside
// `trusted_peers` keeps the later entry; the earlier one is held to the same rules. The reason
// text never quotes the file's content.
std::expected<DeviceConfig, std::string> parse_device_config(std::string_view text);

// WAN settings given on their own as a JSON object (the application's settings): the rules of
// `wan_config` in the file, a key given twice anywhere refused, missing keys at their defaults.
std::expected<WanConfig, std::string> parse_wan_config(std::string_view text);

// The pretty form: two-space indentation, members in order, {} for an empty object, no line
// feed at the end. A text that is not valid UTF-8 fails with QuorviError::Tls carrying the
// JSON library's error text.
Result<std::string> serialize_device_config(const DeviceConfig& config);

// The JSON objects of one trusted peer (nine members) and of the WAN settings (five members),
// in their fixed order; used by the file and by the compact snapshot forms.
nlohmann::ordered_json trusted_peer_to_json(const TrustedPeer& peer);
nlohmann::ordered_json wan_config_to_json(const WanConfig& wan);

}  // namespace quorvi::identity
