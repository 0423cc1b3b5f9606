#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/error/QuorviError.hpp"

struct gnutls_certificate_credentials_st;

namespace quorvi::quic {

enum class EncodingFormat { Der, Pem };

// A certificate chain and its private key (Ed25519 or any key GnuTLS accepts), loaded once and
// shared read-only by every connection that presents it.
class TlsCredentials {
public:
    // `certificate_chain`: the leaf first (DER: one certificate; PEM: one or more blocks).
    // `private_key`: PKCS#8 or the key's native form, unencrypted.
    // Fails with QuorviError::Tls when GnuTLS rejects the certificate or the key.
    static Result<std::shared_ptr<const TlsCredentials>> load(
        std::span<const std::uint8_t> certificate_chain, std::span<const std::uint8_t> private_key,
        EncodingFormat format);

    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    // DER of the leaf certificate.
    const std::vector<std::uint8_t>& leaf_der() const noexcept { return leaf_der_; }
    gnutls_certificate_credentials_st* native_handle() const noexcept { return cred_; }

private:
    TlsCredentials() = default;
    gnutls_certificate_credentials_st* cred_ = nullptr;
    std::vector<std::uint8_t> leaf_der_;
};

// Decides whether the peer's certificate is acceptable. It receives the DER of the peer's leaf
// certificate and replaces the chain-of-trust check only: the TLS handshake signature is still
// checked, so the peer must hold the certificate's private key. A rejection ends the handshake;
// the error's detail text travels into the connection error. Called on the connection's strand
// during the handshake: it must not block.
using CertificateVerifier = std::function<Result<void>(std::span<const std::uint8_t> leaf_der)>;

}  // namespace quorvi::quic
