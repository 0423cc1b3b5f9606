/*
 * Wraps each Asio and Beast operation on the relay's stream in a coroutine that awaits it once and
 * returns its result unchanged. No state is kept between calls, so the order (TLS handshake,
 * upgrade, messages, close) is up to the caller. An awaitable starts running only when it is
 * awaited, and the references it was given are used from then on.
 */
#include "core/p2p/RelayWebSocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace quorvi::p2p {

namespace {

// Makes a failed operation return its error code as the first tuple element instead of throwing,
// so callers must check it.
constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace

boost::asio::awaitable<RelayOpResult> tls_handshake(RelayTlsStream& stream,
                                                    boost::asio::ssl::stream_base::handshake_type side) {
    co_return co_await stream.async_handshake(side, kTuple);
}

boost::asio::awaitable<RelayOpResult> tls_shutdown(RelayTlsStream& stream) {
    co_return co_await stream.async_shutdown(kTuple);
}

boost::asio::awaitable<RelayTransferResult> read_http_request(
    RelayTlsStream& stream, boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<boost::beast::http::empty_body>& parser) {
    // May read past the end of the request header; such bytes stay in `buffer`, so later reads
    // need the same one.
    co_return co_await boost::beast::http::async_read(stream, buffer, parser, kTuple);
}

boost::asio::awaitable<RelayTransferResult> write_http_response(
    RelayTlsStream& stream, const boost::beast::http::response<boost::beast::http::empty_body>& response) {
    co_return co_await boost::beast::http::async_write(stream, response, kTuple);
}

boost::asio::awaitable<RelayOpResult> websocket_accept(
    RelayWebSocket& ws, const boost::beast::http::request<boost::beast::http::empty_body>& request) {
    co_return co_await ws.async_accept(request, kTuple);
}

boost::asio::awaitable<RelayOpResult> websocket_handshake(RelayWebSocket& ws,
                                                          boost::beast::websocket::response_type& response,
                                                          std::string_view host, std::string_view target) {
    co_return co_await ws.async_handshake(response, host, target, kTuple);
}

boost::asio::awaitable<RelayTransferResult> websocket_read(RelayWebSocket& ws, boost::beast::flat_buffer& buffer) {
    co_return co_await ws.async_read(buffer, kTuple);
}

boost::asio::awaitable<RelayTransferResult> websocket_write(RelayWebSocket& ws, boost::asio::const_buffer bytes) {
    // Beast allows one outstanding write per stream: await this before starting the next.
    co_return co_await ws.async_write(bytes, kTuple);
}

boost::asio::awaitable<RelayOpResult> websocket_ping(RelayWebSocket& ws,
                                                     const boost::beast::websocket::ping_data& payload) {
    // Completes once the ping is sent, not when the pong arrives; pongs are processed while a read
    // is running.
    co_return co_await ws.async_ping(payload, kTuple);
}

boost::asio::awaitable<RelayOpResult> websocket_close(RelayWebSocket& ws,
                                                      const boost::beast::websocket::close_reason& reason) {
    // Sends the close frame, then waits for the peer's, discarding messages that arrive before it.
    co_return co_await ws.async_close(reason, kTuple);
}

}  // namespace quorvi::p2p
