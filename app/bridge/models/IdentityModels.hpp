// This device's identity, its trust list, its WAN settings and the devices seen on the local
// network, as the core writes them in JSON (keys = field names). Strict: a required key must be
// present with its type; an optional key missing or null is absent; unknown keys are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

// One device seen on the local network.
struct DiscoveredPeer {
    std::string device_id;
    std::string device_name;
    std::string os;
    std::vector<std::string> addresses;
    std::uint16_t port = 0;
    std::uint32_t protocol_version = 0;
    std::optional<std::string> device_code;
    std::optional<std::string> endpoint_id;

    // The address to dial: the first IPv4 address (no colon), else the first address; none when
    // the peer has no address (the core drops loopback addresses, so none is ever made up).
    std::optional<std::string> preferredIP() const;
    bool operator==(const DiscoveredPeer&) const = default;
};

struct WanConfigModel {
    std::string coord_url;
    std::string relay_url;
    std::optional<std::string> relay_auth_token;
    bool enable_public_fallback = true;
    bool allow_insecure_tls = false;

    bool operator==(const WanConfigModel&) const = default;
};

struct TrustedPeerModel {
    std::string device_id;
    std::string device_name;
    std::string cert_fingerprint;
    std::string endpoint_id;
    std::string device_code;
    std::string last_relay_url;
    std::string last_ticket;
    std::uint64_t last_connected_ms = 0;

    // A nine-character code as "123 456 789"; any other length unchanged.
    std::string formattedCode() const;
    bool operator==(const TrustedPeerModel&) const = default;
};

struct IdentitySnapshotModel {
    std::string device_id;
    std::string device_name;
    std::string device_code;
    std::string formatted_code;
    std::string endpoint_id;
    std::string host_ticket;
    std::string coord_status;
    WanConfigModel wan_config;
    std::vector<TrustedPeerModel> trusted_peers;

    bool operator==(const IdentitySnapshotModel&) const = default;
};

std::optional<std::vector<DiscoveredPeer>> decodeDiscoveredPeers(std::string_view json);
// The host of a runtime's live client session, as it named itself in its answer to our Hello.
struct SessionPeerModel {
    std::string device_id;
    std::string device_name;

    bool operator==(const SessionPeerModel&) const = default;
};

std::optional<IdentitySnapshotModel> decodeIdentitySnapshot(std::string_view json);
std::optional<SessionPeerModel> decodeSessionPeer(std::string_view json);
std::optional<WanConfigModel> decodeWanConfig(std::string_view json);
std::optional<std::vector<TrustedPeerModel>> decodeTrustedPeers(std::string_view json);
// Arrays that the decoders above read back as the same models (an absent optional key left out).
std::optional<std::string> encodeDiscoveredPeers(std::span<const DiscoveredPeer> peers);
std::optional<std::string> encodeTrustedPeers(std::span<const TrustedPeerModel> peers);
// "relay_auth_token" only when the model has one (an empty token is written as "").
std::optional<std::string> encodeWanConfig(const WanConfigModel& config);

}  // namespace quorvi::app
