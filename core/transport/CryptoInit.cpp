#include "core/transport/CryptoInit.hpp"

#include <gnutls/gnutls.h>

namespace quorvi::transport {

std::once_flag CRYPTO_INIT;

void init_crypto() {
    // GnuTLS counts its initialisations; a failure leaves whatever provider is already in place,
    // and the TLS configuration built next reports any real problem itself.
    std::call_once(CRYPTO_INIT, [] { static_cast<void>(gnutls_global_init()); });
}

}  // namespace quorvi::transport
