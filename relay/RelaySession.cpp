#include "relay/RelaySession.hpp"

#include "core/p2p/RelayClientOptions.hpp"
#include "core/p2p/RelayFrame.hpp"
#include "core/p2p/RelayLogin.hpp"
#include "core/p2p/RelayWebSocket.hpp"
#include "relay/SendQueue.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace quorvi::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using TlsStream = p2p::RelayTlsStream;
using WsStream = p2p::RelayWebSocket;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 8 * 1024;
// A logged-in client that sends nothing for this long is pinged, and dropped after as long again.
constexpr auto kIdleTimeout = 30s;
// How long the closing handshake and the TLS shutdown after an HTTP answer may take.
constexpr auto kCloseTimeout = 5s;
constexpr auto kAnswerShutdownTimeout = 2s;
// What each client's send queue may hold without drawing on the budget all queues share.
constexpr std::size_t kOwnQueueBytes = 32 * 1024;

// Close codes of the application range.
constexpr auto kCloseReplaced = static_cast<websocket::close_code>(4000);
constexpr auto kCloseLoginRefused = static_cast<websocket::close_code>(4001);

// Gives the connection's place among the pending ones (all and its source's) back when it
// leaves that phase.
class PendingMark {
public:
    PendingMark(RelayServerState& state, const SourceAddress& source)
        : state_(&state), source_(state.pending_by_source, source) {}
    ~PendingMark() { release(); }
    PendingMark(const PendingMark&) = delete;
    PendingMark& operator=(const PendingMark&) = delete;
    void release() {
        if (state_) state_->pending.fetch_sub(1);
        state_ = nullptr;
        source_.release();
    }

private:
    RelayServerState* state_;
    SourceHold source_;
};

// A client slot of the registry, held for the WebSocket session's life.
class ClientSlot {
public:
    explicit ClientSlot(ClientRegistry& registry) : registry_(&registry) {}
    ~ClientSlot() { registry_->release_slot(); }
    ClientSlot(const ClientSlot&) = delete;
    ClientSlot& operator=(const ClientSlot&) = delete;

private:
    ClientRegistry* registry_;
};

using Answer = http::response<http::empty_body>;

Answer make_answer(http::status status, unsigned version) {
    Answer response{status, version};
    response.set(http::field::server, "quorvi-relay");
    response.keep_alive(false);
    response.prepare_payload();
    return response;
}

// Answers the request and ends the connection.
asio::awaitable<void> answer(TlsStream& stream, Answer response) {
    beast::get_lowest_layer(stream).expires_after(kAnswerShutdownTimeout);
    co_await p2p::write_http_response(stream, response);
    co_await p2p::tls_shutdown(stream);
}

std::span<const std::uint8_t> bytes_of(const beast::flat_buffer& buffer) {
    const auto data = buffer.cdata();
    return {static_cast<const std::uint8_t*>(data.data()), data.size()};
}

class Session final : public RelayPeer, public std::enable_shared_from_this<Session> {
public:
    Session(TlsStream stream, std::shared_ptr<RelayServerState> state, std::string host)
        : ws_(std::move(stream)), state_(std::move(state)), host_(std::move(host)),
          executor_(ws_.get_executor()), queue_(state_->options.send_queue_bytes, &state_->queue_budget, kOwnQueueBytes),
          wake_(executor_, asio::steady_timer::time_point::max()) {}

    void deliver(std::vector<std::uint8_t> frame) override {
        if (queue_.push(std::move(frame)) == SendQueue::Push::queued_wake_writer) {
            asio::post(executor_, [self = shared_from_this()] { self->wake_.cancel(); });
        }
    }

    void replaced() override {
        asio::post(executor_, [self = shared_from_this()] {
            asio::co_spawn(self->executor_, self->close_with({kCloseReplaced, "replaced by a newer login"}),
                           asio::detached);
        });
    }

    // Upgrade, login and the packet loop, for a request that passed the HTTP checks.
    asio::awaitable<void> run(http::request<http::empty_body> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // Until the login is answered the connection's deadline (from its accept) governs.
        ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                       websocket::stream_base::none(), false});
        ws_.read_message_max(state_->options.max_message_size);
        ws_.auto_fragment(false);
        ws_.binary(true);
        ws_.set_option(websocket::stream_base::decorator(
            [limit = std::to_string(state_->options.max_message_size)](websocket::response_type& r) {
                r.set(http::field::server, "quorvi-relay");
                r.set(p2p::kRelayMaxMessageHeader, limit);
            }));
        if (auto [ec] = co_await p2p::websocket_accept(ws_, request); ec) co_return;

        const auto challenge = p2p::new_relay_challenge();
        const auto challenge_frame = p2p::encode_relay_challenge(challenge);
        if (auto [ec, n] = co_await p2p::websocket_write(ws_, asio::buffer(challenge_frame)); ec) co_return;

        beast::flat_buffer buffer;
        auto login = co_await read_frame(buffer);
        if (!login) co_return;
        const auto* credentials = std::get_if<p2p::RelayLoginFrame>(&*login);
        if (!credentials) {
            co_await close_with({websocket::close_code::policy_error, "login required"});
            co_return;
        }
        // The login is signed for the host the client dialled, which must be this relay: a login
        // made for another relay, passed on by it, does not count here.
        if (!state_->names.contains(host_)) {
            co_await close_with({kCloseLoginRefused, "login for another relay"});
            co_return;
        }
        if (!p2p::verify_relay_login(*credentials, challenge, host_)) {
            co_await close_with({kCloseLoginRefused, "login refused"});
            co_return;
        }
        key_ = credentials->key;
        if (auto previous = state_->registry.bind(key_, shared_from_this())) previous->replaced();

        const auto ok = p2p::encode_relay_login_ok();
        if (auto [ec, n] = co_await p2p::websocket_write(ws_, asio::buffer(ok)); !ec) {
            beast::get_lowest_layer(ws_).expires_never();
            ws_.set_option(websocket::stream_base::timeout{kCloseTimeout, kIdleTimeout, true});
            asio::co_spawn(executor_, write_loop(shared_from_this()), asio::detached);
            co_await route_loop(buffer);
        }
        state_->registry.unbind(key_, this);
        done_ = true;
        queue_.close();
        wake_.cancel();
    }

private:
    // The next frame, decoded; none when the connection ended or the frame broke the protocol
    // (the connection is then closed with the reason).
    asio::awaitable<std::optional<p2p::RelayFrame>> read_frame(beast::flat_buffer& buffer) {
        buffer.clear();
        if (auto [ec, n] = co_await p2p::websocket_read(ws_, buffer); ec) co_return std::nullopt;
        if (!ws_.got_binary()) {
            co_await close_with({websocket::close_code::unknown_data, "binary frames only"});
            co_return std::nullopt;
        }
        auto frame = p2p::decode_relay_frame(bytes_of(buffer));
        if (!frame) {
            co_await close_with({websocket::close_code::protocol_error,
                                 std::string(p2p::relay_frame_error_text(frame.error()))});
            co_return std::nullopt;
        }
        co_return std::move(*frame);
    }

    // Forwards every send frame to the client it names; frames for keys not logged in here are
    // dropped.
    asio::awaitable<void> route_loop(beast::flat_buffer& buffer) {
        for (;;) {
            auto frame = co_await read_frame(buffer);
            if (!frame) co_return;
            const auto* send = std::get_if<p2p::RelayPacketsFrame>(&*frame);
            if (!send || send->type != p2p::RelayFrameType::send) {
                co_await close_with({websocket::close_code::protocol_error, "unexpected frame"});
                co_return;
            }
            if (auto peer = state_->registry.find(send->peer)) peer->deliver(p2p::relay_recv_from_send(*send, key_));
        }
    }

    // Holds the session alive until it ends.
    asio::awaitable<void> write_loop(std::shared_ptr<Session> /*self*/) {
        while (!done_) {
            // Merged frames stay within what clients read, whatever this relay's own limit.
            auto popped = queue_.pop(std::min(state_->options.max_message_size, p2p::kMaxRelayReceiveMessageLen));
            if (!popped) {
                wake_.expires_at(asio::steady_timer::time_point::max());
                co_await wake_.async_wait(kTuple);
                continue;
            }
            auto [ec, n] = co_await p2p::websocket_write(ws_, asio::buffer(popped->frame));
            queue_.written(popped->budget);
            if (ec) co_return;
        }
    }

    asio::awaitable<void> close_with(websocket::close_reason reason) {
        if (closing_) co_return;
        closing_ = true;
        co_await p2p::websocket_close(ws_, reason);
    }

    WsStream ws_;
    std::shared_ptr<RelayServerState> state_;
    const std::string host_;
    asio::any_io_executor executor_;
    SendQueue queue_;
    asio::steady_timer wake_;
    p2p::RelayKey key_{};
    bool closing_ = false;
    bool done_ = false;
};

}  // namespace

asio::awaitable<void> serve_relay_connection(asio::ip::tcp::socket socket, SourceAddress source,
                                             std::shared_ptr<RelayServerState> state) {
    PendingMark pending(*state, source);
    const auto accepted_at = std::chrono::steady_clock::now();
    TlsStream stream(std::move(socket), *state->tls);
    // A connection that has not finished its TLS handshake soon holds its place no longer.
    beast::get_lowest_layer(stream).expires_after(std::min(state->options.handshake_timeout, state->options.login_timeout));
    if (auto [ec] = co_await p2p::tls_handshake(stream, asio::ssl::stream_base::server); ec) co_return;
    beast::get_lowest_layer(stream).expires_at(accepted_at + state->options.login_timeout);

    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    if (auto [ec, n] = co_await p2p::read_http_request(stream, buffer, parser); ec) {
        if (ec == http::error::header_limit) {
            co_await answer(stream, make_answer(http::status::request_header_fields_too_large, 11));
        }
        co_return;
    }
    auto request = parser.release();
    const unsigned version = request.version();
    if (request.target() == "/ping") {
        const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
        co_await answer(stream, make_answer(get ? http::status::no_content : http::status::method_not_allowed, version));
        co_return;
    }
    if (request.target() != "/relay") {
        co_await answer(stream, make_answer(http::status::not_found, version));
        co_return;
    }
    if (!websocket::is_upgrade(request)) {
        auto response = make_answer(http::status::upgrade_required, version);
        response.set(http::field::upgrade, "websocket");
        co_await answer(stream, std::move(response));
        co_return;
    }
    if (state->token && !state->token->accepts(request[http::field::authorization])) {
        auto response = make_answer(http::status::unauthorized, version);
        response.set(http::field::www_authenticate, "Bearer");
        co_await answer(stream, std::move(response));
        co_return;
    }
    auto host = p2p::relay_host_from_host_header(request[http::field::host]);
    if (host.empty()) {
        co_await answer(stream, make_answer(http::status::bad_request, version));
        co_return;
    }
    // One source may neither take many places nor churn through logins (each costs a TLS
    // handshake and a signature check).
    if (!state->logins_by_source.allow(source) || !state->clients_by_source.try_take(source)) {
        co_await answer(stream, make_answer(http::status::too_many_requests, version));
        co_return;
    }
    SourceHold source_place(state->clients_by_source, source);
    if (!state->registry.reserve_slot()) {
        co_await answer(stream, make_answer(http::status::service_unavailable, version));
        co_return;
    }
    ClientSlot slot(state->registry);
    pending.release();
    auto session = std::make_shared<Session>(std::move(stream), state, std::move(host));
    co_await session->run(std::move(request));
}

}  // namespace quorvi::relay
