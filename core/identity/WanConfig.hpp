#pragma once

#include <string>
#include <string_view>

namespace quorvi::identity {

// Built-in base address of the coordination service.
inline constexpr std::string_view kDefaultCoordUrl = "https://coord.quorvi.app";

// The environment variable that replaces the built-in address wherever it applies.
inline constexpr const char* kCoordUrlVariable = "QUORVI_COORD_URL";

// The coordination address used when none is configured: QUORVI_COORD_URL when it is set and not
// blank, else kDefaultCoordUrl. Loading compares a stored address against this same value.
std::string default_coord_url();

// The device's WAN settings. `relay_auth_token` is a secret: it is never logged.
struct WanConfig {
    std::string coord_url = default_coord_url();
    std::string relay_url;           // relay server addresses as the user entered them
    std::string relay_auth_token;    // presented to relay servers
    bool enable_public_fallback = true;
    bool allow_insecure_tls = false;  // accept relay certificates without chain verification

    bool operator==(const WanConfig&) const = default;
};

}  // namespace quorvi::identity
