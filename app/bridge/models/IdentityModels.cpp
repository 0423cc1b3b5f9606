/*
 * Converts peers, the identity snapshot and the WAN settings from JSON text, and the peer lists
 * and settings back into it. Decoding ends in the read overloads, where the snapshot's reader
 * builds on those for the settings and the trusted peers. Encoding uses the write overloads for
 * the lists, while the settings are written directly. Two small methods work on decoded data: one
 * chooses an address, the other spaces out a device code.
 */
#include "app/bridge/models/IdentityModels.hpp"

#include "app/bridge/models/ModelJson.hpp"

#include <utility>

namespace quorvi::app {

using json::Json;
using json::optional;
using json::required;

// The last two keys may be missing. The writer leaves them out in the same case, so a peer without
// them comes through encoding and decoding unchanged.
bool read(const Json& value, DiscoveredPeer& out) {
    return value.is_object() && required(value, "device_id", out.device_id) &&
           required(value, "device_name", out.device_name) && required(value, "os", out.os) &&
           required(value, "addresses", out.addresses) && required(value, "port", out.port) &&
           required(value, "protocol_version", out.protocol_version) &&
           optional(value, "device_code", out.device_code) && optional(value, "endpoint_id", out.endpoint_id);
}

// The two switches have to be present, so a missing key fails the settings instead of quietly
// choosing a TLS or fallback behaviour. The token alone may be absent.
bool read(const Json& value, WanConfigModel& out) {
    return value.is_object() && required(value, "coord_url", out.coord_url) &&
           required(value, "relay_url", out.relay_url) &&
           optional(value, "relay_auth_token", out.relay_auth_token) &&
           required(value, "enable_public_fallback", out.enable_public_fallback) &&
           required(value, "allow_insecure_tls", out.allow_insecure_tls);
}

bool read(const Json& value, SessionPeerModel& out) {
    return value.is_object() && required(value, "device_id", out.device_id) &&
           required(value, "device_name", out.device_name);
}

// A trusted peer's texts, each under its field's name, for its reader and its writer.
constexpr std::pair<const char*, std::string TrustedPeerModel::*> kTrustedPeerTexts[] = {
    {"device_id", &TrustedPeerModel::device_id},
    {"device_name", &TrustedPeerModel::device_name},
    {"cert_fingerprint", &TrustedPeerModel::cert_fingerprint},
    {"endpoint_id", &TrustedPeerModel::endpoint_id},
    {"device_code", &TrustedPeerModel::device_code},
    {"last_relay_url", &TrustedPeerModel::last_relay_url},
    {"last_ticket", &TrustedPeerModel::last_ticket},
};

// The table holds the strings only; last_connected_ms is a number and follows after the loop. A
// text added to the table is read and written at once, but texts encoded without that key then no
// longer decode, since each entry is required.
bool read(const Json& value, TrustedPeerModel& out) {
    if (!value.is_object()) {
        return false;
    }
    for (const auto& [key, field] : kTrustedPeerTexts) {
        if (!required(value, key, out.*field)) {
            return false;
        }
    }
    return required(value, "last_connected_ms", out.last_connected_ms);
}

// The caller's list is replaced only when every peer has decoded; one bad entry fails the list and
// leaves out as it was. An empty array succeeds and gives an empty list.
bool read(const Json& value, std::vector<TrustedPeerModel>& out) {
    if (!value.is_array()) {
        return false;
    }
    std::vector<TrustedPeerModel> peers(value.size());
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (!read(value[i], peers[i])) {
            return false;
        }
    }
    out = std::move(peers);
    return true;
}

bool read(const Json& value, std::vector<DiscoveredPeer>& out) {
    if (!value.is_array()) {
        return false;
    }
    std::vector<DiscoveredPeer> peers(value.size());
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (!read(value[i], peers[i])) {
            return false;
        }
    }
    out = std::move(peers);
    return true;
}

// The strictness reaches down into the nested parts: a single trusted peer that lacks a key fails
// the whole snapshot.
bool read(const Json& value, IdentitySnapshotModel& out) {
    return value.is_object() && required(value, "device_id", out.device_id) &&
           required(value, "device_name", out.device_name) && required(value, "device_code", out.device_code) &&
           required(value, "formatted_code", out.formatted_code) &&
           required(value, "endpoint_id", out.endpoint_id) && required(value, "host_ticket", out.host_ticket) &&
           required(value, "coord_status", out.coord_status) && required(value, "wan_config", out.wan_config) &&
           required(value, "trusted_peers", out.trusted_peers);
}

// Takes the first address without a colon, which IPv6 text contains and plain IPv4 text does not.
// An IPv6 entry followed by an IPv4 entry gives the second; two IPv6 entries give the first.
std::optional<std::string> DiscoveredPeer::preferredIP() const {
    for (const std::string& address : addresses) {
        if (address.find(':') == std::string::npos) {
            return address;
        }
    }
    // Has to stand before front(), whose behaviour is undefined on an empty list.
    if (addresses.empty()) {
        return std::nullopt;
    }
    return addresses.front();
}

// "123456789" becomes "123 456 789". The test is on the length in bytes, not on the characters
// being digits, and a code of another length is returned unchanged.
std::string TrustedPeerModel::formattedCode() const {
    if (device_code.size() != 9) {
        return device_code;
    }
    return device_code.substr(0, 3) + " " + device_code.substr(3, 3) + " " + device_code.substr(6, 3);
}

void write(json::JsonWriter& writer, const DiscoveredPeer& peer) {
    writer.beginObject();
    writer.key("device_id").string(peer.device_id);
    writer.key("device_name").string(peer.device_name);
    writer.key("os").string(peer.os);
    writer.key("addresses").beginArray();
    for (const std::string& address : peer.addresses) {
        writer.string(address);
    }
    writer.endArray();
    writer.key("port").unsignedNumber(peer.port);
    writer.key("protocol_version").unsignedNumber(peer.protocol_version);
    if (peer.device_code) {
        writer.key("device_code").string(*peer.device_code);
    }
    if (peer.endpoint_id) {
        writer.key("endpoint_id").string(*peer.endpoint_id);
    }
    writer.endObject();
}

// The keys come out in the order of the table, with last_connected_ms at the end.
void write(json::JsonWriter& writer, const TrustedPeerModel& peer) {
    writer.beginObject();
    for (const auto& [key, field] : kTrustedPeerTexts) {
        writer.key(key).string(peer.*field);
    }
    writer.key("last_connected_ms").unsignedNumber(peer.last_connected_ms);
    writer.endObject();
}

std::optional<std::vector<DiscoveredPeer>> decodeDiscoveredPeers(std::string_view text) {
    return decodeText<std::vector<DiscoveredPeer>>(text);
}

std::optional<IdentitySnapshotModel> decodeIdentitySnapshot(std::string_view text) {
    return decodeText<IdentitySnapshotModel>(text);
}

std::optional<SessionPeerModel> decodeSessionPeer(std::string_view text) {
    return decodeText<SessionPeerModel>(text);
}

std::optional<WanConfigModel> decodeWanConfig(std::string_view text) { return decodeText<WanConfigModel>(text); }

std::optional<std::vector<TrustedPeerModel>> decodeTrustedPeers(std::string_view text) {
    return decodeText<std::vector<TrustedPeerModel>>(text);
}

std::optional<std::string> encodeDiscoveredPeers(std::span<const DiscoveredPeer> peers) { return encodeList(peers); }

std::optional<std::string> encodeTrustedPeers(std::span<const TrustedPeerModel> peers) { return encodeList(peers); }

// The settings are one object and not a list, so this function runs its own writer and has to call
// finish() to get the text.
std::optional<std::string> encodeWanConfig(const WanConfigModel& config) {
    json::JsonWriter writer;
    writer.beginObject();
    writer.key("coord_url").string(config.coord_url);
    writer.key("relay_url").string(config.relay_url);
    // An absent token leaves the key out, and the reader then finds it absent again. A token that
    // is present but empty is written as an empty string.
    if (config.relay_auth_token) {
        writer.key("relay_auth_token").string(*config.relay_auth_token);
    }
    writer.key("enable_public_fallback").boolean(config.enable_public_fallback);
    writer.key("allow_insecure_tls").boolean(config.allow_insecure_tls);
    writer.endObject();
    return writer.finish();
}

}  // namespace quorvi::app
