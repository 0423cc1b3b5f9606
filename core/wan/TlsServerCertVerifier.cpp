/*
 * Lets a TlsServerCertVerifier decide on server certificates in OpenSSL's place.
 * install_server_cert_verifier configures an SSL_CTX once; OpenSSL then calls verify_chain during
 * handshakes, which hands over the certificates as DER, the server name and the current time. The
 * context holds a plain pointer to the verifier, so the verifier must outlive every use of that
 * context.
 */
#include "core/wan/TlsServerCertVerifier.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

namespace quorvi::wan {
namespace {

std::vector<std::uint8_t> der_of(X509* cert) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to be released with
    // OPENSSL_free after the copy.
    const int len = i2d_X509(cert, &der);
    if (len <= 0) return {};
    std::vector<std::uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

// Runs in place of OpenSSL's chain verification; 1 accepts.
int verify_chain(X509_STORE_CTX* store, void* arg) {
    const auto& verifier = *static_cast<const TlsServerCertVerifier*>(arg);
    std::vector<std::vector<std::uint8_t>> chain;
    if (X509* leaf = X509_STORE_CTX_get0_cert(store)) chain.push_back(der_of(leaf));
    if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(store)) {
        for (int i = 0; i < sk_X509_num(rest); ++i) {
            X509* cert = sk_X509_value(rest, i);
            // The peer's list normally includes the leaf, which was already added first; comparing
            // pointers keeps it from appearing twice.
            if (cert != X509_STORE_CTX_get0_cert(store)) chain.push_back(der_of(cert));
        }
    }
    std::string_view server_name;
    const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl) {
        // The name stays empty when none was sent, as for an IP literal.
        if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) server_name = name;
    }
    const ServerCertificates presented{chain, server_name, std::chrono::system_clock::now()};
    if (verifier.verify_server_cert(presented)) return 1;
    // The stored error becomes the verify result that tls_handshake_error reports.
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

}  // namespace

Result<void> install_server_cert_verifier(SSL_CTX* ctx, const TlsServerCertVerifier& verifier) {
    if (verifier.requires_raw_public_keys()) return fail(QuorviError::tls("raw public keys are not supported"));
    std::string schemes;
    for (const auto scheme : verifier.supported_signature_schemes()) {
        if (!schemes.empty()) schemes += ':';
        schemes += scheme;
    }
    if (SSL_CTX_set1_sigalgs_list(ctx, schemes.c_str()) != 1) {
        return fail(QuorviError::tls("unsupported signature schemes: " + schemes));
    }
    if (const auto hints = verifier.root_hint_subjects(); !hints.empty()) {
        STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
        for (const auto& der : hints) {
            const unsigned char* at = der.data();
            X509_NAME* name = d2i_X509_NAME(nullptr, &at, static_cast<long>(der.size()));
            if (!name || sk_X509_NAME_push(names, name) == 0) {
                // A name that was not pushed does not belong to the stack and is freed apart from
                // it; X509_NAME_free accepts null.
                X509_NAME_free(name);
                sk_X509_NAME_pop_free(names, X509_NAME_free);
                return fail(QuorviError::tls("malformed root hint subject"));
            }
        }
        // The context takes ownership of the list, so it is not freed here.
        SSL_CTX_set0_CA_list(ctx, names);
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, verify_chain, const_cast<TlsServerCertVerifier*>(&verifier));
    return ok();
}

}  // namespace quorvi::wan
