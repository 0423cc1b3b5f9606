/*
 * Builds a device's self-signed Ed25519 certificate with GnuTLS and converts between DER and PEM.
 * Generation makes the key, fills in the certificate, signs it and only then exports both; a
 * failure at any step returns a Tls error naming the stage. The GnuTLS handles sit in owning
 * pointers from the moment they are initialised, so the early returns release them. The PEM texts
 * are derived from the exported DER, so both forms hold the same bytes.
 */
#include "core/identity/Certificate.hpp"

#include "core/identity/GnutlsX509.hpp"
#include "core/identity/Random.hpp"
#include "core/identity/Text.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <fmt/format.h>
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <memory>

namespace quorvi::identity {
namespace {

using namespace gnutls_x509;

std::string gnutls_reason(int rc) { return gnutls_strerror(rc); }

// A name the certificate can carry as an IA5String DNS name: printable ASCII only.
bool is_ia5_dns_text(std::string_view s) {
    // The range leaves out the space (0x20), DEL (0x7F) and every byte of a non-ASCII UTF-8
    // character. An empty name fails too.
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E) return false;
    }
    return !s.empty();
}

// Certificates are accepted from 1975 on and carry no well-defined expiry: no part of the
// system checks validity dates, and a device certificate must never expire under a user.
constexpr time_t kNotBefore = 157766400;  // 1975-01-01T00:00:00Z

}  // namespace

std::string certificate_common_name(std::string_view device_id) {
    return fmt::format("Quorvi-{}", device_id);
}

std::vector<std::string> certificate_dns_names(std::string_view device_id) {
    // The device id becomes a label of the second name, so an id with a space or a non-ASCII
    // letter makes generate_self_signed fail with "invalid DNS name".
    return {std::string(protocol::kLanServerName),
            fmt::format("{}.{}", device_id, protocol::kLanServerName), "localhost"};
}

Result<SelfSignedCertificate> generate_self_signed(std::string_view device_id) {
    // 1. The key pair.
    gnutls_x509_privkey_t raw_key = nullptr;
    if (int rc = gnutls_x509_privkey_init(&raw_key); rc < 0) {
        return fail(QuorviError::tls(fmt::format("keygen failed: {}", gnutls_reason(rc))));
    }
    PrivkeyPtr key(raw_key);
    // The size argument is 0 because an Ed25519 key has one fixed size.
    if (int rc = gnutls_x509_privkey_generate2(key.get(), GNUTLS_PK_EDDSA_ED25519, 0, 0,
                                                nullptr, 0);
        rc < 0) {
        return fail(QuorviError::tls(fmt::format("keygen failed: {}", gnutls_reason(rc))));
    }

    // 2. Parameters: the DNS names, version, serial number and validity.
    const auto params_failed = [](std::string reason) {
        return fail(QuorviError::tls(fmt::format("cert params failed: {}", reason)));
    };
    const std::vector<std::string> names = certificate_dns_names(device_id);
    for (const auto& name : names) {
        if (!is_ia5_dns_text(name)) {
            return params_failed(fmt::format("invalid DNS name \"{}\"", name));
        }
    }
    gnutls_x509_crt_t raw_crt = nullptr;
    if (int rc = gnutls_x509_crt_init(&raw_crt); rc < 0) return params_failed(gnutls_reason(rc));
    CrtPtr crt(raw_crt);
    std::array<std::uint8_t, 16> serial{};
    for (auto& b : serial) b = static_cast<std::uint8_t>(random_below(256));
    // Clearing the top bit keeps the DER integer positive; setting the lowest bit keeps the first
    // byte from being zero, which would shorten the encoded number. A drawn 0x80 becomes 0x01, and
    // 0xFF becomes 0x7F.
    serial[0] = static_cast<std::uint8_t>((serial[0] & 0x7F) | 0x01);  // positive, 16 bytes
    // From here `rc` carries the first failure through the chain: each later step is skipped once
    // it is negative, and the one test after the loop reports it.
    int rc = gnutls_x509_crt_set_version(crt.get(), 3);
    if (rc >= 0) rc = gnutls_x509_crt_set_serial(crt.get(), serial.data(), serial.size());
    if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(crt.get(), kNotBefore);
    if (rc >= 0) {
        rc = gnutls_x509_crt_set_expiration_time(crt.get(),
                                                 GNUTLS_X509_NO_WELL_DEFINED_EXPIRATION);
    }
    if (rc >= 0) rc = gnutls_x509_crt_set_key(crt.get(), key.get());
    for (const auto& name : names) {
        if (rc < 0) break;
        // The append flag adds each name to the extension; without it a name would replace those
        // set before.
        rc = gnutls_x509_crt_set_subject_alt_name(crt.get(), GNUTLS_SAN_DNSNAME, name.data(),
                                                  static_cast<unsigned>(name.size()),
                                                  GNUTLS_FSAN_APPEND);
    }
    if (rc < 0) return params_failed(gnutls_reason(rc));

    // 3. The subject: the common name only.
    const std::string cn = certificate_common_name(device_id);
    rc = gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(),
                                       static_cast<unsigned>(cn.size()));
    if (rc < 0) return params_failed(gnutls_reason(rc));

    // 4. Self-signature (Ed25519 hashes internally; no separate digest is chosen).
    rc = gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_UNKNOWN, 0);
    if (rc < 0) {
        return fail(QuorviError::tls(fmt::format("self-sign failed: {}", gnutls_reason(rc))));
    }

    // 5. The encodings.
    Datum cert_der;
    Datum key_der;
    rc = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, &cert_der.d);
    if (rc >= 0) {
        // No password and the plain flag: the private key is exported as unencrypted PKCS#8, so
        // `key_der` and `key_pem` are secrets as they stand.
        rc = gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_DER, nullptr,
                                               GNUTLS_PKCS_PLAIN, &key_der.d);
    }
    if (rc < 0) {
        return fail(QuorviError::tls(fmt::format("self-sign failed: {}", gnutls_reason(rc))));
    }
    SelfSignedCertificate out;
    out.cert_der.assign(cert_der.bytes().begin(), cert_der.bytes().end());
    out.key_der.assign(key_der.bytes().begin(), key_der.bytes().end());
    out.cert_pem = der_to_pem(kCertificatePemLabel, out.cert_der);
    out.key_pem = der_to_pem(kPrivateKeyPemLabel, out.key_der);
    return out;
}

std::string der_to_pem(std::string_view label, std::span<const std::uint8_t> der) {
    const std::string body = base64_encode(der);
    std::string pem = fmt::format("-----BEGIN {}-----\n", label);
    // Lines hold 64 characters, the last one what is left: a body of 100 gives lines of 64 and 36.
    // Empty input gives the two marker lines alone.
    for (std::size_t i = 0; i < body.size(); i += 64) {
        pem.append(body, i, 64);
        pem.push_back('\n');
    }
    pem += fmt::format("-----END {}-----\n", label);
    return pem;
}

// Joins all lines that are not markers and decodes the result. The labels are not compared, and
// the bodies of several blocks would run together, so the text should hold a single block.
Result<Bytes> pem_to_der(std::string_view pem) {
    std::string body;
    std::size_t start = 0;
    while (start <= pem.size()) {
        std::size_t end = pem.find('\n', start);
        if (end == std::string_view::npos) end = pem.size();
        std::string_view line = pem.substr(start, end - start);
        // Steps past the newline. After a last line without one, `end` is the size, so `start`
        // becomes size + 1 and the loop ends.
        start = end + 1;
        if (line.starts_with("-----")) continue;
        // Trimming also removes the carriage return that CRLF text leaves at the end of each line,
        // which is not a base64 character.
        body += trim_unicode_whitespace(line);
    }
    auto der = base64_decode_canonical(body);
    if (!der) return fail(QuorviError::tls(fmt::format("invalid PEM base64: {}", der.error())));
    return std::move(*der);
}

}  // namespace quorvi::identity
