#pragma once

#include <string>
#include <vector>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "core/error/QuorviError.hpp"
#include "core/transport/quic/QuicConfig.hpp"

namespace quorvi::quic::detail {

// A GnuTLS session prepared for QUIC (TLS 1.3 only, ngtcp2's crypto hooks installed), owning
// the gnutls_session_t.
class TlsSession {
public:
    TlsSession() = default;
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;
    ~TlsSession();

    // `verify` runs when the peer's certificate arrives (both sides).
    static Result<void> init_client(TlsSession& session, const ClientConfig& config, ngtcp2_crypto_conn_ref* ref,
                                    gnutls_certificate_verify_function* verify);
    static Result<void> init_server(TlsSession& session, const ServerConfig& config, ngtcp2_crypto_conn_ref* ref,
                                    gnutls_certificate_verify_function* verify);

    gnutls_session_t native() const noexcept { return session_; }
    // DER of the peer's leaf certificate; empty when none.
    std::vector<std::uint8_t> peer_leaf() const;
    // The negotiated ALPN; empty when none.
    std::string selected_alpn() const;

private:
    static Result<void> common_setup(TlsSession& session, unsigned flags, const std::vector<std::string>& alpn,
                                     unsigned alpn_flags, ngtcp2_crypto_conn_ref* ref);
    gnutls_session_t session_ = nullptr;
};

}  // namespace quorvi::quic::detail
