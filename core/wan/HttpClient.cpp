/*
 * Sends one HTTP request over a new connection and returns the status, headers and body, or a Wan
 * error. get and post_json both hand over to send, which connects, does the TLS handshake where
 * the URL asks for it, and leaves the exchange itself to round_trip. Requests of one client share
 * its Context, which holds the time limits and the TLS context, and each has its own stream.
 */
#include "core/wan/HttpClient.hpp"

#include "core/wan/InsecureRelayTlsVerifier.hpp"
#include "core/wan/TlsClient.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace quorvi::wan {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct HttpClient::Context {
    HttpClientOptions options;
    std::unique_ptr<ClientTlsContext> tls;
};

namespace {

constexpr std::string_view kUserAgent = "quorvi";
constexpr std::string_view kJsonContentType = "application/json";
constexpr auto kCoordRequestTimeout = 6s;
constexpr auto kCoordConnectTimeout = 4s;

// The first three cases get fixed texts; for others `doing` names the step, as in "sending the
// request failed: " and the system's message.
QuorviError transfer_error(const boost::system::error_code& ec, std::string_view doing) {
    if (ec == beast::error::timeout) return QuorviError::wan("request timed out");
    if (ec == asio::error::operation_aborted) return QuorviError::wan("request cancelled");
    if (ec == http::error::body_limit) {
        return QuorviError::wan(fmt::format("response body larger than {} bytes", kMaxHttpBodyLen));
    }
    return QuorviError::wan(fmt::format("{} failed: {}", doing, ec.message()));
}

// Sends the request and reads the response, on a connected stream whose deadline is set.
template <typename Stream>
asio::awaitable<Result<HttpResponse>> round_trip(Stream& stream, const http::request<http::string_body>& request) {
    auto writing = http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
    const auto [write_ec, written] = co_await std::move(writing);
    if (write_ec) co_return fail(transfer_error(write_ec, "sending the request"));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Must be set before the read starts: a longer body then ends the read with body_limit instead
    // of filling memory.
    parser.body_limit(kMaxHttpBodyLen);
    auto reading = http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    const auto [read_ec, read] = co_await std::move(reading);
    if (read_ec) co_return fail(transfer_error(read_ec, "reading the response"));
    auto message = parser.release();
    HttpResponse response;
    response.status = message.result_int();
    // A header that the service repeats stays as separate entries.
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
    // Both limits count from the same start, and the earlier one wins: with 6 s and 4 s connecting
    // must end by 4 s, with a 3 s request limit and 4 s by 3 s.
    const auto connect_deadline = std::min(whole_deadline, start + context.options.connect_timeout);
    const auto target = parse_url_target(url);
    if (!target) co_return fail(target.error());

    http::request<http::string_body> request(verb, target->path_and_query, 11);
    request.set(http::field::host, target->host_header);
    request.set(http::field::user_agent, kUserAgent);
    // insert adds and does not replace, so a caller's header named like one set above goes out
    // beside it. Content-Type is set afterwards and replaces a caller's value when there is a JSON
    // body.
    for (const auto& h : headers) request.insert(h.name, h.value);
    if (json) {
        request.set(http::field::content_type, kJsonContentType);
        request.body() = std::move(*json);
    }
    // Derives Content-Length from the body, so it has to follow the last change to it.
    request.prepare_payload();

    auto connecting = connect_tcp(*target, connect_deadline);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return fail(connected.error());
    if (!target->tls) {
        // An absolute time, so writing and reading share what is left of the limit rather than
        // getting a fresh one each.
        connected->expires_at(whole_deadline);
        co_return co_await round_trip(*connected, request);
    }

    // Requests running at once on several threads share the context: OpenSSL allows making
    // connections from one context on any thread.
    asio::ssl::stream<beast::tcp_stream> stream(std::move(*connected), context.tls->context());
    // Has to come before the handshake, which runs with the settings the handle has by then.
    const auto prepared = prepare_client_tls(stream.native_handle(), *target, context.tls->checks_names());
    if (!prepared) co_return fail(prepared.error());
    auto handshaking = stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    const auto [handshake_ec] = co_await std::move(handshaking);
    if (handshake_ec) co_return fail(tls_handshake_error(handshake_ec, stream.native_handle()));
    // Moves the deadline from the connection phase to the whole request for the exchange that
    // follows.
    beast::get_lowest_layer(stream).expires_at(whole_deadline);
    co_return co_await round_trip(stream, request);
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Context> context) : context_(std::move(context)) {}

// Defined here, where Context is a complete type, as deleting it through the unique_ptr requires.
HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
    // Reads cert_verifier before options is moved into the context below.
    auto tls = ClientTlsContext::create(options.cert_verifier);
    if (!tls) return fail(QuorviError::wan(fmt::format("http client init failed: {}", tls.error())));
    auto context = std::unique_ptr<Context>(new Context{std::move(options), std::move(*tls)});
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(context)));
}

asio::awaitable<Result<HttpResponse>> HttpClient::get(std::string url, HttpHeaders headers) {
    // Not a coroutine itself: the awaitable holds a reference to *context_, so the client must
    // outlive it. The same goes for post_json.
    return send(*context_, http::verb::get, std::move(url), std::nullopt, std::move(headers));
}

asio::awaitable<Result<HttpResponse>> HttpClient::post_json(std::string url, std::string json, HttpHeaders headers) {
    return send(*context_, http::verb::post, std::move(url), std::move(json), std::move(headers));
}

Result<std::shared_ptr<HttpClient>> build_http_client(bool allow_insecure_tls) {
    // Each call makes a new client with its own TLS context. Without allow_insecure_tls no
    // verifier factory is passed.
    return HttpClient::create({kCoordRequestTimeout, kCoordConnectTimeout,
                               allow_insecure_tls ? insecure_relay_tls_verifier_factory(nullptr) : nullptr});
}

}  // namespace quorvi::wan
