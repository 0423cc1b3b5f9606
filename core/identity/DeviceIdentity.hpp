#pragma once

// The device's persistent identity and its trust store, kept in "identity.json".
//
// A `DeviceIdentity` is a plain value: copying copies every field, keys included, which is how
// callers take a snapshot. It holds secrets (the certificate's private key, the peer-to-peer
// secret, the relay access token) and therefore has no text, stream or log form.
//
// Concurrency: no lock of its own. Within a process, the owner serialises every call on one
// identity (one mutex per identity file). Between processes, every read-merge-write of the
// file runs under an advisory lock on "identity.json.lock", so concurrent writers lose
// nothing.

#include "core/error/QuorviError.hpp"
#include "core/identity/DeviceConfig.hpp"
#include "core/identity/Ed25519Key.hpp"
#include "core/identity/Encoding.hpp"
#include "core/identity/TrustedPeer.hpp"
#include "core/identity/WanConfig.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvi::identity {

// The certificate chain (exactly one certificate) and PKCS#8 key for the LAN TLS server.
struct TlsCertAndKey {
    std::vector<Bytes> cert_chain_der;
    Bytes key_pkcs8_der;
};

// What recording an admitted client changed in the trust store.
enum class AdmittedClientChange {
    KeptOther,  // the device id is bound to another credential: nothing changed
    SeenAgain,  // the client's record only took the new last-connected time
    Recorded,   // a new record, or a member other than the time changed
};

struct DeviceIdentity {
    std::string device_id;
    std::string device_name;
    Bytes cert_der;
    Bytes key_der;                 // PKCS#8
    std::string cert_fingerprint;  // sha256_hex(cert_der); computed, never stored
    std::string device_code;       // nine digits
    WanConfig wan_config;
    std::filesystem::path identity_path;  // empty: never written
    TrustedPeerMap trusted_peers;
    Ed25519SecretKey p2p_secret;  // its public key is the endpoint id and the device code's input

    // ---- Identity and file -------------------------------------------------------------

    // Loads the identity of `config_dir` (default: default_config_dir()), repairing a
    // file with a missing secret, a malformed device code or a blank coordination address,
    // and creates a new one when the file is missing or unreadable as an identity (the damaged
    // file is set aside as "identity.json.corrupt"). The name is used only for a new identity.
    // An I/O failure (not a format failure) fails the call and leaves the file alone. A
    // directory or file that group or others can reach is made owner-only (0700, 0600).
    static Result<DeviceIdentity> load_or_create(
        const std::optional<std::filesystem::path>& config_dir,
        const std::optional<std::string>& device_name);

    // The configuration directory: `QUORVI_CONFIG_DIR` as given when it is not blank;
    // otherwise the user's configuration directory ($XDG_CONFIG_HOME when absolute, else
    // ~/.config; "." when there is no home) joined with "quorvi".
    static std::filesystem::path default_config_dir();

    // A new identity in memory only (`identity_path` empty): random UUID v4 device id, new
    // certificate and peer-to-peer key, derived device code, default WAN settings, no peers.
    static Result<DeviceIdentity> generate(std::string device_name);

    // Writes the identity to `identity_path`, merged with the file's current content: the
    // file's own id, name, certificate and key stay; secret, device code and WAN settings come
    // from memory; a trusted peer that the file has with a later `last_connected_ms` wins, and
    // peers only the file has are kept and taken into memory.
    Result<void> persist_to_disk();

    // The file image of the in-memory identity.
    DeviceConfig rebuild_device_config() const;

    TlsCertAndKey tls_cert_and_key() const;

    // The endpoint id: the peer-to-peer public key.
    const Ed25519PublicKey& endpoint_public_key() const noexcept { return p2p_secret.public_key(); }

    // ---- Trusted peers -----------------------------------------------------------------

    // Inserts or replaces the record (keeping an earned `allow_inbound` and filling empty
    // members from the old record) and saves. The record stays in memory even when saving fails.
    Result<void> trust_peer(TrustedPeer peer);

    // Records a client admitted by the credential it proved (`peer.endpoint_id`, not empty), by
    // trust_peer's rules but in memory only: the caller decides when to save. A record of the
    // same device id that is bound to another credential (its endpoint id or fingerprint set,
    // neither equal to this one) belongs to whoever proved that one: it stays as it is, a
    // warning is logged, and the result is KeptOther. A device id is only a claim; the
    // credential is what the client proved.
    AdmittedClientChange note_admitted_client(TrustedPeer peer);

    // trust_peer's rules applied in memory only; nothing is saved.
    void store_peer(TrustedPeer peer);

    // Removes the record from memory and from the file; true when either had it.
    Result<bool> remove_trusted_peer(std::string_view device_id);

    // The record whose device id or endpoint id equals the query, or whose stored nine-digit
    // code equals the query's normalised code.
    std::optional<TrustedPeer> find_trusted_by_code_or_id(std::string_view query) const;

    // Whether the peer may connect without the access password: a record with
    // `allow_inbound` whose endpoint id or fingerprint equals the non-empty credential.
    bool is_trusted_authenticated(std::string_view device_id, std::string_view credential) const;

    // Stores the code the coordination service assigned (when it normalises to nine digits and
    // differs from the current one) and saves.
    Result<void> set_device_code(std::string code);
};

// Milliseconds since the Unix epoch by the wall clock; 0 before the epoch.
std::uint64_t now_epoch_ms();

// Compact JSON members of the identity snapshot: `name` set to the list of peers (in the
// given order, nine members each) or to the WAN settings (five members). Written with
// `dump()` (no indentation) they have no blanks or line breaks.
void add_trusted_peers_member(nlohmann::ordered_json& object, std::string_view name,
                              std::span<const TrustedPeer> peers);
void add_wan_config_member(nlohmann::ordered_json& object, std::string_view name,
                           const WanConfig& wan);

}  // namespace quorvi::identity
