/*
 * Runs a relay server on one thread of its own. Each accepted connection gets its own coroutine,
 * which walks through the TLS handshake, the HTTP upgrade and the relay login, and leaves the
 * normal course at the stage where the chosen behavior breaks it. After the break most behaviors
 * keep the connection open, so that ending it is left to the client. The acceptor, the TLS context
 * and all coroutines live on one io_context, which has to be stopped and its thread joined before
 * they are destroyed.
 */
#include "tests/e2e/relay_client/support/HostileRelay.hpp"

#include "core/p2p/RelayFrame.hpp"
#include "core/p2p/RelayWebSocket.hpp"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace quorvi::relaytest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
using WsStream = p2p::RelayWebSocket;

// Holds a connection open without touching it until the relay goes.
asio::awaitable<void> hold_open(tcp::socket socket) {
    // A timer set to the latest time point never expires in practice. The coroutine stays
    // suspended until the io_context is destroyed, and since it owns the socket, the connection
    // closes then and not before.
    asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
    co_await forever.async_wait(kTuple);
}

asio::awaitable<void> write_message(WsStream& ws, const std::vector<std::uint8_t>& bytes, bool binary = true) {
    // The message type is a setting of the stream that stays in force for later writes, so it is
    // set before each message.
    ws.binary(binary);
    co_await p2p::websocket_write(ws, asio::buffer(bytes));
}

std::string plain_text_reply() { return "HTTP/1.1 200 OK\r\n\r\nnot TLS at all"; }

std::vector<std::uint8_t> garbage_frame() { return {0x7f, 1, 2, 3}; }

std::vector<std::uint8_t> challenge_frame() { return p2p::encode_relay_challenge({}); }

std::vector<std::uint8_t> recv_frame() {
    const std::vector<std::uint8_t> packet = {1, 2, 3};
    const std::vector<std::span<const std::uint8_t>> packets = {packet};
    return *p2p::encode_relay_packets(p2p::RelayFrameType::recv, p2p::RelayKey{}, packets);
}

// A recv frame whose packet runs past its end.
std::vector<std::uint8_t> overrunning_recv_frame() {
    // The 38 bytes are a type, a 32-byte key, a 2-byte length and 3 bytes of packet. Setting byte
    // 33 makes the length 0x0100, high byte first: 256 bytes announced where 3 follow.
    std::vector<std::uint8_t> frame(1 + 32 + 2 + 3, 0);
    frame[0] = 0x05;
    frame[33] = 0x01;
    return frame;
}

std::vector<std::uint8_t> oversized_message() { return std::vector<std::uint8_t>(2 * 1024 * 1024, 0x05); }

}  // namespace

struct HostileRelay::Impl {
    // Port 0 lets the system pick a free port. The acceptor is bound and listening once
    // constructed, so the port is known before the server thread starts.
    Impl(HostileBehavior b, const nettest::CertificateFiles& cert)
        : behavior(b), tls(asio::ssl::context::tls_server),
          acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        tls.use_certificate_chain_file(cert.cert);
        tls.use_private_key_file(cert.key, asio::ssl::context::pem);
    }

    // The connections' coroutines end with the io_context, while the TLS context still lives.
    HostileBehavior behavior;
    asio::ssl::context tls;
    asio::io_context io;
    tcp::acceptor acceptor;

    // Counts a connection before anything is read from it, so attempts that fail in the TLS
    // handshake count too. Serving runs in a detached coroutine, and a stalled connection
    // therefore does not hold up the next accept.
    asio::awaitable<void> accept_loop(std::atomic<std::size_t>& connections) {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(kTuple);
            if (ec) co_return;
            ++connections;
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        if (behavior == HostileBehavior::stalled_tls) {
            co_await hold_open(std::move(socket));
            co_return;
        }
        if (behavior == HostileBehavior::no_tls) {
            const auto junk = plain_text_reply();
            co_await asio::async_write(socket, asio::buffer(junk), kTuple);
            co_await hold_open(std::move(socket));
            co_return;
        }
        WsStream ws(beast::tcp_stream(std::move(socket)), tls);
        // One deadline of 10 seconds covers the handshake, the request and the upgrade together,
        // so a client that stops halfway does not keep its coroutine.
        beast::get_lowest_layer(ws).expires_after(10s);
        if (auto [ec] = co_await p2p::tls_handshake(ws.next_layer(), asio::ssl::stream_base::server); ec) co_return;
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        // The request is read here, apart from the WebSocket accept, so that it can still be
        // refused with a plain HTTP response.
        if (auto [ec, n] = co_await p2p::read_http_request(ws.next_layer(), buffer, parser); ec) co_return;
        if (behavior == HostileBehavior::upgrade_refused) {
            http::response<http::empty_body> response{http::status::internal_server_error, 11};
            response.prepare_payload();
            co_await p2p::write_http_response(ws.next_layer(), response);
            co_return;
        }
        if (auto [ec] = co_await p2p::websocket_accept(ws, parser.get()); ec) co_return;
        // From here a connection may stay silent for as long as the client likes; the deadline
        // left in force would cut it off.
        beast::get_lowest_layer(ws).expires_never();

        switch (behavior) {
            case HostileBehavior::no_challenge: {
                // Reads (and so answers pings) but never says a word.
                buffer.clear();
                co_await p2p::websocket_read(ws, buffer);
                co_return;
            }
            case HostileBehavior::garbage_challenge: co_await write_message(ws, garbage_frame()); break;
            // The bytes are those of a valid challenge, so the message type is the one thing wrong
            // with it.
            case HostileBehavior::text_challenge: co_await write_message(ws, challenge_frame(), false); break;
            default: {
                co_await write_message(ws, challenge_frame());
                // Waits for the client's answer to the challenge. Its content is not checked:
                // whatever message arrives counts as the login.
                buffer.clear();
                if (auto [ec, n] = co_await p2p::websocket_read(ws, buffer); ec) co_return;
                if (behavior == HostileBehavior::packets_before_login_ok) {
                    co_await write_message(ws, recv_frame());
                    break;
                }
                co_await write_message(ws, p2p::encode_relay_login_ok());
                if (behavior == HostileBehavior::garbage_after_login) {
                    co_await write_message(ws, overrunning_recv_frame());
                } else if (behavior == HostileBehavior::oversized_after_login) {
                    co_await write_message(ws, oversized_message());
                } else if (behavior == HostileBehavior::text_after_login) {
                    co_await write_message(ws, garbage_frame(), false);
                }
            }
        }
        // Waits for the client to go.
        for (;;) {
            buffer.clear();
            if (auto [ec, n] = co_await p2p::websocket_read(ws, buffer); ec) co_return;
        }
    }
};

HostileRelay::HostileRelay(HostileBehavior behavior, const nettest::CertificateFiles& cert)
    : impl_(std::make_unique<Impl>(behavior, cert)) {
    // The accept loop is spawned before the thread starts, because run() returns at once on an
    // io_context without work.
    asio::co_spawn(impl_->io, impl_->accept_loop(connections_), asio::detached);
    thread_ = std::thread([this] { impl_->io.run(); });
}

HostileRelay::~HostileRelay() {
    // Stopping leaves the coroutines suspended where they are. The join then makes sure that no
    // thread still runs them when the io_context destroys them.
    impl_->io.stop();
    thread_.join();
}

std::string HostileRelay::url() const {
    return "https://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

}  // namespace quorvi::relaytest
