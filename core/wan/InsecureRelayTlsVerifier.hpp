#pragma once

// The server-certificate verifier for relays while the user allows insecure TLS (the WAN
// setting `allow_insecure_tls`, for self-hosted relays with self-signed certificates): any
// certificate is accepted whatever its chain, name or dates, but the server must still prove
// that it holds the certificate's key, with one of the usual signature schemes.

#include "core/wan/TlsServerCertVerifier.hpp"

namespace quorvi::wan {

class InsecureRelayTlsVerifier final : public TlsServerCertVerifier {
public:
    std::string_view debug_text() const override;
    bool verify_server_cert(const ServerCertificates& presented) const override;
    std::span<const std::string_view> supported_signature_schemes() const override;
    bool requires_raw_public_keys() const override;
    std::vector<std::vector<std::uint8_t>> root_hint_subjects() const override;
};

// The verifier factory installed while insecure TLS is allowed: a new InsecureRelayTlsVerifier,
// whatever the provider.
std::shared_ptr<const TlsServerCertVerifier> insecure_relay_tls_verifier_factory(OSSL_LIB_CTX* provider);

}  // namespace quorvi::wan
