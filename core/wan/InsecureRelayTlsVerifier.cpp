/*
 * Answers a TLS client's questions about a server certificate with fixed values. The verifier
 * holds no state and looks at neither the certificates nor the provider, so its instances are
 * interchangeable. The scheme list still matters, because it names the signatures with which a
 * server may prove its key.
 */
#include "core/wan/InsecureRelayTlsVerifier.hpp"

#include <array>

namespace quorvi::wan {
namespace {

// The default provider's schemes, strongest first.
constexpr std::array<std::string_view, 9> kSignatureSchemes = {
    "ecdsa_secp384r1_sha384", "ecdsa_secp256r1_sha256", "ed25519",
    "rsa_pss_rsae_sha512",    "rsa_pss_rsae_sha384",    "rsa_pss_rsae_sha256",
    "rsa_pkcs1_sha512",       "rsa_pkcs1_sha384",       "rsa_pkcs1_sha256"};

}  // namespace

std::string_view InsecureRelayTlsVerifier::debug_text() const { return "InsecureRelayTlsVerifier"; }

bool InsecureRelayTlsVerifier::verify_server_cert(const ServerCertificates&) const { return true; }

std::span<const std::string_view> InsecureRelayTlsVerifier::supported_signature_schemes() const {
    // The span views an array of static lifetime, so it stays valid after the verifier is gone.
    return kSignatureSchemes;
}

bool InsecureRelayTlsVerifier::requires_raw_public_keys() const { return false; }

std::vector<std::vector<std::uint8_t>> InsecureRelayTlsVerifier::root_hint_subjects() const { return {}; }

std::shared_ptr<const TlsServerCertVerifier> insecure_relay_tls_verifier_factory(OSSL_LIB_CTX*) {
    return std::make_shared<const InsecureRelayTlsVerifier>();
}

}  // namespace quorvi::wan
