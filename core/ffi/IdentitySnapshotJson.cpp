/*
 * Flattens an identity copy and two status texts into one JSON string. The peers are copied out of
 * their map into a vector first, because the display order depends on time and not on the map's
 * key.
 */
#include "core/ffi/IdentitySnapshotJson.hpp"

#include "core/identity/DeviceCode.hpp"
#include "core/identity/PublicKeyText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace quorvi::ffi {

std::string identity_snapshot_json(const identity::DeviceIdentity& snapshot, std::string_view host_ticket,
                                   std::string_view coord_status) {
    std::vector<identity::TrustedPeer> peers;
    peers.reserve(snapshot.trusted_peers.size());
    for (const auto& [id, peer] : snapshot.trusted_peers) peers.push_back(peer);
    // Times 50, 90, 50 come out as 90, 50, 50, with the two equal ones in the map's order; a plain
    // sort could swap them between calls.
    std::stable_sort(peers.begin(), peers.end(), [](const auto& a, const auto& b) {
        return a.last_connected_ms > b.last_connected_ms;
    });

    // ordered_json keeps insertion order, so the order of these assignments is the output order.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["device_id"] = snapshot.device_id;
    object["device_name"] = snapshot.device_name;
    object["device_code"] = snapshot.device_code;
    object["formatted_code"] = identity::format_device_code(snapshot.device_code);
    object["endpoint_id"] = identity::public_key_text(snapshot.endpoint_public_key());
    object["host_ticket"] = std::string(host_ticket);
    object["coord_status"] = std::string(coord_status);
    identity::add_wan_config_member(object, "wan_config", snapshot.wan_config);
    identity::add_trusted_peers_member(object, "trusted_peers", peers);
    return object.dump();
}

}  // namespace quorvi::ffi
