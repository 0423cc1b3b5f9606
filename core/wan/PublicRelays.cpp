/*
 * Picks the public relays from the environment or the built-in default, and builds their entries
 * without response headers or a token.
 */
#include "core/wan/PublicRelays.hpp"

#include "core/wan/RelayEndpoints.hpp"

#include <cstdlib>
#include <string>

namespace quorvi::wan {

std::vector<RelayUrl> public_relay_urls() {
    // The name is copied into a string because getenv needs a terminating null, which a
    // string_view does not promise.
    if (const char* configured = std::getenv(std::string(kPublicRelaysVariable).c_str())) {
        return parse_custom_relay_urls(configured);
    }
    // The built-in URL must parse, as the result is dereferenced unchecked.
    return {*RelayUrl::parse(kDefaultRelayUrl)};
}

std::vector<RelayConfig> public_relay_configs() {
    std::vector<RelayConfig> configs;
    for (const auto& url : public_relay_urls()) configs.push_back(build_relay_config(url, std::nullopt, ""));
    return configs;
}

}  // namespace quorvi::wan
