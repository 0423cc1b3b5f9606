#pragma once

// The certificate an endpoint presents on every peer-to-peer connection, as server and as client:
// self-signed over its Ed25519 endpoint key, so that the TLS handshake proves the endpoint id.
// The peer reads the id back from the certificate's public key; nothing else in it matters.

#include "core/error/QuorviError.hpp"
#include "core/identity/Ed25519Key.hpp"
#include "core/transport/quic/TlsCredentials.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace quorvi::p2p {

// A self-signed X.509 certificate over `key`, loaded as TLS credentials. Failure:
// QuorviError::Tls naming the GnuTLS step that failed.
Result<std::shared_ptr<const quic::TlsCredentials>> endpoint_credentials(const identity::Ed25519SecretKey& key);

// The endpoint id a leaf certificate carries: its Ed25519 public key. Nothing for DER that does
// not parse or a key of another kind.
std::optional<identity::Ed25519PublicKey> endpoint_id_of_certificate(std::span<const std::uint8_t> der);

}  // namespace quorvi::p2p
