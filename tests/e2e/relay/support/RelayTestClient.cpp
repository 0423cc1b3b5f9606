/*
 * Drives one relay connection up through its layers, TCP, TLS and WebSocket, where each connecting
 * call first makes the layer below. Impl::run turns every asynchronous operation into a blocking
 * one with a time limit, by running the client's own io_context until the operation is done. All
 * layers live in one stream object, and `tls_up` tells the raw calls which of them to use. The
 * login and the packet calls are built on the message calls, with the p2p functions encoding and
 * decoding the frames.
 */
#include "tests/e2e/relay/support/RelayTestClient.hpp"

#include "core/p2p/RelayLogin.hpp"
#include "core/p2p/RelayWebSocket.hpp"
#include "core/wan/InsecureRelayTlsVerifier.hpp"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/x509v3.h>

namespace quorvi::relaytest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

namespace {

asio::ssl::context client_tls(bool insecure) {
    asio::ssl::context tls{asio::ssl::context::tls_client};
    if (insecure) {
        // Static, so that it outlives the contexts it is installed in.
        static const wan::InsecureRelayTlsVerifier verifier;
        (void)wan::install_server_cert_verifier(tls.native_handle(), verifier);
    } else {
        tls.set_default_verify_paths();
        // This makes the handshake fail on an untrusted chain; the name to check is set for each
        // connection in connect_tls().
        tls.set_verify_mode(asio::ssl::verify_peer);
    }
    return tls;
}

}  // namespace

struct RelayTestClient::Impl {
    // The TLS context is configured before the stream is made: a connection takes the context's
    // settings when it is made.
    explicit Impl(bool insecure) : tls(client_tls(insecure)), ws(io, tls) {}

    // The order of these members matters: `ws` is built from `io` and `tls`, so both must be made
    // before it and destroyed after it.
    asio::io_context io;
    asio::ssl::context tls;
    p2p::RelayWebSocket ws;
    beast::flat_buffer buffer;
    bool tls_up = false;
    bool tcp_up = false;
    unsigned close_code = 0;

    beast::tcp_stream& tcp() { return beast::get_lowest_layer(ws); }

    // Starts an operation, runs the client's io_context until it completes, returns its error.
    template <typename Start>
    error_code run(std::chrono::milliseconds timeout, Start start) {
        // An error from the start, so an operation whose handler never ran counts as failed.
        error_code result = asio::error::would_block;
        // When this expires, Beast closes the socket and the operation ends with
        // beast::error::timeout, so the connection can't be used after a time-out.
        tcp().expires_after(timeout);
        start([&result](error_code ec, auto&&...) { result = ec; });
        // An io_context that ran out of work stays stopped; without restart() the next run() would
        // return at once. As run() blocks, callers may hand in buffers and handlers that refer to
        // their own locals.
        io.restart();
        io.run();
        return result;
    }

    // The same for an operation of the relay's WebSocket (core/p2p/RelayWebSocket.hpp), run as a
    // coroutine on the client's io_context.
    template <typename... Rest>
    error_code run(std::chrono::milliseconds timeout, asio::awaitable<std::tuple<error_code, Rest...>> operation) {
        // Goes through the overload above, so coroutines get the same time limit. Only the tuple's
        // error code is passed on.
        return run(timeout, [&](auto handler) {
            asio::co_spawn(io, std::move(operation),
                           [handler](std::exception_ptr, std::tuple<error_code, Rest...> result) {
                               handler(std::get<0>(result));
                           });
        });
    }
};

namespace {

bool is_ip(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

// `impl_` is declared before `address_`, so `address.insecure` is read before the address is moved
// from.
RelayTestClient::RelayTestClient(RelayAddress address, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>(address.insecure)), address_(std::move(address)), timeout_(timeout) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
RelayTestClient::~RelayTestClient() = default;

bool RelayTestClient::connect_tcp() {
    const asio::ip::tcp::endpoint ep(asio::ip::make_address(address_.ip), address_.port);
    // Options and a source address need an open socket, so it is opened by hand here; otherwise
    // async_connect opens it. The buffer is set before connecting because TCP agrees on its window
    // scaling in the handshake. Each step is skipped after an error, so the first one is kept.
    if (!address_.source_ip.empty() || small_receive_buffer_) {
        error_code ec;
        auto& socket = impl_->tcp().socket();
        socket.open(ep.protocol(), ec);
        if (!ec && small_receive_buffer_) socket.set_option(asio::socket_base::receive_buffer_size(4096), ec);
        if (!ec && !address_.source_ip.empty()) {
            const auto source = asio::ip::make_address(address_.source_ip, ec);
            if (!ec) socket.bind(asio::ip::tcp::endpoint(source, 0), ec);
        }
        if (ec) return false;
    }
    // run() gives an error code, which is true on failure, hence the negation here and in the
    // calls below.
    impl_->tcp_up = !impl_->run(timeout_, [&](auto handler) { impl_->tcp().async_connect(ep, std::move(handler)); });
    return impl_->tcp_up;
}

bool RelayTestClient::connect_tls() {
    if (!connect_tcp()) return false;
    SSL* ssl = impl_->ws.next_layer().native_handle();
    if (is_ip(address_.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address_.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, address_.host.c_str());
        SSL_set1_host(ssl, address_.host.c_str());
    }
    impl_->tls_up = !impl_->run(timeout_, p2p::tls_handshake(impl_->ws.next_layer(), asio::ssl::stream_base::client));
    return impl_->tls_up;
}

bool RelayTestClient::write_raw(const std::string& bytes) {
    return !impl_->run(timeout_, [&](auto handler) {
        if (impl_->tls_up) {
            asio::async_write(impl_->ws.next_layer(), asio::buffer(bytes), std::move(handler));
        } else {
            asio::async_write(impl_->tcp(), asio::buffer(bytes), std::move(handler));
        }
    });
}

// Discards what still arrives until a read fails. The limit starts anew with each read, so it
// bounds the silence between data, not the whole wait.
bool RelayTestClient::wait_closed_by_relay() {
    for (;;) {
        std::array<char, 4096> sink;
        const auto ec = impl_->run(timeout_, [&](auto handler) {
            if (impl_->tls_up) {
                impl_->ws.next_layer().async_read_some(asio::buffer(sink), std::move(handler));
            } else {
                impl_->tcp().async_read_some(asio::buffer(sink), std::move(handler));
            }
        });
        if (ec == beast::error::timeout) return false;
        if (ec) return true;
    }
}

unsigned RelayTestClient::http_get(const std::string& path, std::chrono::milliseconds pause) {
    if (!connect_tls()) return 0;
    // Nothing runs the io_context during the pause, so the relay sees an idle TLS connection.
    std::this_thread::sleep_for(pause);
    http::request<http::empty_body> request{http::verb::get, path, 11};
    request.set(http::field::host, address_.host);
    if (impl_->run(timeout_, [&](auto handler) { http::async_write(impl_->ws.next_layer(), request, std::move(handler)); })) {
        return 0;
    }
    http::response<http::string_body> response;
    if (impl_->run(timeout_, [&](auto handler) {
            http::async_read(impl_->ws.next_layer(), impl_->buffer, response, std::move(handler));
        })) {
        return 0;
    }
    return response.result_int();
}

UpgradeResult RelayTestClient::upgrade(const std::string& path, std::optional<std::string> token) {
    if (!connect_tls()) return {0, "TLS failed"};
    // The decorator is kept in the stream and applied when the handshake builds its request, so it
    // is set first and holds its own copy of the token.
    impl_->ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& r) {
        if (token) r.set(http::field::authorization, "Bearer " + *token);
    }));
    impl_->ws.binary(true);
    websocket::response_type response;
    const std::string host = address_.host + ":" + std::to_string(address_.port);
    const auto ec = impl_->run(timeout_, p2p::websocket_handshake(impl_->ws, response, host, path));
    return {response.result_int(), ec ? ec.message() : ""};
}

// The relay speaks first: its challenge is signed together with the normalized host, and only a
// login-ok frame counts as success. A refused upgrade, a time-out or any other frame gives false.
bool RelayTestClient::connect_and_login(const identity::Ed25519SecretKey& key, std::optional<std::string> token) {
    if (upgrade("/relay", std::move(token)).status != 101) return false;
    const auto challenge = read();
    if (!challenge) return false;
    const auto frame = p2p::decode_relay_frame(challenge->bytes);
    if (!frame || !std::holds_alternative<p2p::RelayChallengeFrame>(*frame)) return false;
    const auto login = p2p::sign_relay_login(key, std::get<p2p::RelayChallengeFrame>(*frame).challenge,
                                             p2p::normalize_relay_host(address_.host));
    if (!write_message(p2p::encode_relay_login(login))) return false;
    const auto answer = read();
    if (!answer) return false;
    const auto ok = p2p::decode_relay_frame(answer->bytes);
    return ok && std::holds_alternative<p2p::RelayLoginOkFrame>(*ok);
}

bool RelayTestClient::write_message(const std::vector<std::uint8_t>& bytes, bool binary) {
    // The setting sticks to the stream, so it is set for each message; otherwise one text message
    // would turn the following ones into text.
    impl_->ws.binary(binary);
    return !impl_->run(timeout_, p2p::websocket_write(impl_->ws, asio::buffer(bytes)));
}

std::optional<WsMessage> RelayTestClient::read() {
    // cdata() below covers all readable bytes, so what an earlier read left must go first.
    impl_->buffer.clear();
    const auto ec = impl_->run(timeout_, p2p::websocket_read(impl_->ws, impl_->buffer));
    if (ec) {
        // Only a close handshake carries a code; after a time-out or reset the stored one stays as
        // it was.
        if (ec == websocket::error::closed) impl_->close_code = impl_->ws.reason().code;
        return std::nullopt;
    }
    const auto data = impl_->buffer.cdata();
    const auto* begin = static_cast<const std::uint8_t*>(data.data());
    return WsMessage{impl_->ws.got_binary(), {begin, begin + data.size()}};
}

unsigned RelayTestClient::close_code() const { return impl_->close_code; }

bool RelayTestClient::send_packets(const p2p::RelayKey& peer, const std::vector<std::vector<std::uint8_t>>& packets) {
    // The spans point into `packets`, which outlives the encoding. When encoding fails, nothing is
    // written.
    std::vector<std::span<const std::uint8_t>> spans(packets.begin(), packets.end());
    const auto frame = p2p::encode_relay_packets(p2p::RelayFrameType::send, peer, spans);
    return frame && write_message(*frame);
}

std::optional<RelayTestClient::Received> RelayTestClient::receive_packets() {
    const auto message = read();
    if (!message) return std::nullopt;
    const auto frame = p2p::decode_relay_frame(message->bytes);
    if (!frame) return std::nullopt;
    const auto* packets = std::get_if<p2p::RelayPacketsFrame>(&*frame);
    // The same frame struct serves both directions, so its type is checked as well. In a recv
    // frame `peer` is the sender.
    if (!packets || packets->type != p2p::RelayFrameType::recv) return std::nullopt;
    Received out{packets->peer, {}};
    for (const auto& p : p2p::relay_packets(*packets)) out.packets.emplace_back(p.begin(), p.end());
    return out;
}

}  // namespace quorvi::relaytest
