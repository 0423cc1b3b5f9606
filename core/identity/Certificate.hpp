#pragma once

// The device's self-signed Ed25519 certificate and the text forms in which certificate and key
// are stored. The certificate fingerprint is `sha256_hex` of the leaf DER (Encoding.hpp).

#include "core/error/QuorviError.hpp"
#include "core/identity/Encoding.hpp"

#include <string>
#include <string_view>

namespace quorvi::identity {

inline constexpr std::string_view kCertificatePemLabel = "CERTIFICATE";
inline constexpr std::string_view kPrivateKeyPemLabel = "PRIVATE KEY";

// A new certificate with its key. The key members hold the secret key; they have no text or
// stream form on purpose and must never be logged.
struct SelfSignedCertificate {
    std::string cert_pem;
    std::string key_pem;
    Bytes cert_der;
    Bytes key_der;  // PKCS#8
};

// The certificate's subject common name: "Quorvi-{device id}".
std::string certificate_common_name(std::string_view device_id);

// The certificate's DNS names, in order: the LAN server name, "{device id}.{LAN server name}",
// "localhost".
std::vector<std::string> certificate_dns_names(std::string_view device_id);

// A new self-signed X.509 certificate over a fresh Ed25519 key, with the common name and the
// DNS names above. Failures: QuorviError::Tls "keygen failed: {}", "cert params failed: {}"
// (for example a device id that cannot be part of a DNS name) or "self-sign failed: {}".
Result<SelfSignedCertificate> generate_self_signed(std::string_view device_id);

// PEM text (RFC 7468): the begin line, the standard Base64 of the DER in lines of 64
// characters, the end line; every line ends with a line feed.
std::string der_to_pem(std::string_view label, std::span<const std::uint8_t> der);

// The DER bytes of a PEM text: boundary lines (any label) dropped, the other lines trimmed and
// joined, decoded as canonical padded Base64. Failure: QuorviError::Tls
// "invalid PEM base64: {}". A text without body lines gives empty bytes.
Result<Bytes> pem_to_der(std::string_view pem);

}  // namespace quorvi::identity
