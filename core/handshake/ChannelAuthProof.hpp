#pragma once

// The channel authentication proof that each side of the handshake carries in the `public_key`
// field of its Hello or HelloAck: "{key}:{signature}", the signer's peer-to-peer public key as
// text and an Ed25519 signature in 128 lowercase hexadecimal digits over
//
//     proof prefix (12 bytes) || exporter output of this connection (32 bytes) || device id
//
// The exporter output ties the proof to the TLS session of one connection, so a proof copied
// from another connection does not verify; the device id ties it to the signer's claim.
//
// Both operations are synchronous computations on the connection's TLS state and may be called
// from any task. Neither logs nor returns key material, exporter output or signatures.

#include "core/identity/DeviceIdentity.hpp"
#include "core/identity/Ed25519Key.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/transport/SessionBackend.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvi::handshake {

using protocol::kChannelProofExporterLabel;
using protocol::kChannelProofPrefix;

using ChannelBinding = std::array<std::uint8_t, protocol::kChannelProofExporterLength>;

// The connection's 32 exporter bytes for the proof (the proof label, an empty context);
// nothing when the connection cannot give them.
std::optional<ChannelBinding> channel_binding(const transport::SessionBackend& connection);

// The local proof on this connection. Never fails: when the exporter fails it degrades to the
// bare public-key text (64 digits, no colon), which no LAN peer accepts.
std::string create_channel_auth_proof(const identity::DeviceIdentity& identity,
                                      const transport::SessionBackend& connection);

// The peer's public-key text (64 lowercase hexadecimal digits) when its proof holds for the
// device id it claims on this connection; nothing otherwise, whatever the reason.
std::optional<std::string> verify_channel_auth_proof(std::string_view proof,
                                                     std::string_view claimed_device_id,
                                                     const transport::SessionBackend& connection);

// The two operations on given exporter bytes, for connections that offer an exporter. The
// signing side writes the bare key text when it has no binding.
std::string sign_channel_proof(const identity::Ed25519SecretKey& key, std::string_view device_id,
                               const std::optional<ChannelBinding>& binding);
std::optional<std::string> verify_channel_proof(std::string_view proof, std::string_view claimed_device_id,
                                                const ChannelBinding& binding);

}  // namespace quorvi::handshake
