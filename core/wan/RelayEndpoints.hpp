#pragma once

// Built-in names of the relay service: the application's default public relay, and the domain
// suffixes of the content-delivery network that relays may sit behind. Nothing connects to these
// names by itself; the relay configuration compares hosts against them.

#include <string_view>

namespace quorvi::wan {

// The relay the application offers as its default relay URL.
inline constexpr std::string_view kDefaultRelayHost = "relay.quorvi.app";
inline constexpr std::string_view kDefaultRelayUrl = "https://relay.quorvi.app";

// Hosts of the content-delivery network's serverless workers and of its quick tunnels.
inline constexpr std::string_view kCdnWorkerSuffix = ".workers.dev";
inline constexpr std::string_view kCdnQuickTunnelSuffix = ".trycloudflare.com";

}  // namespace quorvi::wan
