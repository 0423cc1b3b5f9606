// The trust-store operations of DeviceIdentity.

#include "core/identity/DeviceCode.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/identity/IdentityFile.hpp"
#include "core/identity/IdentityLog.hpp"

#include <chrono>

namespace quorvi::identity {

// Milliseconds since the Unix epoch, or 0 for a clock set before it. Whole seconds and the
// remainder are converted separately: 1.234567 s gives 1000 + 234 = 1234.
std::uint64_t now_epoch_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000 +
           static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

// Merges the peer into the map in memory without saving; trust_peer and note_admitted_client both
// go through here.
void DeviceIdentity::store_peer(TrustedPeer peer) {
    if (peer.last_connected_ms == 0) peer.last_connected_ms = now_epoch_ms();
    if (auto it = trusted_peers.find(peer.device_id); it != trusted_peers.end()) {
        const TrustedPeer& old = it->second;
        // A record that brings neither credential counts as the same peer, since it contradicts
        // nothing stored.
        const bool same_credential =
            (!peer.endpoint_id.empty() && peer.endpoint_id == old.endpoint_id) ||
            (!peer.cert_fingerprint.empty() && peer.cert_fingerprint == old.cert_fingerprint) ||
            (peer.endpoint_id.empty() && peer.cert_fingerprint.empty());
        // Inbound permission carries over only with a matching credential; otherwise the flag
        // passed in stands.
        if (same_credential && old.allow_inbound) peer.allow_inbound = true;
        // Empty texts keep their stored values. This must follow the credential comparison:
        // filling a missing fingerprint from the old record first would make a peer with a new
        // endpoint id look like a match and inherit its inbound permission.
        for (auto member : {&TrustedPeer::cert_fingerprint, &TrustedPeer::endpoint_id,
                            &TrustedPeer::device_code, &TrustedPeer::last_relay_url,
                            &TrustedPeer::last_ticket}) {
            if ((peer.*member).empty()) peer.*member = old.*member;
        }
    }
    const std::string key = peer.device_id;
    trusted_peers[key] = std::move(peer);
}

// The map is updated before saving, so it keeps the peer even when an error is returned.
Result<void> DeviceIdentity::trust_peer(TrustedPeer peer) {
    store_peer(std::move(peer));
    return persist_to_disk();
}

// Records an admitted client in memory and reports what changed; nothing is written to disk here.
AdmittedClientChange DeviceIdentity::note_admitted_client(TrustedPeer peer) {
    std::optional<TrustedPeer> before;
    if (auto it = trusted_peers.find(peer.device_id); it != trusted_peers.end()) {
        const TrustedPeer& old = it->second;
        const bool bound = !old.endpoint_id.empty() || !old.cert_fingerprint.empty();
        // The presented id is also compared with the stored fingerprint, because either field can
        // hold a client's credential. A client that presents none cannot replace a record that has
        // one.
        const bool same = !peer.endpoint_id.empty() &&
                          (peer.endpoint_id == old.endpoint_id || peer.endpoint_id == old.cert_fingerprint);
        if (bound && !same) {
            log_warn("peer claims device id {} of a trusted peer with another credential; "
                     "the trust record is kept",
                     peer.device_id);
            return AdmittedClientChange::KeptOther;
        }
        before = old;
    }
    const std::string key = peer.device_id;
    store_peer(std::move(peer));
    if (!before) return AdmittedClientChange::Recorded;
    const TrustedPeer& after = trusted_peers.at(key);
    // The connection time is levelled before comparing, so a reconnect that changes nothing else
    // yields SeenAgain.
    before->last_connected_ms = after.last_connected_ms;
    return *before == after ? AdmittedClientChange::SeenAgain : AdmittedClientChange::Recorded;
}

// Removes the peer from memory and from the identity file, and returns whether either held it. The
// erase in memory comes first, so a later failure returns an error with the entry already gone
// from the map.
Result<bool> DeviceIdentity::remove_trusted_peer(std::string_view device_id) {
    const std::string key(device_id);
    const bool in_memory = trusted_peers.erase(key) > 0;
    if (identity_path.empty()) return in_memory;

    // Held until return, so the read, merge and write below form one step for other processes that
    // take the lock.
    const IdentityFileLock lock = IdentityFileLock::acquire(identity_path);
    auto text = read_file_if_exists(identity_path);
    if (!text) return fail(text.error());
    if (!*text) return in_memory;  // no file: memory only
    auto image = parse_device_config(**text);
    if (!image) return fail(QuorviError::tls(image.error()));

    const bool in_file = image->trusted_peers.erase(key) > 0;
    // Entries found only in the file survive, and for shared ids the copy in memory wins. Had the
    // peer not been erased from memory above, this loop would put it back.
    for (const auto& [k, peer] : trusted_peers) image->trusted_peers[k] = peer;
    trusted_peers = image->trusted_peers;
    auto serialized = serialize_device_config(*image);
    if (!serialized) return fail(serialized.error());
    if (auto w = write_identity_atomic(identity_path, as_bytes(*serialized)); !w) {
        return fail(w.error());
    }
    return in_memory || in_file;
}

// Returns a copy of the first match in device-id order, whether it matched by id, endpoint id or
// code.
std::optional<TrustedPeer> DeviceIdentity::find_trusted_by_code_or_id(
    std::string_view query) const {
    const std::string code = normalize_device_code(query);
    // Codes are compared only when the normalised query has 9 characters, so a stored empty code
    // cannot match.
    const bool by_code = code.size() == 9;
    for (const auto& [key, peer] : trusted_peers) {
        if (peer.device_id == query) return peer;
        if (!peer.endpoint_id.empty() && peer.endpoint_id == query) return peer;
        if (by_code && peer.device_code.size() == 9 && peer.device_code == code) return peer;
    }
    return std::nullopt;
}

bool DeviceIdentity::is_trusted_authenticated(std::string_view device_id,
                                              std::string_view credential) const {
    // An empty credential must fail here, since it would equal an unset endpoint id or fingerprint
    // in the final comparison.
    if (credential.empty() || trusted_peers.empty()) return false;
    auto it = trusted_peers.find(std::string(device_id));
    if (it == trusted_peers.end() || !it->second.allow_inbound) return false;
    return credential == it->second.endpoint_id || credential == it->second.cert_fingerprint;
}

Result<void> DeviceIdentity::set_device_code(std::string code) {
    std::string n = normalize_device_code(code);
    // A code that does not normalise to 9 characters is ignored and still reported as success, as
    // is an unchanged one; neither causes a write.
    if (n.size() != 9 || n == device_code) return ok();
    device_code = std::move(n);
    return persist_to_disk();
}

// An empty span still writes the member, as an empty array; an existing member of that name is
// replaced.
void add_trusted_peers_member(nlohmann::ordered_json& object, std::string_view name,
                              std::span<const TrustedPeer> peers) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& p : peers) list.push_back(trusted_peer_to_json(p));
    object[std::string(name)] = std::move(list);
}

void add_wan_config_member(nlohmann::ordered_json& object, std::string_view name,
                           const WanConfig& wan) {
    object[std::string(name)] = wan_config_to_json(wan);
}

}  // namespace quorvi::identity
