#pragma once

// The TLS client's server-certificate verifier: an object that judges the certificate a server
// presents, in place of the TLS library's own chain, name and date checks. The handshake
// signatures (the server's proof that it holds the certificate's key) are always checked by the
// TLS library, restricted to the verifier's signature schemes; a verifier cannot waive them.

#include "core/error/QuorviError.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <openssl/types.h>

namespace quorvi::wan {

// What the server presented, for the verifier to judge.
struct ServerCertificates {
    std::span<const std::vector<std::uint8_t>> chain;  // DER certificates, the server's own first
    std::string_view server_name;                     // the name the client asked for; empty for an IP
    std::chrono::system_clock::time_point now;
};

class TlsServerCertVerifier {
public:
    virtual ~TlsServerCertVerifier() = default;
    virtual std::string_view debug_text() const = 0;
    // True accepts the server's certificate.
    virtual bool verify_server_cert(const ServerCertificates& presented) const = 0;
    // The handshake signature schemes the client offers and accepts (TLS names), in order.
    virtual std::span<const std::string_view> supported_signature_schemes() const = 0;
    virtual bool requires_raw_public_keys() const = 0;
    // Distinguished names (DER) of the roots the client hints at; none asks for any.
    virtual std::vector<std::vector<std::uint8_t>> root_hint_subjects() const = 0;
};

// Makes a verifier for a connection's TLS client; receives the cryptographic provider's library
// context (null: the default one).
using TlsServerCertVerifierFactory = std::function<std::shared_ptr<const TlsServerCertVerifier>(OSSL_LIB_CTX*)>;

// Puts `verifier` in charge of the server certificates of every connection made with the client
// context `ctx`, and limits its signature schemes to the verifier's. The verifier must outlive
// the context's connections.
Result<void> install_server_cert_verifier(SSL_CTX* ctx, const TlsServerCertVerifier& verifier);

}  // namespace quorvi::wan
