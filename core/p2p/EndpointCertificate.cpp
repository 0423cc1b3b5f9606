/*
 * Makes a self-signed certificate out of a raw Ed25519 key and, in the other direction, reads the
 * public key back out of a DER certificate. Making one imports the key into GnuTLS, fills in the
 * fields, signs, and passes certificate and key as DER to quic::TlsCredentials::load. Reading one
 * yields a key or nothing, with no reason given for a refusal.
 */
#include "core/p2p/EndpointCertificate.hpp"

#include "core/identity/GnutlsX509.hpp"

#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace quorvi::p2p {
namespace {

using namespace identity::gnutls_x509;

QuorviError step_failed(std::string_view step, int rc) {
    return QuorviError::tls(fmt::format("endpoint certificate: {} failed: {}", step, gnutls_strerror(rc)));
}

constexpr std::string_view kCommonName = "quorvi-endpoint";
constexpr time_t kNotBefore = 157766400;  // 1975-01-01: validity dates are never checked

}  // namespace

Result<std::shared_ptr<const quic::TlsCredentials>> endpoint_credentials(const identity::Ed25519SecretKey& key) {
    gnutls_x509_privkey_t raw_key = nullptr;
    if (int rc = gnutls_x509_privkey_init(&raw_key); rc < 0) return fail(step_failed("key init", rc));
    PrivkeyPtr pk(raw_key);
    std::array<std::uint8_t, 32> pub = key.public_key();
    std::array<std::uint8_t, 32> secret = key.secret_bytes();
    const gnutls_datum_t x{pub.data(), static_cast<unsigned>(pub.size())};
    const gnutls_datum_t k{secret.data(), static_cast<unsigned>(secret.size())};
    // An Ed25519 public key is one 32-byte string, passed as x; there is no y, hence the null.
    const int imported = gnutls_x509_privkey_import_ecc_raw(pk.get(), GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
    // Wiped before the result is checked, so that the failure path clears this copy too. A plain
    // memset of a buffer that is not read again could be optimised away.
    gnutls_memset(secret.data(), 0, secret.size());
    if (imported < 0) return fail(step_failed("key import", imported));

    gnutls_x509_crt_t raw_crt = nullptr;
    if (int rc = gnutls_x509_crt_init(&raw_crt); rc < 0) return fail(step_failed("certificate init", rc));
    CrtPtr crt(raw_crt);
    std::array<std::uint8_t, 16> serial{};
    gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size());
    // Clearing the top bit keeps the DER integer positive and setting the lowest keeps the first
    // byte from being zero: 0x80 becomes 0x01, 0xFF becomes 0x7F.
    serial[0] = static_cast<std::uint8_t>((serial[0] & 0x7F) | 0x01);
    int rc = gnutls_x509_crt_set_version(crt.get(), 3);
    // From here each step runs only if the one before succeeded, so the first error code reaches
    // the shared check below.
    if (rc >= 0) rc = gnutls_x509_crt_set_serial(crt.get(), serial.data(), serial.size());
    if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(crt.get(), kNotBefore);
    if (rc >= 0) rc = gnutls_x509_crt_set_expiration_time(crt.get(), GNUTLS_X509_NO_WELL_DEFINED_EXPIRATION);
    if (rc >= 0) rc = gnutls_x509_crt_set_key(crt.get(), pk.get());
    if (rc >= 0) {
        rc = gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0, kCommonName.data(),
                                           static_cast<unsigned>(kCommonName.size()));
    }
    if (rc < 0) return fail(step_failed("certificate parameters", rc));
    // Subject and issuer are the same certificate, which makes it self-signed. The signature
    // covers the fields, so they must all be set before this.
    if (rc = gnutls_x509_crt_sign2(crt.get(), crt.get(), pk.get(), GNUTLS_DIG_UNKNOWN, 0); rc < 0) {
        return fail(step_failed("self-signature", rc));
    }
    Datum cert_der;
    Datum key_der;
    rc = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, &cert_der.d);
    if (rc >= 0) {
        rc = gnutls_x509_privkey_export2_pkcs8(pk.get(), GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &key_der.d);
    }
    if (rc < 0) return fail(step_failed("export", rc));
    return quic::TlsCredentials::load(cert_der.bytes(), key_der.bytes(), quic::EncodingFormat::Der);
}

std::optional<identity::Ed25519PublicKey> endpoint_id_of_certificate(std::span<const std::uint8_t> der) {
    if (der.empty()) return std::nullopt;
    gnutls_x509_crt_t raw = nullptr;
    if (gnutls_x509_crt_init(&raw) < 0) return std::nullopt;
    CrtPtr crt(raw);
    // The datum type has no const form; the import only reads the bytes.
    const gnutls_datum_t in{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
    if (gnutls_x509_crt_import(crt.get(), &in, GNUTLS_X509_FMT_DER) < 0) return std::nullopt;
    if (gnutls_x509_crt_get_pk_algorithm(crt.get(), nullptr) != GNUTLS_PK_EDDSA_ED25519) return std::nullopt;
    gnutls_ecc_curve_t curve{};
    Datum x;
    if (gnutls_x509_crt_get_pk_ecc_raw(crt.get(), &curve, &x.d, nullptr) < 0) return std::nullopt;
    // The size must be settled before the memcpy, which copies id.size() bytes whatever the datum
    // holds.
    if (curve != GNUTLS_ECC_CURVE_ED25519 || x.d.size != 32) return std::nullopt;
    identity::Ed25519PublicKey id{};
    std::memcpy(id.data(), x.d.data, id.size());
    return id;
}

}  // namespace quorvi::p2p
