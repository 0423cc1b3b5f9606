#include "core/handshake/ChannelAuthProof.hpp"

#include "core/identity/Encoding.hpp"
#include "core/identity/IdentityLog.hpp"
#include "core/identity/PublicKeyText.hpp"

#include <sodium.h>

namespace quorvi::handshake {

namespace {

// prefix || binding || device id, the bytes that are signed and verified.
identity::Bytes signed_message(const ChannelBinding& binding, std::string_view device_id) {
    identity::Bytes message;
    message.reserve(kChannelProofPrefix.size() + binding.size() + device_id.size());
    const auto prefix = identity::as_bytes(kChannelProofPrefix);
    message.insert(message.end(), prefix.begin(), prefix.end());
    message.insert(message.end(), binding.begin(), binding.end());
    const auto id = identity::as_bytes(device_id);
    message.insert(message.end(), id.begin(), id.end());
    return message;
}

std::optional<ChannelBinding> exporter_binding(const quic::Connection& connection) {
    auto bytes = connection.export_keying_material(kChannelProofExporterLabel, {}, ChannelBinding{}.size());
    if (!bytes) {
        // The error names the TLS failure only; it carries no key material.
        identity::log_debug("channel proof: keying-material export failed: {}", bytes.error().to_string());
        return std::nullopt;
    }
    ChannelBinding binding{};
    std::copy(bytes->begin(), bytes->end(), binding.begin());
    sodium_memzero(bytes->data(), bytes->size());
    return binding;
}

}  // namespace

std::optional<ChannelBinding> channel_binding(const transport::SessionBackend& connection) {
    // Both connection kinds run TLS 1.3 in the same QUIC engine and offer its exporter.
    return exporter_binding(connection.connection());
}

std::string sign_channel_proof(const identity::Ed25519SecretKey& key, std::string_view device_id,
                               const std::optional<ChannelBinding>& binding) {
    std::string key_text = identity::public_key_text(key.public_key());
    if (!binding) return key_text;
    auto message = signed_message(*binding, device_id);
    const auto signature = key.sign(message);
    sodium_memzero(message.data(), message.size());
    return key_text + ":" + identity::to_hex(signature);
}

std::optional<std::string> verify_channel_proof(std::string_view proof, std::string_view claimed_device_id,
                                                const ChannelBinding& binding) {
    const auto colon = proof.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto key = identity::parse_public_key_text(proof.substr(0, colon));
    if (!key) return std::nullopt;
    // Hexadecimal in either case; a second colon makes it invalid.
    const auto signature = identity::from_hex(proof.substr(colon + 1));
    if (!signature || signature->size() != identity::Ed25519Signature{}.size()) return std::nullopt;
    auto message = signed_message(binding, claimed_device_id);
    const bool holds = identity::ed25519_verify_strict(
        *key, message, std::span<const std::uint8_t, 64>(signature->data(), 64));
    sodium_memzero(message.data(), message.size());
    if (!holds) return std::nullopt;
    return identity::public_key_text(*key);
}

std::string create_channel_auth_proof(const identity::DeviceIdentity& identity,
                                      const transport::SessionBackend& connection) {
    auto binding = channel_binding(connection);
    auto proof = sign_channel_proof(identity.p2p_secret, identity.device_id, binding);
    if (binding) sodium_memzero(binding->data(), binding->size());
    return proof;
}

std::optional<std::string> verify_channel_auth_proof(std::string_view proof, std::string_view claimed_device_id,
                                                     const transport::SessionBackend& connection) {
    switch (connection.kind()) {
        case transport::BackendKind::Lan: {
            auto binding = channel_binding(connection);
            if (!binding) return std::nullopt;
            auto verified = verify_channel_proof(proof, claimed_device_id, *binding);
            sodium_memzero(binding->data(), binding->size());
            return verified;
        }
        case transport::BackendKind::PeerToPeer: {
            // The connection's own handshake authenticated the remote endpoint id (the key of
            // the client certificate, equal to the key its packets came from; the server's key
            // equal to the dialled id): that is the peer's key, whatever the proof says.
            const auto& remote = connection.remote_endpoint_id();
            if (!remote) return std::nullopt;
            return identity::public_key_text(*remote);
        }
    }
    return std::nullopt;
}

}  // namespace quorvi::handshake
