#include "core/wan/HttpClient.hpp"

#include "core/identity/Text.hpp"
#include "core/wan/HostResolver.hpp"
#include "core/wan/InsecureRelayTlsVerifier.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace quorvi::wan {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct HttpClient::Context {
    explicit Context(HttpClientOptions opts) : options(std::move(opts)) {}
    HttpClientOptions options;
    asio::ssl::context tls{asio::ssl::context::tls_client};
};

namespace {

constexpr std::string_view kUserAgent = "quorvi";
constexpr std::string_view kJsonContentType = "application/json";
constexpr auto kCoordRequestTimeout = 6s;
constexpr auto kCoordConnectTimeout = 4s;

// Where a request goes, from its URL.
struct Target {
    bool tls = false;
    std::string host;  // without brackets or trailing dot; a DNS name in lower case
    bool host_is_ip = false;
    std::uint16_t port = 0;
    std::string host_header;
    std::string path_and_query;
};

Result<Target> parse_target(std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return fail(QuorviError::wan(fmt::format("invalid URL: {}", text)));
    const boost::urls::url_view url = *parsed;
    Target target;
    if (url.scheme_id() == boost::urls::scheme::https) {
        target.tls = true;
    } else if (url.scheme_id() != boost::urls::scheme::http) {
        return fail(QuorviError::wan(fmt::format("unsupported URL scheme: {}", url.scheme())));
    }
    const auto host_type = url.host_type();
    target.host_is_ip = host_type == boost::urls::host_type::ipv4 || host_type == boost::urls::host_type::ipv6;
    target.host = target.host_is_ip ? url.host_address() : url.host();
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

QuorviError connect_timed_out() { return QuorviError::wan("connect timed out"); }

QuorviError transfer_error(const boost::system::error_code& ec, std::string_view doing) {
    if (ec == beast::error::timeout) return QuorviError::wan("request timed out");
    if (ec == asio::error::operation_aborted) return QuorviError::wan("request cancelled");
    if (ec == http::error::body_limit) {
        return QuorviError::wan(fmt::format("response body larger than {} bytes", kMaxHttpBodyLen));
    }
    return QuorviError::wan(fmt::format("{} failed: {}", doing, ec.message()));
}

// Name lookup and TCP connection, within the connection deadline.
asio::awaitable<Result<beast::tcp_stream>> connect(const Target& target, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto lookup = resolve_hosts({target.host}, AddressFamily::any, std::max(left, 0ms));
    const auto found = co_await std::move(lookup);
    if (found.front().empty()) {
        if (Clock::now() >= deadline) co_return fail(connect_timed_out());
        co_return fail(QuorviError::wan(fmt::format("could not resolve host {}", target.host)));
    }
    std::vector<tcp::endpoint> endpoints;
    for (const auto& ip : found.front()) endpoints.emplace_back(ip, target.port);
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_at(deadline);
    auto connecting = stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    const auto [ec, ep] = co_await std::move(connecting);
    if (ec == beast::error::timeout) co_return fail(connect_timed_out());
    if (ec) co_return fail(transfer_error(ec, "connecting"));
    co_return std::move(stream);
}

// Server name indication and, under normal verification, the name the certificate must carry.
Result<void> prepare_tls(SSL* ssl, const Target& target, bool check_name) {
    if (!target.host_is_ip && SSL_set_tlsext_host_name(ssl, target.host.c_str()) != 1) {
        return fail(QuorviError::wan("TLS setup failed: server name"));
    }
    if (!check_name) return ok();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int set = target.host_is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str())
                                      : X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size());
    if (set != 1) return fail(QuorviError::wan("TLS setup failed: host name check"));
    return ok();
}

QuorviError handshake_error(const boost::system::error_code& ec, SSL* ssl) {
    if (ec == beast::error::timeout) return connect_timed_out();
    if (ec == asio::error::operation_aborted) return QuorviError::wan("request cancelled");
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        return QuorviError::wan(fmt::format("TLS handshake failed: {} ({})", ec.message(),
                                            X509_verify_cert_error_string(verify)));
    }
    return QuorviError::wan(fmt::format("TLS handshake failed: {}", ec.message()));
}

// Sends the request and reads the response, on a connected stream whose deadline is set.
template <typename Stream>
asio::awaitable<Result<HttpResponse>> round_trip(Stream& stream, const http::request<http::string_body>& request) {
    auto writing = http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
    const auto [write_ec, written] = co_await std::move(writing);
    if (write_ec) co_return fail(transfer_error(write_ec, "sending the request"));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxHttpBodyLen);
    auto reading = http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    const auto [read_ec, read] = co_await std::move(reading);
    if (read_ec) co_return fail(transfer_error(read_ec, "reading the response"));
    auto message = parser.release();
    HttpResponse response;
    response.status = message.result_int();
    for (const auto& field : message) {
        response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    response.body = std::move(message.body());
    co_return response;
}

asio::awaitable<Result<HttpResponse>> send(HttpClient::Context& context, http::verb verb, std::string url,
                                           std::optional<std::string> json, HttpHeaders headers) {
    const auto start = Clock::now();
    const auto whole_deadline = start + context.options.request_timeout;
    const auto connect_deadline = std::min(whole_deadline, start + context.options.connect_timeout);
    const auto target = parse_target(url);
    if (!target) co_return fail(target.error());

    http::request<http::string_body> request(verb, target->path_and_query, 11);
    request.set(http::field::host, target->host_header);
    request.set(http::field::user_agent, kUserAgent);
    for (const auto& h : headers) request.insert(h.name, h.value);
    if (json) {
        request.set(http::field::content_type, kJsonContentType);
        request.body() = std::move(*json);
    }
    request.prepare_payload();

    auto connecting = connect(*target, connect_deadline);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return fail(connected.error());
    if (!target->tls) {
        connected->expires_at(whole_deadline);
        co_return co_await round_trip(*connected, request);
    }

    // Requests running at once on several threads share the context: OpenSSL allows making
    // connections from one context on any thread.
    asio::ssl::stream<beast::tcp_stream> stream(std::move(*connected), context.tls);
    const auto prepared = prepare_tls(stream.native_handle(), *target, !context.options.cert_verifier);
    if (!prepared) co_return fail(prepared.error());
    auto handshaking = stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    const auto [handshake_ec] = co_await std::move(handshaking);
    if (handshake_ec) co_return fail(handshake_error(handshake_ec, stream.native_handle()));
    beast::get_lowest_layer(stream).expires_at(whole_deadline);
    co_return co_await round_trip(stream, request);
}

std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return "unknown TLS library error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Context> context) : context_(std::move(context)) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
    const auto init_failed = [](std::string why) {
        return fail(QuorviError::wan(fmt::format("http client init failed: {}", why)));
    };
    std::unique_ptr<Context> context;
    try {
        context = std::make_unique<Context>(std::move(options));
    } catch (const boost::system::system_error& e) {
        return init_failed(e.what());
    }
    SSL_CTX* ctx = context->tls.native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return init_failed(openssl_error_text());
    if (const auto& verifier = context->options.cert_verifier) {
        if (auto installed = install_server_cert_verifier(ctx, *verifier); !installed) {
            return init_failed(installed.error().detail());
        }
    } else {
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) return init_failed(openssl_error_text());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(context)));
}

asio::awaitable<Result<HttpResponse>> HttpClient::get(std::string url, HttpHeaders headers) {
    return send(*context_, http::verb::get, std::move(url), std::nullopt, std::move(headers));
}

asio::awaitable<Result<HttpResponse>> HttpClient::post_json(std::string url, std::string json, HttpHeaders headers) {
    return send(*context_, http::verb::post, std::move(url), std::move(json), std::move(headers));
}

Result<std::shared_ptr<HttpClient>> build_http_client(bool allow_insecure_tls) {
    return HttpClient::create({kCoordRequestTimeout, kCoordConnectTimeout,
                               allow_insecure_tls ? insecure_relay_tls_verifier_factory(nullptr) : nullptr});
}

}  // namespace quorvi::wan
