/*
 * Builds the TLS context that the relay's connections share. Either a key and certificate are made
 * in memory, or both are loaded from the operator's PEM files; both ways end in the same check
 * that key and certificate belong together. The first step that fails ends the work, and its
 * reason comes back as text, with OpenSSL's own error where there is one.
 */
#include "relay/ServerTls.hpp"

#include "core/wan/OpenSslError.hpp"
#include "relay/RelayOptions.hpp"

#include <boost/asio/ssl/context.hpp>
#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace quorvi::relay {
namespace {

namespace ssl = boost::asio::ssl;

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// A self-signed certificate over a new P-256 key, valid from an hour ago for 30 days, naming
// "localhost" and the listen address.
std::expected<void, std::string> use_self_signed(SSL_CTX* ctx, const RelayOptions& options) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Free> cert(X509_new());
    if (!key || !cert) return std::unexpected("cannot make a key: " + wan::openssl_error_text());
    X509_set_version(cert.get(), X509_VERSION_3);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return std::unexpected("no random serial: " + wan::openssl_error_text());
    // A serial is a signed integer that must be positive, so the top bit is cleared; the other 127
    // bits stay random.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour back lets clients whose clocks run somewhat slow accept the certificate at
    // once.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quorvi-relay"), -1, -1, 0);
    // Issuer equal to subject is what marks the certificate as self-signed. `name` still belongs
    // to the certificate and is copied here, so it is not freed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    // The "IP:" entry takes only a literal address: with a host name in `listen_host` the
    // extension cannot be built and the start fails below.
    const std::string san = fmt::format("DNS:localhost,IP:{}", options.listen_host);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str());
    if (!ext) return std::unexpected("cannot name the certificate: " + wan::openssl_error_text());
    X509_add_ext(cert.get(), ext, -1);
    // X509_add_ext() stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
    // The signature covers all fields set above, so it has to come last; a later change to the
    // certificate would invalidate it.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return std::unexpected("cannot sign: " + wan::openssl_error_text());
    // The context takes its own references, so the two smart pointers may drop theirs on return.
    if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
        return std::unexpected("cannot use the certificate: " + wan::openssl_error_text());
    }
    return {};
}

}  // namespace

std::expected<std::shared_ptr<ssl::context>, std::string> make_server_tls(const RelayOptions& options) {
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    SSL_CTX* ctx = tls->native_handle();
    if (options.self_signed) {
        auto made = use_self_signed(ctx, options);
        if (!made) return std::unexpected("self-signed certificate: " + made.error());
    } else {
        // The file holds the server's certificate first, then any intermediates, which are sent to
        // clients along with it.
        if (SSL_CTX_use_certificate_chain_file(ctx, options.cert_file.c_str()) != 1) {
            return std::unexpected(fmt::format("cannot load the certificate {}: {}", options.cert_file, wan::openssl_error_text()));
        }
        if (SSL_CTX_use_PrivateKey_file(ctx, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
            return std::unexpected(fmt::format("cannot load the key {}: {}", options.key_file, wan::openssl_error_text()));
        }
    }
    if (SSL_CTX_check_private_key(ctx) != 1) return std::unexpected("the key does not match the certificate");
    return tls;
}

}  // namespace quorvi::relay
