/*
 * Keeps one relay connection alive: a coroutine, run(), repeats session(), which dials, secures,
 * upgrades and logs in, and then reads until the connection ends. After the login, a writer that
 * drains the outbox and a pinger that measures the round trip run beside the reader on the same
 * stream. They share the Impl without locks, so everything must run on one executor. When a
 * session ends, its transport is closed and both helpers must finish before the stream is
 * destroyed; then comes a wait whose length depends on how the session ended.
 */
#include "core/p2p/RelayConnection.hpp"

#include "core/p2p/RelayBackoff.hpp"
#include "core/p2p/RelayLogin.hpp"
#include "core/p2p/RelayOutbox.hpp"
#include "core/p2p/RelayWebSocket.hpp"
#include "core/wan/TlsClient.hpp"
#include "core/wan/WanLog.hpp"

#include <charconv>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <fmt/format.h>

namespace quorvi::p2p {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using WsStream = RelayWebSocket;

namespace {

// Makes an awaited operation return its error code as a value instead of throwing, so a cancelled
// timer wait simply resumes the coroutine.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kUserAgent = "quorvi";
constexpr std::string_view kRelayPath = "/relay";
// The closing handshake after the login, once the relay's idle rules govern the connection.
constexpr auto kCloseTimeout = 5s;
// Close codes of the relay.
constexpr std::uint16_t kCloseReplaced = 4000;
constexpr std::uint16_t kCloseLoginRefused = 4001;
// A key replaced again within this long of the last time is in use elsewhere too.
constexpr auto kConflictWindow = std::chrono::minutes(1);
// The wait after a replacement starts from its first step again this long after the last one.
constexpr auto kReplacedBackoffReset = std::chrono::hours(1);

// "/relay" under the URL's path ("https://relay.example/base/" dials "/base/relay").
std::string relay_path(std::string_view path_and_query) {
    // Without a '?', find() gives npos and the whole text is kept. "/base/?x=1" becomes "/base"
    // and then "/base/relay"; a bare "/" becomes empty and gives "/relay".
    auto path = path_and_query.substr(0, path_and_query.find('?'));
    while (path.ends_with('/')) path.remove_suffix(1);
    return std::string(path) + std::string(kRelayPath);
}

// The status is looked at only when the relay answered and declined; after any other error the
// response may never have been filled in.
std::string upgrade_error(const boost::system::error_code& ec, unsigned status, bool with_token) {
    if (ec == beast::error::timeout) return "relay login timed out";
    if (ec != websocket::error::upgrade_declined) return fmt::format("WebSocket upgrade failed: {}", ec.message());
    switch (status) {
        case 401:
            return with_token ? "relay refused the access token (401)" : "relay requires an access token (401)";
        case 429: return "relay takes no more clients from this address for now (429)";
        case 503: return "relay has no room for more clients (503)";
        default: return fmt::format("relay declined the WebSocket upgrade ({})", status);
    }
}

// `waiting_for` names the login step in progress; an empty one means the login is done, so a
// timeout is then the idle timeout. The close code is read only for error::closed, when the
// relay's close frame has set it.
std::string read_error(const boost::system::error_code& ec, const WsStream& ws, std::string_view waiting_for) {
    if (ec == beast::error::timeout) {
        return waiting_for.empty() ? "relay went silent" : fmt::format("relay login timed out ({})", waiting_for);
    }
    if (ec == websocket::error::closed) {
        const auto& reason = ws.reason();
        if (reason.code == kCloseLoginRefused) {
            return reason.reason.empty()
                       ? std::string("relay refused the login")
                       : fmt::format("relay refused the login ({})",
                                     std::string_view(reason.reason.data(), reason.reason.size()));
        }
        if (reason.code == kCloseReplaced) return "replaced by a newer login";
        return fmt::format("relay closed the connection ({} {})", static_cast<unsigned>(reason.code),
                           std::string_view(reason.reason.data(), reason.reason.size()));
    }
    if (ec == websocket::error::message_too_big) return "relay sent an oversized message";
    return fmt::format("relay connection lost: {}", ec.message());
}

// The largest message the relay reads, as its upgrade response names it; none when it names
// none or nothing readable.
std::optional<std::size_t> advertised_max_message(const websocket::response_type& response) {
    const auto it = response.find(kRelayMaxMessageHeader);
    if (it == response.end()) return std::nullopt;
    const auto text = it->value();
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole value must be a number: "64k" parses as 64 but stops at the 'k' and is rejected,
    // as are 0 and a number too large for size_t. The caller then uses the default limit.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

// The span points into the buffer and copies nothing, so it is valid only until the buffer is
// cleared or read into again.
std::span<const std::uint8_t> bytes_of(const beast::flat_buffer& buffer) {
    const auto data = buffer.cdata();
    return {static_cast<const std::uint8_t*>(data.data()), data.size()};
}

websocket::ping_data ping_payload(std::uint64_t seq) {
    websocket::ping_data payload;
    // Eight bytes, highest first: 258 becomes six zero bytes, then 1, then 2. The pong has to echo
    // exactly these bytes to be matched to its ping.
    for (int shift = 56; shift >= 0; shift -= 8) payload.push_back(static_cast<char>(seq >> shift));
    return payload;
}

// How a connection (or an attempt at one) ended.
struct SessionEnd {
    std::string error;
    bool replaced = false;
    // Stays zero when the login did not succeed, so a failed attempt falls short of a positive
    // stable_after and the backoff keeps growing.
    Clock::duration online_for{};
};

}  // namespace

std::string_view relay_connection_state_text(RelayConnectionState state) {
    switch (state) {
        case RelayConnectionState::connecting: return "connecting";
        case RelayConnectionState::online: return "online";
        case RelayConnectionState::waiting: return "waiting";
        case RelayConnectionState::replaced: return "replaced";
        case RelayConnectionState::closed: return "closed";
    }
    // Reached only for a value outside the enumerators.
    return "closed";
}

// Held by shared_ptr because the coroutines outlive the RelayConnection: each one spawned takes a
// shared_ptr as its parameter, and the last to finish frees the Impl.
struct RelayConnection::Impl : std::enable_shared_from_this<Impl> {
    Impl(const asio::any_io_executor& ex, std::shared_ptr<wan::ClientTlsContext> tls_context, wan::RelayConfig config,
         const identity::Ed25519SecretKey& secret, RelayClientOptions opts, Events evs)
        : executor(ex), tls(std::move(tls_context)), relay(std::move(config)), key(secret), options(opts),
          events(std::move(evs)), outbox(options.send_queue_bytes, kMaxRelaySendMessageLen),
          backoff(options.initial_backoff, options.max_backoff),
          replaced_backoff(options.replaced_backoff, options.max_replaced_backoff), wait_timer(ex), wake(ex), ping_timer(ex),
          helpers_done(ex) {}

    asio::any_io_executor executor;
    std::shared_ptr<wan::ClientTlsContext> tls;
    wan::RelayConfig relay;
    identity::Ed25519SecretKey key;
    RelayClientOptions options;
    Events events;
    RelayOutbox outbox;
    RelayBackoff backoff;
    RelayBackoff replaced_backoff;
    std::optional<Clock::time_point> last_replaced;
    std::uint64_t conflicts = 0;

    RelayConnectionState state = RelayConnectionState::connecting;
    std::string last_error;
    std::optional<std::chrono::microseconds> rtt;
    std::uint64_t attempts = 0;
    // Counts packets accepted into the outbox, not packets written: those cleared when a session
    // ends stay counted here and are not added to packets_dropped.
    std::uint64_t packets_sent = 0;
    std::uint64_t packets_dropped = 0;
    std::uint64_t packets_received = 0;
    std::size_t max_message = kMaxRelaySendMessageLen;
    bool stopped = false;

    // The current connection, from its TCP connection on; its writer and pinger run while
    // `live`, and `helpers` counts them until they have let go of it.
    std::optional<WsStream> ws;
    bool live = false;
    int helpers = 0;
    asio::steady_timer wait_timer;
    // This timer and helpers_done serve as signals: they are armed with the latest possible time,
    // and cancelling them wakes the waiter.
    asio::steady_timer wake;
    asio::steady_timer ping_timer;
    asio::steady_timer helpers_done;
    std::uint64_t ping_seq = 0;
    // The number of the ping whose pong is awaited; empty once it has been answered.
    std::optional<std::uint64_t> ping_pending;
    Clock::time_point ping_sent{};
    websocket::ping_data ping_data;

    void set_state(RelayConnectionState next) {
        // Nothing is reported after stop(), so the owner's handler is not called while the owner
        // is being torn down. The state is stored before the call because the handler may read it
        // back.
        if (state == next || stopped) return;
        state = next;
        wan::log_debug("relay {}: {}", relay.url.text(), relay_connection_state_text(next));
        if (events.on_state) events.on_state(next);
    }

    asio::awaitable<void> run(std::shared_ptr<Impl> /*self*/) {
        while (!stopped) {
            ++attempts;
            set_state(RelayConnectionState::connecting);
            auto ended = co_await session();
            // The order matters here. Clearing `live` first makes the helpers leave their loops
            // once closing the transport wakes them. They use *ws until then, so the stream may be
            // destroyed only after both have finished.
            live = false;
            close_transport();
            co_await wait_for_helpers();
            ws.reset();
            rtt.reset();
            outbox.clear();
            if (stopped) break;
            last_error = ended.error;
            wan::log_debug("relay {}: connection ended: {}", relay.url.text(), ended.error);
            // With the default stable_after of 10 s, a session of 12 s starts the waits from the
            // first step again, while one of 3 s continues the doubling. A relay that accepts
            // logins and soon drops them is thus still backed off from.
            if (ended.online_for >= options.stable_after) backoff.reset();
            if (ended.replaced) {
                set_state(RelayConnectionState::replaced);
                wait_timer.expires_after(wait_after_replaced());
            } else {
                set_state(RelayConnectionState::waiting);
                wait_timer.expires_after(backoff.next());
            }
            // Ends early when restart() or stop() cancels the timer; the loop condition then tells
            // the two apart.
            co_await wait_timer.async_wait(kTuple);
        }
    }

    // The wait after a newer login took our key; a second replacement within a minute is a
    // conflict with another process that has the key.
    Clock::duration wait_after_replaced() {
        const auto now = Clock::now();
        // Both checks need the previous time, so last_replaced is overwritten after them. With
        // replacements at 0 s, 40 s and 120 s, the gap of 40 s counts as a conflict and the gap of
        // 80 s does not, yet both take the next longer wait. Only a gap of an hour or more returns
        // to the first.
        if (last_replaced && now - *last_replaced < kConflictWindow) {
            ++conflicts;
            wan::log_warn("relay {}: our key was logged in elsewhere twice within a minute; another process "
                          "uses this key",
                          relay.url.text());
        }
        if (last_replaced && now - *last_replaced >= kReplacedBackoffReset) replaced_backoff.reset();
        last_replaced = now;
        return replaced_backoff.next();
    }

    // One attempt and, when the login succeeds, the connection until it ends.
    asio::awaitable<SessionEnd> session() {
        const auto target = wan::parse_url_target(relay.url.text());
        if (!target) co_return SessionEnd{target.error().detail()};
        if (!target->tls) co_return SessionEnd{"relay URL must use https"};
        // One deadline covers all the steps up to the login answer: with the default 10 s, a
        // connect that takes 4 s leaves 6 s for the rest.
        const auto deadline = Clock::now() + options.login_timeout;
        auto connected = co_await wan::connect_tcp(*target, deadline);
        // While connecting, `ws` is still empty and stop() has no transport to close, so a stop in
        // that time has to be noticed here.
        if (stopped) co_return SessionEnd{"stopped"};
        if (!connected) co_return SessionEnd{connected.error().detail()};

        ws.emplace(std::move(*connected), tls->context());
        auto& tls_stream = ws->next_layer();
        if (auto prepared = wan::prepare_client_tls(tls_stream.native_handle(), *target, tls->checks_names());
            !prepared) {
            co_return SessionEnd{prepared.error().detail()};
        }
        // The expiry stays on the TCP stream for each later operation, so the handshake, the
        // upgrade and the login messages need no timers of their own.
        beast::get_lowest_layer(*ws).expires_at(deadline);
        if (auto [ec] = co_await tls_handshake(tls_stream, asio::ssl::stream_base::client); ec) {
            co_return SessionEnd{wan::tls_handshake_error(ec, tls_stream.native_handle()).detail()};
        }

        ws->read_message_max(kMaxRelayReceiveMessageLen);
        // Each message goes out as one WebSocket frame instead of being split up.
        ws->auto_fragment(false);
        ws->binary(true);
        const auto token = relay.access_token;
        ws->set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
            request.set(http::field::user_agent, kUserAgent);
            if (token) request.set(http::field::authorization, "Bearer " + *token);
        }));
        websocket::response_type response;
        if (auto [ec] = co_await websocket_handshake(*ws, response, target->host_header,
                                                     relay_path(target->path_and_query));
            ec) {
            co_return SessionEnd{upgrade_error(ec, response.result_int(), token.has_value())};
        }
        // Never a message larger than the relay reads: what is queued is framed anew under its limit.
        max_message = std::min(advertised_max_message(response).value_or(kMaxRelaySendMessageLen),
                               kMaxRelaySendMessageLen);
        // An advertised 32768 is taken as it is; 100000 or no value gives 65536. Packets may have
        // been queued during the handshake under the earlier limit, so what the outbox reports
        // back is added to the dropped count.
        packets_dropped += outbox.set_max_frame(max_message);

        beast::flat_buffer buffer;
        if (auto [ec, n] = co_await websocket_read(*ws, buffer); ec) {
            co_return SessionEnd{read_error(ec, *ws, "no challenge")};
        }
        const auto challenge = decode_relay_frame(bytes_of(buffer));
        // `challenge` has to be tested before it is dereferenced, so the order of these conditions
        // matters.
        if (!ws->got_binary() || !challenge || !std::holds_alternative<RelayChallengeFrame>(*challenge)) {
            co_return SessionEnd{"relay sent something other than its challenge"};
        }
        const auto login = sign_relay_login(key, std::get<RelayChallengeFrame>(*challenge).challenge,
                                            normalize_relay_host(target->host));
        // The write refers to these bytes without copying them, so the frame must stay a named
        // local until the write completes.
        const auto login_frame = encode_relay_login(login);
        if (auto [ec, n] = co_await websocket_write(*ws, asio::buffer(login_frame)); ec) {
            co_return SessionEnd{read_error(ec, *ws, "sending the login")};
        }
        // A read appends to the buffer; without clearing it the answer would be decoded with the
        // challenge still in front.
        buffer.clear();
        if (auto [ec, n] = co_await websocket_read(*ws, buffer); ec) {
            auto end = SessionEnd{read_error(ec, *ws, "no login answer")};
            // A newer login can also displace this one before the answer arrives, and it then
            // needs the longer wait for a replaced key.
            end.replaced = ec == websocket::error::closed && ws->reason().code == kCloseReplaced;
            co_return end;
        }
        const auto answer = decode_relay_frame(bytes_of(buffer));
        if (!ws->got_binary() || !answer || !std::holds_alternative<RelayLoginOkFrame>(*answer)) {
            co_return SessionEnd{"relay answered the login with something else"};
        }
        // The read may have succeeded just before stop() ran. Going on would set `live` again and
        // start helpers on a closed transport.
        if (stopped) co_return SessionEnd{"stopped"};

        // Logged in: from now on the relay's silence, not the login deadline, ends the connection.
        beast::get_lowest_layer(*ws).expires_never();
        // The values are the handshake and closing limit, the idle limit, and whether to ping a
        // silent relay. The expiry on the TCP stream had to be removed first, or it would still
        // end the connection at the login deadline.
        ws->set_option(websocket::stream_base::timeout{kCloseTimeout, options.idle_timeout, true});
        // Runs from within reads, so round trips are measured only while read_loop() is reading.
        // Capturing `this` is enough because the stream holding the callback is a member of the
        // Impl.
        ws->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind != websocket::frame_type::pong || !ping_pending) return;
            const auto expected = ping_payload(*ping_pending);
            if (payload != beast::string_view(expected.data(), expected.size())) return;
            rtt = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - ping_sent);
            ping_pending.reset();
        });
        const auto online_since = Clock::now();
        live = true;
        // Must equal the number of helpers spawned below, each of which calls helper_done() once.
        // Both values are set before spawning, since a helper that saw `live` unset would quit at
        // once.
        helpers = 2;
        asio::co_spawn(executor, write_loop(shared_from_this()), asio::detached);
        asio::co_spawn(executor, ping_loop(shared_from_this()), asio::detached);
        set_state(RelayConnectionState::online);

        auto end = co_await read_loop(buffer);
        end.online_for = Clock::now() - online_since;
        co_return end;
    }

    // Delivers the packets of every recv frame until the connection ends or breaks the protocol.
    asio::awaitable<SessionEnd> read_loop(beast::flat_buffer& buffer) {
        for (;;) {
            buffer.clear();
            if (auto [ec, n] = co_await websocket_read(*ws, buffer); ec) {
                // Nothing is named as awaited, so read_error() reports a timeout as silence rather
                // than as a failed login.
                SessionEnd end{read_error(ec, *ws, "")};
                end.replaced = ec == websocket::error::closed && ws->reason().code == kCloseReplaced;
                co_return end;
            }
            if (stopped) co_return SessionEnd{"stopped"};
            if (!ws->got_binary()) co_return SessionEnd{"relay sent a text message"};
            const auto frame = decode_relay_frame(bytes_of(buffer));
            if (!frame) {
                co_return SessionEnd{fmt::format("relay sent a malformed frame: {}", relay_frame_error_text(frame.error()))};
            }
            const auto* packets = std::get_if<RelayPacketsFrame>(&*frame);
            if (!packets || packets->type != RelayFrameType::recv) co_return SessionEnd{"relay sent an unexpected frame"};
            for (const auto packet : relay_packets(*packets)) {
                // The packet handler may stop this connection, so the check is repeated before
                // each packet of a frame.
                if (stopped) co_return SessionEnd{"stopped"};
                ++packets_received;
                if (events.on_packet) events.on_packet(packets->peer, packet);
            }
        }
    }

    asio::awaitable<void> write_loop(std::shared_ptr<Impl> /*self*/) {
        while (live) {
            auto frame = outbox.pop();
            if (!frame) {
                // No wake-up is lost: between the empty pop() and this wait the coroutine does not
                // suspend, so no send() can run in between on the same executor. After waking it
                // looks in the outbox again, so an early wake does no harm.
                wake.expires_at(asio::steady_timer::time_point::max());
                co_await wake.async_wait(kTuple);
                continue;
            }
            // The stream allows one write at a time. This loop is the only writer after the login,
            // and it awaits each frame before taking the next.
            if (auto [ec, n] = co_await websocket_write(*ws, asio::buffer(*frame)); ec) {
                // The reader learns of it when the transport closes.
                if (live) close_transport();
                break;
            }
        }
        helper_done();
    }

    asio::awaitable<void> ping_loop(std::shared_ptr<Impl> /*self*/) {
        while (live) {
            // A new ping replaces an unanswered one, whose late pong then no longer matches and
            // cannot distort the measurement.
            ping_pending = ++ping_seq;
            ping_data = ping_payload(ping_seq);
            ping_sent = Clock::now();
            // `live` is checked again before the timer is armed: a teardown during the ping has
            // already cancelled the timer, and a fresh wait would hold up wait_for_helpers() for a
            // whole rtt_interval.
            if (auto [ec] = co_await websocket_ping(*ws, ping_data); ec || !live) break;
            ping_timer.expires_after(options.rtt_interval);
            co_await ping_timer.async_wait(kTuple);
        }
        helper_done();
    }

    void helper_done() {
        if (--helpers == 0) helpers_done.cancel();
    }

    asio::awaitable<void> wait_for_helpers() {
        // Returns at once after an attempt that failed before the login, as no helper was started.
        while (helpers > 0) {
            helpers_done.expires_at(asio::steady_timer::time_point::max());
            co_await helpers_done.async_wait(kTuple);
        }
    }

    // Ends the transport: every operation on it completes with an error, the writer and the
    // pinger stop waiting.
    void close_transport() {
        // Closes the socket without a WebSocket closing handshake. `ws` is empty when stop() comes
        // before the TCP connection is made.
        if (ws) beast::get_lowest_layer(*ws).close();
        wake.cancel();
        ping_timer.cancel();
    }

    bool send(const RelayKey& destination, std::span<const std::uint8_t> packet) {
        const bool accepting = state == RelayConnectionState::connecting || state == RelayConnectionState::online;
        // push() comes last so that a refused packet is not queued. Packets are taken while
        // connecting, to go out after the login, but not while waiting or replaced, when they
        // could sit through a long backoff. True means queued, not delivered.
        if (stopped || !accepting || !outbox.push(destination, packet)) {
            ++packets_dropped;
            return false;
        }
        ++packets_sent;
        // Before the login there is no writer to wake; it finds the queued packets itself when it
        // starts.
        if (live) wake.cancel();
        return true;
    }

    void restart() {
        if (stopped) return;
        // An attempt under way or a working connection is left alone. Otherwise both backoffs
        // start over, and cancelling the wait lets run() make its next attempt now.
        if (state != RelayConnectionState::waiting && state != RelayConnectionState::replaced) return;
        backoff.reset();
        replaced_backoff.reset();
        wait_timer.cancel();
    }

    void stop() {
        if (stopped) return;
        stopped = true;
        // Assigned directly, since set_state() ignores changes once `stopped` is set, and so the
        // state handler is not called. The stream is left for run() to destroy, because pending
        // operations still use it.
        state = RelayConnectionState::closed;
        live = false;
        close_transport();
        wait_timer.cancel();
        outbox.clear();
    }
};

RelayConnection::RelayConnection(const asio::any_io_executor& executor, std::shared_ptr<wan::ClientTlsContext> tls,
                                 wan::RelayConfig relay, const identity::Ed25519SecretKey& key,
                                 RelayClientOptions options, Events events)
    : impl_(std::make_shared<Impl>(executor, std::move(tls), std::move(relay), key, options, std::move(events))) {
    // The coroutine gets its own shared_ptr, so the Impl survives the destructor's stop() until
    // run() has wound down.
    asio::co_spawn(executor, impl_->run(impl_), asio::detached);
}

RelayConnection::~RelayConnection() { impl_->stop(); }

const wan::RelayUrl& RelayConnection::url() const noexcept { return impl_->relay.url; }

RelayConnectionState RelayConnection::state() const noexcept { return impl_->state; }

RelayConnectionStatus RelayConnection::status() const {
    // Filled in by position, so a field added to or moved within RelayConnectionStatus must be
    // changed here too.
    return {impl_->relay.url.text(), impl_->state,        impl_->last_error,      impl_->rtt,
            impl_->attempts,         impl_->packets_sent, impl_->packets_dropped, impl_->packets_received,
            impl_->conflicts,        impl_->max_message};
}

bool RelayConnection::send(const RelayKey& destination, std::span<const std::uint8_t> packet) {
    return impl_->send(destination, packet);
}

void RelayConnection::restart() { impl_->restart(); }

void RelayConnection::stop() { impl_->stop(); }

}  // namespace quorvi::p2p
