// The kind of path a host's client link takes; raw values "lan", "wan_direct", "wan_relay".
#pragma once

#include <optional>
#include <string_view>

namespace quorvi::app {

enum class StreamNetworkTier { lan, wan_direct, wan_relay };

constexpr std::string_view streamNetworkTierRaw(StreamNetworkTier tier) {
    switch (tier) {
        case StreamNetworkTier::lan: return "lan";
        case StreamNetworkTier::wan_direct: return "wan_direct";
        case StreamNetworkTier::wan_relay: return "wan_relay";
    }
    return "lan";
}

constexpr std::optional<StreamNetworkTier> streamNetworkTierFromRaw(std::string_view raw) {
    if (raw == "lan") return StreamNetworkTier::lan;
    if (raw == "wan_direct") return StreamNetworkTier::wan_direct;
    if (raw == "wan_relay") return StreamNetworkTier::wan_relay;
    return std::nullopt;
}

// The localisation key of the tier's name.
constexpr std::string_view streamNetworkTierKey(StreamNetworkTier tier) {
    switch (tier) {
        case StreamNetworkTier::lan: return "tier.lan";
        case StreamNetworkTier::wan_direct: return "tier.wan_direct";
        case StreamNetworkTier::wan_relay: return "tier.wan_relay";
    }
    return "tier.lan";
}

}  // namespace quorvi::app
