#pragma once

// The relay's WebSocket over TLS and every asynchronous operation that the relay, its client and
// their tests run on it: the TLS handshake and shutdown, the HTTP request before the upgrade and
// the answers to it, the upgrade on either side, messages, pings and the closing handshake.
//
// They live in one file for their compile cost. Each Beast operation is a template that every
// coroutine awaiting it instantiates anew, with the TLS layer's own under it; in the files that
// did so themselves, they took a minute or more of each file's compile (up to three under the
// sanitizers). Here they are compiled once, as plain coroutines; the other files still see the
// stream's class (its options, reason(), got_binary()) but start no Beast operation of their own.
//
// Each gives what awaiting the operation with as_tuple(use_awaitable) gives: the error and, for
// the operations that transfer bytes, their number. The stream and every argument must outlive
// the await.

#include <cstddef>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>

namespace quorvi::p2p {

using RelayTlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using RelayWebSocket = boost::beast::websocket::stream<RelayTlsStream>;

using RelayOpResult = std::tuple<boost::system::error_code>;
using RelayTransferResult = std::tuple<boost::system::error_code, std::size_t>;

// TLS, under the WebSocket or on its own before the upgrade.
boost::asio::awaitable<RelayOpResult> tls_handshake(RelayTlsStream& stream,
                                                    boost::asio::ssl::stream_base::handshake_type side);
boost::asio::awaitable<RelayOpResult> tls_shutdown(RelayTlsStream& stream);

// The relay's side of the HTTP exchange before the upgrade: the request, read with the caller's
// parser (its limits), and an answer that is not an upgrade.
boost::asio::awaitable<RelayTransferResult> read_http_request(
    RelayTlsStream& stream, boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<boost::beast::http::empty_body>& parser);
boost::asio::awaitable<RelayTransferResult> write_http_response(
    RelayTlsStream& stream, const boost::beast::http::response<boost::beast::http::empty_body>& response);

// The upgrade: the relay accepts a request it has read; the client sends its own and keeps the
// answer in `response` (also when declined).
boost::asio::awaitable<RelayOpResult> websocket_accept(
    RelayWebSocket& ws, const boost::beast::http::request<boost::beast::http::empty_body>& request);
boost::asio::awaitable<RelayOpResult> websocket_handshake(RelayWebSocket& ws,
                                                          boost::beast::websocket::response_type& response,
                                                          std::string_view host, std::string_view target);

// One whole message into `buffer` (appended); one message of `bytes`, text or binary as the
// stream is set.
boost::asio::awaitable<RelayTransferResult> websocket_read(RelayWebSocket& ws, boost::beast::flat_buffer& buffer);
boost::asio::awaitable<RelayTransferResult> websocket_write(RelayWebSocket& ws, boost::asio::const_buffer bytes);

boost::asio::awaitable<RelayOpResult> websocket_ping(RelayWebSocket& ws,
                                                     const boost::beast::websocket::ping_data& payload);
boost::asio::awaitable<RelayOpResult> websocket_close(RelayWebSocket& ws,
                                                      const boost::beast::websocket::close_reason& reason);

}  // namespace quorvi::p2p
