/*
 * Loads a certificate chain and key into a GnuTLS credentials object, then parses the chain a
 * second time to keep the leaf's DER bytes. The object owns the credentials from the moment they
 * are allocated, so every early return frees them through the destructor. Callers receive it as a
 * pointer to const, which lets connections share it.
 */
#include "core/transport/quic/TlsCredentials.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <fmt/format.h>

namespace quorvi::quic {

Result<std::shared_ptr<const TlsCredentials>> TlsCredentials::load(std::span<const std::uint8_t> certificate_chain,
                                                                   std::span<const std::uint8_t> private_key,
                                                                   EncodingFormat format) {
    std::shared_ptr<TlsCredentials> self(new TlsCredentials());
    if (int rv = gnutls_certificate_allocate_credentials(&self->cred_); rv < 0) {
        // Keeps the destructor from freeing anything after a failed allocation.
        self->cred_ = nullptr;
        return fail(QuorviError::tls(fmt::format("allocating credentials failed: {}", gnutls_strerror(rv))));
    }
    const gnutls_x509_crt_fmt_t fmt = format == EncodingFormat::Der ? GNUTLS_X509_FMT_DER : GNUTLS_X509_FMT_PEM;
    // gnutls_datum_t has no const form; the cast only fits its type, and the input is not
    // modified.
    const gnutls_datum_t cert{const_cast<unsigned char*>(certificate_chain.data()),
                              static_cast<unsigned>(certificate_chain.size())};
    const gnutls_datum_t key{const_cast<unsigned char*>(private_key.data()), static_cast<unsigned>(private_key.size())};
    if (int rv = gnutls_certificate_set_x509_key_mem2(self->cred_, &cert, &key, fmt, nullptr, 0); rv < 0) {
        return fail(QuorviError::tls(fmt::format("certificate or key rejected: {}", gnutls_strerror(rv))));
    }

    // Keep the leaf in DER form for the application.
    gnutls_x509_crt_t* list = nullptr;
    unsigned count = 0;
    // A failed import or export is not reported here: it leaves leaf_der_ empty, which the check
    // below turns into an error.
    if (gnutls_x509_crt_list_import2(&list, &count, &cert, fmt, 0) >= 0) {
        if (count > 0) {
            gnutls_datum_t der{};
            if (gnutls_x509_crt_export2(list[0], GNUTLS_X509_FMT_DER, &der) >= 0) {
                self->leaf_der_.assign(der.data, der.data + der.size);
                // GnuTLS allocated this buffer, so its own free function must release it once the
                // bytes are copied.
                gnutls_free(der.data);
            }
        }
        // Every certificate of the chain needs its own deinit before the array holding them is
        // freed, though only the first is used.
        for (unsigned i = 0; i < count; ++i) gnutls_x509_crt_deinit(list[i]);
        gnutls_free(list);
    }
    if (self->leaf_der_.empty()) return fail(QuorviError::tls("certificate could not be read"));
    return std::shared_ptr<const TlsCredentials>(std::move(self));
}

TlsCredentials::~TlsCredentials() {
    if (cred_ != nullptr) gnutls_certificate_free_credentials(cred_);
}

}  // namespace quorvi::quic
