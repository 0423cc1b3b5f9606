/*
 * Makes a self-signed P-256 certificate and computes the SHA-256 fingerprint of a certificate.
 * Generation goes step by step: the key, the certificate around it, the signature, and last the
 * fingerprint, which must follow signing because the digest covers the signature too. Failures
 * come back as text taken from OpenSSL's error queue.
 */
#include "core/webrtc/DtlsCertificate.hpp"

#include "core/webrtc/RtcRandom.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>

namespace quorvi::webrtc {
namespace {

std::string openssl_error(std::string_view what) {
    const auto code = ERR_get_error();
    char text[256] = "unknown error";
    if (code) ERR_error_string_n(code, text, sizeof text);
    // Only the oldest error is reported; the rest is cleared so that a later call does not find it
    // in the queue.
    ERR_clear_error();
    return std::string(what) + ": " + text;
}

}  // namespace

std::expected<CertificateFingerprint, std::string> certificate_fingerprint(X509* certificate) {
    CertificateFingerprint out{};
    unsigned int len = 0;
    if (X509_digest(certificate, EVP_sha256(), out.data(), &len) != 1 || len != out.size())
        return std::unexpected(openssl_error("certificate digest failed"));
    return out;
}

std::expected<DtlsCertificate, std::string> DtlsCertificate::generate() {
    DtlsCertificate result;
    EVP_PKEY* raw_key = EVP_EC_gen("P-256");
    if (!raw_key) return std::unexpected(openssl_error("ECDSA P-256 key generation failed"));
    // The shared pointer takes ownership at once, so the early returns below free the key.
    result.key_.reset(raw_key, EvpPkeyFree{});
    X509* raw_cert = X509_new();
    if (!raw_cert) return std::unexpected(openssl_error("certificate allocation failed"));
    result.cert_.reset(raw_cert, X509Free{});

    // Dropping one bit keeps the serial within 63 bits, so its DER integer needs no extra sign
    // byte.
    const auto serial = random_u64() >> 1;
    // The version field counts from zero, so 2 means X.509 v3. Validity starts a day in the past,
    // so a peer whose clock runs some hours behind still finds the certificate valid.
    bool ok = X509_set_version(raw_cert, 2) == 1 &&
              ASN1_INTEGER_set_uint64(X509_get_serialNumber(raw_cert), serial) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(raw_cert), -86400) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(raw_cert), 30L * 86400) != nullptr &&
              X509_set_pubkey(raw_cert, raw_key) == 1;
    X509_NAME* name = X509_get_subject_name(raw_cert);
    // The issuer is the subject itself, as in any self-signed certificate. X509_sign comes last
    // because it covers the fields set before it; it returns the signature's size, hence the test
    // for more than zero.
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quorvi"), -1, -1, 0) == 1 &&
         X509_set_issuer_name(raw_cert, name) == 1 && X509_sign(raw_cert, raw_key, EVP_sha256()) > 0;
    if (!ok) return std::unexpected(openssl_error("self-signed certificate failed"));
    auto fingerprint = certificate_fingerprint(raw_cert);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    result.fingerprint_ = *fingerprint;
    return result;
}

}  // namespace quorvi::webrtc
