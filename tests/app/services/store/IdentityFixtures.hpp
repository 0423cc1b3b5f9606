// Identity snapshots as the core writes them, for the store's tests.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace quorvi::app::testing {

// Builds the JSON text of an identity with fixed device fields, so that a test varies only what it
// is about. The trust list is put together from trustedPeer objects and handed to identityJson,
// which nests it beside the WAN settings; kStoredWan stands in when a test passes none.
inline const nlohmann::json kStoredWan = {{"coord_url", "https://coord.test"},
                                          {"relay_url", "relay.test:443"},
                                          {"relay_auth_token", ""},
                                          {"enable_public_fallback", true},
                                          {"allow_insecure_tls", false}};

// A snapshot with the given trust list, WAN settings and connection string.
inline std::string identityJson(const nlohmann::json& trustedPeers, const nlohmann::json& wan = kStoredWan,
                                const std::string& ticket = "") {
    // Every inner pair begins with a string, so nlohmann::json reads the braces as one object and
    // not as an array of arrays. The wan and trustedPeers values are nested as given, without a
    // check of their shape.
    return nlohmann::json{{"device_id", "D"},
                          {"device_name", "me"},
                          {"device_code", "123456789"},
                          {"formatted_code", "123 456 789"},
                          {"endpoint_id", "E"},
                          {"host_ticket", ticket},
                          {"coord_status", ""},
                          {"wan_config", wan},
                          {"trusted_peers", trustedPeers}}
        .dump();
}

// One entry of the trust list; only the id, the name and the time of the last connection vary.
inline nlohmann::json trustedPeer(const std::string& id, const std::string& name, std::uint64_t lastMs) {
    return {{"device_id", id},  {"device_name", name}, {"cert_fingerprint", "f"}, {"endpoint_id", ""},
            {"device_code", ""}, {"last_relay_url", ""}, {"last_ticket", ""},     {"last_connected_ms", lastMs}};
}

}  // namespace quorvi::app::testing
