#pragma once

#include <string>
#include <string_view>

namespace quorvi::identity {

// Base address of the coordination service when none is configured. Loading compares a stored
// address against this same value.
inline constexpr std::string_view kDefaultCoordUrl = "https://coord.quorvi.app";

// The device's WAN settings. `relay_auth_token` is a secret: it is never logged.
struct WanConfig {
    std::string coord_url{kDefaultCoordUrl};
    std::string relay_url;           // relay server addresses as the user entered them
    std::string relay_auth_token;    // presented to relay servers
    bool enable_public_fallback = true;
    bool allow_insecure_tls = false;  // accept relay certificates without chain verification

    bool operator==(const WanConfig&) const = default;
};

}  // namespace quorvi::identity
