/*
 * Prepares a GnuTLS session for a QUIC handshake as client or server, then reads back what the
 * handshake settled. init_client and init_server check their config, run common_setup for what
 * both roles share, and then add credentials and the certificate check. When a checked step fails,
 * set-up ends with an error and the half-built session stays in session_ until the destructor
 * frees it. peer_leaf and selected_alpn read that same session_, so they need a successful init
 * first and have something to report only once the handshake has got that far.
 */
#include "core/transport/quic/TlsSession.hpp"

#include "core/transport/quic/TlsKeyLog.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <fmt/format.h>

namespace quorvi::quic::detail {

namespace {

// TLS 1.3 only, the AEADs QUIC defines, and the usual groups.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+SIGN-EDDSA-ED25519";

// Credentials without a certificate, for clients that present none.
gnutls_certificate_credentials_t empty_credentials() {
    // The initialiser runs once, even when several threads make the first call together, and all
    // sessions without their own credentials share the result. It is not freed here because
    // sessions keep only a pointer to it.
    static gnutls_certificate_credentials_t cred = [] {
        gnutls_certificate_credentials_t c = nullptr;
        gnutls_certificate_allocate_credentials(&c);
        return c;
    }();
    return cred;
}

// `rv` must be a GnuTLS error code, since gnutls_strerror turns it into text. The ngtcp2 configure
// calls return codes of their own, which is why their failure gets a fixed message instead.
QuorviError tls_error(std::string_view what, int rv) {
    return QuorviError::tls(fmt::format("{} failed: {}", what, gnutls_strerror(rv)));
}

}  // namespace

TlsSession::~TlsSession() {
    if (session_ != nullptr) gnutls_deinit(session_);
}

// Expects a TlsSession not yet initialised, because gnutls_init overwrites session_. The role
// comes from `flags`, and the caller adds its credentials afterwards.
Result<void> TlsSession::common_setup(TlsSession& s, unsigned flags, const std::vector<std::string>& alpn,
                                      unsigned alpn_flags, ngtcp2_crypto_conn_ref* ref) {
    if (int rv = gnutls_init(&s.session_, flags); rv < 0) {
        // Keeps the destructor from calling gnutls_deinit on a session that was not created.
        // Failures further down leave session_ set, so the destructor does free it.
        s.session_ = nullptr;
        return fail(tls_error("gnutls_init", rv));
    }
    if (int rv = gnutls_priority_set_direct(s.session_, kPriority, nullptr); rv < 0) {
        return fail(tls_error("gnutls_priority_set_direct", rv));
    }
    const bool server = (flags & GNUTLS_SERVER) != 0;
    const int rv = server ? ngtcp2_crypto_gnutls_configure_server_session(s.session_)
                          : ngtcp2_crypto_gnutls_configure_client_session(s.session_);
    if (rv != 0) return fail(QuorviError::tls("configuring the TLS session for QUIC failed"));
    // ngtcp2's GnuTLS callbacks find their connection through this session pointer, so `ref` must
    // stay valid for as long as the session is in use.
    gnutls_session_set_ptr(s.session_, ref);
    detail::install_key_log(s.session_);

    std::vector<gnutls_datum_t> protocols;
    protocols.reserve(alpn.size());
    for (const auto& p : alpn) {
        // Each entry points into the caller's string and carries its length, with no copy made
        // here. The casts are needed only because gnutls_datum_t has a non-const pointer.
        protocols.push_back(gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(p.data())),
                                           static_cast<unsigned>(p.size())});
    }
    if (!protocols.empty()) {
        if (int r = gnutls_alpn_set_protocols(s.session_, protocols.data(), static_cast<unsigned>(protocols.size()),
                                              alpn_flags);
            r < 0) {
            return fail(tls_error("gnutls_alpn_set_protocols", r));
        }
    }
    return ok();
}

Result<void> TlsSession::init_client(TlsSession& s, const ClientConfig& config, ngtcp2_crypto_conn_ref* ref,
                                     gnutls_certificate_verify_function* verify) {
    // Checked before common_setup, which skips the ALPN call for an empty list and would then
    // leave GNUTLS_ALPN_MANDATORY unset.
    if (config.alpn.empty()) return fail(QuorviError::tls("no ALPN protocol to offer"));
    if (auto r = common_setup(s, GNUTLS_CLIENT, config.alpn, GNUTLS_ALPN_MANDATORY, ref); !r) return r;
    // GnuTLS stores the pointer and not a copy, so credentials taken from the config must outlive
    // the session.
    gnutls_certificate_credentials_t cred =
        config.client_credentials ? config.client_credentials->native_handle() : empty_credentials();
    if (int rv = gnutls_credentials_set(s.session_, GNUTLS_CRD_CERTIFICATE, cred); rv < 0) {
        return fail(tls_error("gnutls_credentials_set", rv));
    }
    // SNI is sent only when there is a name to send; an empty server_name leaves the extension
    // out.
    if (!config.server_name.empty()) {
        if (int rv = gnutls_server_name_set(s.session_, GNUTLS_NAME_DNS, config.server_name.data(),
                                            config.server_name.size());
            rv < 0) {
            return fail(tls_error("gnutls_server_name_set", rv));
        }
    }
    gnutls_session_set_verify_function(s.session_, verify);
    return ok();
}

Result<void> TlsSession::init_server(TlsSession& s, const ServerConfig& config, ngtcp2_crypto_conn_ref* ref,
                                     gnutls_certificate_verify_function* verify) {
    if (!config.credentials) return fail(QuorviError::tls("server has no certificate"));
    // With server precedence, the order of config.alpn decides when both sides share several
    // protocols, not the client's order.
    if (auto r = common_setup(s, GNUTLS_SERVER, config.alpn, GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE,
                              ref);
        !r) {
        return r;
    }
    if (int rv = gnutls_credentials_set(s.session_, GNUTLS_CRD_CERTIFICATE, config.credentials->native_handle());
        rv < 0) {
        return fail(tls_error("gnutls_credentials_set", rv));
    }
    // Request asks for a certificate but lets the handshake go on without one, while Require makes
    // a missing one an error. None sends no request, so peer_leaf is then empty on the server.
    switch (config.client_auth) {
    case ClientAuth::None: break;
    case ClientAuth::Request: gnutls_certificate_server_set_request(s.session_, GNUTLS_CERT_REQUEST); break;
    case ClientAuth::Require: gnutls_certificate_server_set_request(s.session_, GNUTLS_CERT_REQUIRE); break;
    }
    gnutls_session_set_verify_function(s.session_, verify);
    return ok();
}

std::vector<std::uint8_t> TlsSession::peer_leaf() const {
    unsigned count = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session_, &count);
    if (certs == nullptr || count == 0) return {};
    // GnuTLS lists the peer's own certificate first. The bytes belong to the session, so they are
    // copied to let the result outlive it.
    return std::vector<std::uint8_t>(certs[0].data, certs[0].data + certs[0].size);
}

std::string TlsSession::selected_alpn() const {
    gnutls_datum_t proto{};
    // A nonzero return includes the case where no protocol was negotiated. The name is not
    // null-terminated, so the string is built from its length.
    if (gnutls_alpn_get_selected_protocol(session_, &proto) != 0) return {};
    return std::string(reinterpret_cast<const char*>(proto.data), proto.size);
}

}  // namespace quorvi::quic::detail
