#pragma once

// The public relays of the peer-to-peer endpoint's public preset: the built-in relay, or the
// relays named by the environment variable QUORVI_PUBLIC_RELAYS when it is set (the form of the
// `relay_url` setting: URLs separated by white space, ',' or ';'; empty means no public relay).
// Tests set it empty, so that nothing reaches the built-in relay.

#include "core/wan/RelayConfig.hpp"

#include <string_view>
#include <vector>

namespace quorvi::wan {

inline constexpr std::string_view kPublicRelaysVariable = "QUORVI_PUBLIC_RELAYS";

std::vector<RelayUrl> public_relay_urls();

// Their relay entries: no access token; QUIC address discovery by the host rules of
// build_relay_config (the built-in relay sits behind the content-delivery network).
std::vector<RelayConfig> public_relay_configs();

}  // namespace quorvi::wan
