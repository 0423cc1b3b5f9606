#pragma once

// An HTTP(S) client for one operation: GET, and POST with a JSON body, each with a connection
// deadline (name lookup, TCP connect, TLS handshake) and a deadline for the whole request
// (connection, request, response and its body). Redirects are not followed: a 3xx reply is the
// response. The body is read up to 1 MiB; a longer one is a read error. Every wait ends when the
// awaiting task is cancelled.
//
// TLS: by default the server's certificate must chain to the system's trust store (OpenSSL's
// default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and name the URL's host (DNS name, or
// IP address for an IP literal); SNI names DNS hosts. With a verifier, the verifier judges the
// certificate instead.

#include "core/error/QuorviError.hpp"
#include "core/wan/HttpHeaders.hpp"
#include "core/wan/TlsServerCertVerifier.hpp"

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quorvi::wan {

inline constexpr std::size_t kMaxHttpBodyLen = 1024 * 1024;

struct HttpResponse {
    unsigned status = 0;
    HttpHeaders headers;
    std::string body;
};

struct HttpClientOptions {
    std::chrono::milliseconds request_timeout;
    std::chrono::milliseconds connect_timeout;
    // Null: normal certificate verification.
    std::shared_ptr<const TlsServerCertVerifier> cert_verifier;
};

class HttpClient {
public:
    // A client with its own TLS context; a Wan error "http client init failed: {}" when the
    // context cannot be set up.
    static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The request's failure (bad URL, lookup, connection, TLS, time-out, malformed or oversized
    // response) is a Wan error whose detail describes it.
    boost::asio::awaitable<Result<HttpResponse>> get(std::string url, HttpHeaders headers = {});
    boost::asio::awaitable<Result<HttpResponse>> post_json(std::string url, std::string json, HttpHeaders headers = {});

    struct Context;

private:
    explicit HttpClient(std::unique_ptr<Context> context);

    std::unique_ptr<Context> context_;
};

// The coordination service's client: whole request 6 s, connection 4 s; with
// `allow_insecure_tls` certificates are accepted unverified (InsecureRelayTlsVerifier), for
// self-hosted services with self-signed certificates.
Result<std::shared_ptr<HttpClient>> build_http_client(bool allow_insecure_tls);

}  // namespace quorvi::wan
