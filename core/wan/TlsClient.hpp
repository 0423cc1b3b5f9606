#pragma once

// What the core's TLS clients share (the HTTPS client, the relay connections): where an http(s)
// URL points, the TCP connection within a deadline, the client TLS context in one of its two
// modes, and each connection's server-name set-up and handshake errors.
//
// TLS modes: by default the server's certificate must chain to the system's trust store
// (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and name the URL's host (DNS
// name, or IP address for an IP literal); SNI names DNS hosts. With a verifier, the verifier
// judges the certificate instead (the handshake signature is checked all the same).
//
// An internal header of the core's network code: it brings in Asio's TLS layer and Beast.

#include "core/error/QuorviError.hpp"
#include "core/wan/TlsServerCertVerifier.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace quorvi::wan {

// Where a request to an http(s) URL goes.
struct UrlTarget {
    bool tls = false;
    std::string host;  // without brackets or trailing dot; a DNS name in lower case
    bool host_is_ip = false;
    std::uint16_t port = 0;
    std::string host_header;     // host and port as the URL wrote them, for the Host header
    std::string path_and_query;  // "/" when the URL has no path
};

// A Wan error for a URL that is not http(s) or has no usable host or port.
Result<UrlTarget> parse_url_target(std::string_view url);

// Name lookup and TCP connection, within `deadline`; a Wan error "connect timed out" after it.
boost::asio::awaitable<Result<boost::beast::tcp_stream>> connect_tcp(const UrlTarget& target,
                                                                     std::chrono::steady_clock::time_point deadline);

// A client TLS context (TLS 1.2 and later) in one of the two modes; the verifier, when given, is
// kept alive with the context.
class ClientTlsContext {
public:
    // The text of the TLS library's failure when the context cannot be set up.
    static std::expected<std::unique_ptr<ClientTlsContext>, std::string> create(
        std::shared_ptr<const TlsServerCertVerifier> verifier);

    boost::asio::ssl::context& context() noexcept { return context_; }
    // Whether connections check the server's name (the trust-store mode).
    bool checks_names() const noexcept { return !verifier_; }

private:
    explicit ClientTlsContext(std::shared_ptr<const TlsServerCertVerifier> verifier);

    boost::asio::ssl::context context_;
    std::shared_ptr<const TlsServerCertVerifier> verifier_;
};

// Server name indication and, when `check_name`, the name the server's certificate must carry.
Result<void> prepare_client_tls(SSL* ssl, const UrlTarget& target, bool check_name);

// The Wan error of a failed TLS handshake, naming the certificate check that failed if one did.
QuorviError tls_handshake_error(const boost::system::error_code& ec, SSL* ssl);

}  // namespace quorvi::wan
