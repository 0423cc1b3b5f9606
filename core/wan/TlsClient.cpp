/*
 * Takes a client from a URL to a TLS connection that is ready for its handshake. parse_url_target
 * yields the UrlTarget that the later steps read: connect_tcp uses its host and port, and
 * prepare_client_tls its host and host_is_ip. A ClientTlsContext is set up once by create, while
 * prepare_client_tls works on a single connection's SSL object and must run before that handshake.
 * Timeouts and cancellations give the same error texts in the TCP and the TLS stage.
 */
#include "core/wan/TlsClient.hpp"

#include "core/identity/Text.hpp"
#include "core/wan/HostResolver.hpp"
#include "core/wan/OpenSslError.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace quorvi::wan {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

QuorviError connect_timed_out() { return QuorviError::wan("connect timed out"); }

}  // namespace

Result<UrlTarget> parse_url_target(std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return fail(QuorviError::wan(fmt::format("invalid URL: {}", text)));
    const boost::urls::url_view url = *parsed;
    UrlTarget target;
    if (url.scheme_id() == boost::urls::scheme::https) {
        target.tls = true;
    } else if (url.scheme_id() != boost::urls::scheme::http) {
        return fail(QuorviError::wan(fmt::format("unsupported URL scheme: {}", url.scheme())));
    }
    const auto host_type = url.host_type();
    target.host_is_ip = host_type == boost::urls::host_type::ipv4 || host_type == boost::urls::host_type::ipv6;
    target.host = target.host_is_ip ? url.host_address() : url.host();
    // "Example.COM." becomes "example.com", because server name indication and certificate names
    // carry no trailing dot. The check for an empty host comes afterwards, so a host made only of
    // dots is refused too.
    if (!target.host_is_ip) {
        while (target.host.ends_with('.')) target.host.pop_back();
        target.host = identity::ascii_lowercase(target.host);
    }
    if (!url.has_authority() || target.host.empty() || host_type == boost::urls::host_type::ipvfuture) {
        return fail(QuorviError::wan(fmt::format("URL without a usable host: {}", text)));
    }
    target.port = target.tls ? 443 : 80;
    if (url.has_port()) {
        const auto digits = url.port();
        unsigned port = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
            return fail(QuorviError::wan(fmt::format("invalid port in URL: {}", text)));
        }
        target.port = static_cast<std::uint16_t>(port);
    }
    target.host_header = url.encoded_host_and_port();
    target.path_and_query = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (url.has_query()) target.path_and_query += "?" + std::string(url.encoded_query());
    return target;
}

asio::awaitable<Result<beast::tcp_stream>> connect_tcp(const UrlTarget& target,
                                                       std::chrono::steady_clock::time_point deadline) {
    // The deadline is one budget for both stages: with 3 s left and a lookup of 1 s, connecting
    // has 2 s. A deadline already past is raised to a limit of 0 ms, so no negative limit reaches
    // the resolver.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto lookup = resolve_hosts({target.host}, AddressFamily::any, std::max(left, 0ms));
    const auto found = co_await std::move(lookup);
    if (found.front().empty()) {
        // An empty lookup result does not tell a slow lookup from an unknown host, so the clock
        // decides which error is reported.
        if (std::chrono::steady_clock::now() >= deadline) co_return fail(connect_timed_out());
        co_return fail(QuorviError::wan(fmt::format("could not resolve host {}", target.host)));
    }
    std::vector<tcp::endpoint> endpoints;
    for (const auto& ip : found.front()) endpoints.emplace_back(ip, target.port);
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    // The expiry stays set on the returned stream, so later reads and writes fall under this
    // deadline until the caller changes it.
    stream.expires_at(deadline);
    auto connecting = stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    const auto [ec, ep] = co_await std::move(connecting);
    if (ec == beast::error::timeout) co_return fail(connect_timed_out());
    if (ec == asio::error::operation_aborted) co_return fail(QuorviError::wan("request cancelled"));
    if (ec) co_return fail(QuorviError::wan(fmt::format("connecting failed: {}", ec.message())));
    // Relay connections carry QUIC packets one small write at a time: Nagle's delay would hold
    // each behind the previous one's acknowledgement.
    boost::system::error_code ignored;
    // A failure here is ignored because the connection still works without the option, only with
    // more delay.
    stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    co_return std::move(stream);
}

ClientTlsContext::ClientTlsContext(std::shared_ptr<const TlsServerCertVerifier> verifier)
    : context_(asio::ssl::context::tls_client), verifier_(std::move(verifier)) {}

std::expected<std::unique_ptr<ClientTlsContext>, std::string> ClientTlsContext::create(
    std::shared_ptr<const TlsServerCertVerifier> verifier) {
    std::unique_ptr<ClientTlsContext> made;
    // The constructor builds the Asio context, which throws on failure; create turns that into the
    // error text its callers expect.
    try {
        made.reset(new ClientTlsContext(std::move(verifier)));
    } catch (const boost::system::system_error& e) {
        return std::unexpected(e.what());
    }
    SSL_CTX* ctx = made->context_.native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return std::unexpected(openssl_error_text());
    if (made->verifier_) {
        // The SSL_CTX receives only a bare pointer to the verifier. The shared pointer in
        // verifier_ keeps it alive, so it must stay in this object.
        if (auto installed = install_server_cert_verifier(ctx, *made->verifier_); !installed) {
            return std::unexpected(installed.error().detail());
        }
    } else {
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) return std::unexpected(openssl_error_text());
        // Without SSL_VERIFY_PEER a client handshake would go on even after the certificate failed
        // its check.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    return made;
}

Result<void> prepare_client_tls(SSL* ssl, const UrlTarget& target, bool check_name) {
    // Server name indication is defined for DNS names only, so an IP literal sends none.
    if (!target.host_is_ip && SSL_set_tlsext_host_name(ssl, target.host.c_str()) != 1) {
        return fail(QuorviError::wan("TLS setup failed: server name"));
    }
    if (!check_name) return ok();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // A wildcard must fill the whole label: "*.example.com" can match, "w*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int set = target.host_is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str())
                                      : X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size());
    if (set != 1) return fail(QuorviError::wan("TLS setup failed: host name check"));
    return ok();
}

QuorviError tls_handshake_error(const boost::system::error_code& ec, SSL* ssl) {
    if (ec == beast::error::timeout) return connect_timed_out();
    if (ec == asio::error::operation_aborted) return QuorviError::wan("request cancelled");
    const long verify = SSL_get_verify_result(ssl);
    // X509_V_OK is also the value when no certificate was checked at all, so such failures get the
    // plain message below. A refusal by a custom verifier appears here through the error that
    // verify_chain stores.
    if (verify != X509_V_OK) {
        return QuorviError::wan(
            fmt::format("TLS handshake failed: {} ({})", ec.message(), X509_verify_cert_error_string(verify)));
    }
    return QuorviError::wan(fmt::format("TLS handshake failed: {}", ec.message()));
}

}  // namespace quorvi::wan
