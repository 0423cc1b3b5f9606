#pragma once

// The engine's DTLS identity: a fresh self-signed certificate over an ECDSA P-256 key, and the
// SHA-256 fingerprint of its DER form that the SDP answer announces.

#include "core/webrtc/SdpOffer.hpp"

#include <expected>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace quorvi::webrtc {

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

class DtlsCertificate {
public:
    static std::expected<DtlsCertificate, std::string> generate();

    EVP_PKEY* key() const { return key_.get(); }
    X509* certificate() const { return cert_.get(); }
    const CertificateFingerprint& fingerprint() const { return fingerprint_; }

private:
    DtlsCertificate() = default;
    std::shared_ptr<EVP_PKEY> key_;
    std::shared_ptr<X509> cert_;
    CertificateFingerprint fingerprint_{};
};

// SHA-256 over a certificate's DER bytes.
std::expected<CertificateFingerprint, std::string> certificate_fingerprint(X509* certificate);

}  // namespace quorvi::webrtc
