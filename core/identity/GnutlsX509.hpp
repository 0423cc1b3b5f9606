#pragma once

// Owners of the GnuTLS objects that certificates are made with: a private key, a certificate,
// and a buffer GnuTLS allocated, wiped before it is freed (a key's export lands in one).

#include <cstdint>
#include <memory>
#include <span>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace quorvi::identity::gnutls_x509 {

struct PrivkeyDeleter {
    void operator()(gnutls_x509_privkey_int* k) const { gnutls_x509_privkey_deinit(k); }
};
struct CrtDeleter {
    void operator()(gnutls_x509_crt_int* c) const { gnutls_x509_crt_deinit(c); }
};
using PrivkeyPtr = std::unique_ptr<gnutls_x509_privkey_int, PrivkeyDeleter>;
using CrtPtr = std::unique_ptr<gnutls_x509_crt_int, CrtDeleter>;

struct Datum {
    gnutls_datum_t d{nullptr, 0};
    Datum() = default;
    Datum(const Datum&) = delete;
    Datum& operator=(const Datum&) = delete;
    ~Datum() {
        if (d.data != nullptr) {
            gnutls_memset(d.data, 0, d.size);
            gnutls_free(d.data);
        }
    }
    std::span<const std::uint8_t> bytes() const { return {d.data, d.size}; }
};

}  // namespace quorvi::identity::gnutls_x509
