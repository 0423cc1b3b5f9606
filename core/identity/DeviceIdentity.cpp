#include "core/identity/DeviceIdentity.hpp"

#include "core/identity/Certificate.hpp"
#include "core/identity/ConfigDir.hpp"
#include "core/identity/DeviceCode.hpp"
#include "core/identity/IdentityFile.hpp"
#include "core/identity/IdentityLog.hpp"
#include "core/identity/Random.hpp"
#include "core/identity/Text.hpp"

#include <fmt/ranges.h>

#include <string>
#include <vector>

namespace quorvi::identity {
namespace {

// An identity read from a parsed file, and whether the file needs rewriting after repairs.
struct LoadedFile {
    DeviceIdentity identity;
    DeviceConfig image;
    bool rewrite = false;
};

// Turns the file text into an identity, repairing what can be repaired. A failure means the
// file's format is unusable; the reason never quotes the file's content.
std::expected<LoadedFile, std::string> identity_from_text(const std::string& text,
                                                          const std::filesystem::path& path) {
    if (!is_valid_utf8(text)) return std::unexpected(std::string("the file is not valid UTF-8"));
    auto parsed = parse_device_config(text);
    if (!parsed) return std::unexpected(parsed.error());
    DeviceConfig image = std::move(*parsed);
    if (is_blank(image.device_id)) return std::unexpected(std::string("blank device id"));
    auto cert_der = pem_to_der(image.cert_pem);
    if (!cert_der) return std::unexpected("certificate: " + cert_der.error().detail());
    auto key_der = pem_to_der(image.key_pem);
    if (!key_der) return std::unexpected("private key: " + key_der.error().detail());
    if (cert_der->empty()) return std::unexpected(std::string("empty certificate"));
    if (key_der->empty()) return std::unexpected(std::string("empty private key"));

    bool rewrite = false;
    std::optional<Ed25519SecretKey> secret = decode_secret_hex(image.p2p_secret_hex);
    if (!secret) {
        secret = generate_p2p_secret();
        image.p2p_secret_hex = to_hex(secret->secret_bytes());
        rewrite = true;
    }
    std::string code = normalize_device_code(image.device_code);
    if (code.size() != 9) {
        code = derive_device_code(secret->public_key());
        image.device_code = code;
        rewrite = true;
    }
    WanConfig& wan = image.wan_config;
    const std::string default_coord = default_coord_url();
    if (is_blank(wan.coord_url)) {
        wan.coord_url = default_coord;
        rewrite = true;
    }
    // Only a relay text of blanks needs the repair: an empty one is what the repair writes, and
    // rewriting it would make every load a write.
    if (!wan.relay_url.empty() && is_blank(wan.relay_url) &&
        trim_unicode_whitespace(wan.coord_url) == default_coord) {
        wan.relay_url.clear();
        rewrite = true;
    }

    DeviceIdentity identity{
        .device_id = image.device_id,
        .device_name = image.device_name,
        .cert_der = std::move(*cert_der),
        .key_der = std::move(*key_der),
        .cert_fingerprint = {},
        .device_code = std::move(code),
        .wan_config = wan,
        .identity_path = path,
        .trusted_peers = image.trusted_peers,
        .p2p_secret = std::move(*secret),
    };
    identity.cert_fingerprint = sha256_hex(identity.cert_der);
    return LoadedFile{std::move(identity), std::move(image), rewrite};
}

// Moves an unreadable identity file out of the way, replacing an older one set aside.
void set_aside_corrupt(const std::filesystem::path& dir, const std::filesystem::path& file) {
    const auto corrupt = dir / kCorruptIdentityFileName;
    std::error_code ec;
    std::filesystem::remove(corrupt, ec);
    std::filesystem::rename(file, corrupt, ec);
    if (ec) {
        log_warn("could not set the unreadable identity file aside: {}", ec.message());
        return;
    }
    // It may still hold the device's keys: owner-only, like the identity file itself, even when
    // the unreadable file had been opened up by hand.
    std::filesystem::permissions(corrupt, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    if (ec) log_warn("could not restrict the set-aside identity file: {}", ec.message());
}

// The identity file holds the device's private keys. A configuration directory or an existing
// file that group or others can reach (opened up by hand, or copied back from a backup) is made
// owner-only again, with one warning; a failure to do so is a warning too, never a failed load.
void keep_private(const std::filesystem::path& dir, const std::filesystem::path* file) {
    std::vector<std::string> narrowed;
    const auto narrow = [&narrowed](const std::filesystem::path& path, unsigned mode) {
        auto changed = narrow_to_owner(path, mode);
        if (!changed) {
            log_warn("could not restrict {} to its owner: {}", path.string(), changed.error().to_string());
        } else if (*changed) {
            narrowed.push_back(path.string());
        }
    };
    narrow(dir, 0700);
    if (file != nullptr) narrow(*file, 0600);
    if (!narrowed.empty()) {
        log_warn("identity was accessible to other users; restricted to its owner: {}",
                 fmt::join(narrowed, ", "));
    }
}

Result<void> write_image(const DeviceConfig& image, const std::filesystem::path& path) {
    auto text = serialize_device_config(image);
    if (!text) return fail(text.error());
    return write_identity_atomic(path, as_bytes(*text));
}

}  // namespace

Result<DeviceIdentity> DeviceIdentity::generate(std::string device_name) {
    std::string id = new_uuid_v4();
    auto cert = generate_self_signed(id);
    if (!cert) return fail(cert.error());
    Ed25519SecretKey secret = generate_p2p_secret();
    std::string code = derive_device_code(secret.public_key());
    DeviceIdentity identity{
        .device_id = std::move(id),
        .device_name = std::move(device_name),
        .cert_der = std::move(cert->cert_der),
        .key_der = std::move(cert->key_der),
        .cert_fingerprint = {},
        .device_code = std::move(code),
        .wan_config = {},
        .identity_path = {},
        .trusted_peers = {},
        .p2p_secret = std::move(secret),
    };
    identity.cert_fingerprint = sha256_hex(identity.cert_der);
    return identity;
}

Result<DeviceIdentity> DeviceIdentity::load_or_create(
    const std::optional<std::filesystem::path>& config_dir,
    const std::optional<std::string>& device_name) {
    const std::filesystem::path dir = config_dir.value_or(default_config_dir());
    if (auto r = create_private_directories(dir); !r) return fail(r.error());
    const std::filesystem::path path = dir / kIdentityFileName;

    // Creation and repair run under the file lock, so two processes starting together end up
    // with one identity rather than each writing its own.
    const IdentityFileLock lock = IdentityFileLock::acquire(path);

    auto text = read_file_if_exists(path);
    if (!text) return fail(text.error());  // an I/O failure: leave the file alone
    keep_private(dir, *text ? &path : nullptr);
    if (*text) {
        auto loaded = identity_from_text(**text, path);
        if (loaded) {
            if (loaded->rewrite) {
                if (auto w = write_image(loaded->image, path); !w) {
                    log_warn("repaired identity could not be written: {}", w.error().to_string());
                }
            }
            return std::move(loaded->identity);
        }
        log_warn("identity file unreadable ({}); setting it aside and creating a new identity",
                 loaded.error());
        set_aside_corrupt(dir, path);
    }

    auto identity = generate(device_name ? *device_name : default_device_name());
    if (!identity) return fail(identity.error());
    identity->identity_path = path;
    if (auto w = write_image(identity->rebuild_device_config(), path); !w) return fail(w.error());
    return identity;
}

DeviceConfig DeviceIdentity::rebuild_device_config() const {
    return DeviceConfig{
        .device_id = device_id,
        .device_name = device_name,
        .cert_pem = der_to_pem(kCertificatePemLabel, cert_der),
        .key_pem = der_to_pem(kPrivateKeyPemLabel, key_der),
        .p2p_secret_hex = to_hex(p2p_secret.secret_bytes()),
        .device_code = device_code,
        .wan_config = wan_config,
        .trusted_peers = trusted_peers,
    };
}

Result<void> DeviceIdentity::persist_to_disk() {
    if (identity_path.empty()) return ok();
    const IdentityFileLock lock = IdentityFileLock::acquire(identity_path);

    // The file's current content is the base; anything unreadable falls back to memory.
    std::optional<DeviceConfig> base;
    if (auto text = read_file_if_exists(identity_path); text && *text) {
        if (auto parsed = parse_device_config(**text)) base = std::move(*parsed);
    }
    if (!base) base = rebuild_device_config();

    base->p2p_secret_hex = to_hex(p2p_secret.secret_bytes());
    base->device_code = device_code;
    base->wan_config = wan_config;
    for (const auto& [key, peer] : trusted_peers) {
        auto it = base->trusted_peers.find(key);
        if (it != base->trusted_peers.end() &&
            it->second.last_connected_ms > peer.last_connected_ms) {
            continue;  // the file's copy is newer
        }
        base->trusted_peers[key] = peer;
    }
    trusted_peers = base->trusted_peers;
    return write_image(*base, identity_path);
}

TlsCertAndKey DeviceIdentity::tls_cert_and_key() const {
    return TlsCertAndKey{.cert_chain_der = {cert_der}, .key_pkcs8_der = key_der};
}

}  // namespace quorvi::identity
