/*
 * Dials a host peer to peer while showing progress texts, then runs the client handshake over the
 * tunnel. The connect runs as a task of its own beside a timeline that walks through timed texts;
 * both share one state object and one strand, so that state needs no lock. The timeline stops at
 * the connect's result, or cancels the connect when it is itself dropped. The public entry points
 * differ in the endpoint they connect through and otherwise share the same steps.
 */
#include "core/handshake/P2pDial.hpp"

#include "core/async/AwaitOn.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/session/LinkDescription.hpp"
#include "core/transport/PendingClientTransport.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace quorvi::handshake {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The connect, running as a task of its own beside the timeline; everything here is touched on
// the dial's strand only.
struct RunningConnect {
    // The timer serves as an event: set to the latest time, it does not fire until the connect's
    // end moves it.
    explicit RunningConnect(const asio::any_io_executor& strand)
        : done(strand, asio::steady_timer::time_point::max()) {}

    // Expires (at the earliest time) once `result` is set, waking a waiter and every later wait.
    asio::steady_timer done;
    std::optional<Result<p2p::P2pConnection>> result;
    asio::cancellation_signal cancel;

    // Returns normally whether the timer expired, was moved or was cancelled, so a caller must
    // look at `result` and the cancellation state to know why it woke.
    asio::awaitable<void> wait_done() {
        boost::system::error_code ignored;
        co_await done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
};

// Holds its own reference to the shared state, so the result and the cancellation signal stay
// valid if the timeline ends first.
asio::awaitable<void> run_connect(std::shared_ptr<RunningConnect> running, P2pConnector connect,
                                  wan::EndpointAddr target) {
    auto connecting = connect(std::move(target));
    auto result = co_await std::move(connecting);
    // The result is stored before the timer is moved, so whoever wakes finds it. Changing the
    // expiry aborts a pending wait, and the time in the past lets later waits complete at once.
    running->result.emplace(std::move(result));
    running->done.expires_at(asio::steady_timer::time_point::min());
}

// Abandons a connect that is still running when the dial ends (the dial was dropped).
struct AbandonUnfinished {
    std::shared_ptr<RunningConnect> running;
    // Runs on each way out of the timeline, including destruction of its coroutine. A stored
    // result means the connect has finished and needs no signal.
    ~AbandonUnfinished() {
        if (!running->result) running->cancel.emit(asio::cancellation_type::terminal);
    }
};

// Needed because wait_done swallows errors, which makes a cancelled wait look like an ordinary
// wake-up.
asio::awaitable<bool> cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// The timeline on the dial's strand (the awaitable operators need one).
asio::awaitable<Result<P2pDialed>> timeline_on_strand(P2pConnector connect, wan::EndpointAddr target,
                                                      ProgressSink sink, DialClock& clock) {
    const auto strand = co_await asio::this_coro::executor;
    sink(p2p_dial_opening_text(target));
    // Rows are timed from this one point, not from the row before, so a slow sink does not push
    // later texts back: a row set at 2 s stays due at 2 s even if the previous text took 1 s to
    // show.
    const auto start = clock.now();
    auto running = std::make_shared<RunningConnect>(strand);
    // Spawned apart from the timeline because the race below cancels its loser; awaited there
    // directly, the connect would be aborted when the first row came due.
    asio::co_spawn(strand, run_connect(running, std::move(connect), target),
                   asio::bind_cancellation_slot(running->cancel.slot(), asio::detached));
    AbandonUnfinished abandon{running};

    for (const auto& row : kP2pDialTimeline) {
        const auto due = start + row.after;
        // The connect is looked at first on every wake-up: one that finished at the moment of
        // the row's time wins over the row.
        if (!running->result && clock.now() < due) {
            // When the row's time wins, this ends the wait for the connect and not the connect
            // itself; the next row waits again on the same timer.
            co_await (running->wait_done() || clock.wait_until(due));
            if (co_await cancelled()) co_return fail(QuorviError::wan("p2p dial abandoned"));
        }
        // A finished connect, failed or not, skips the remaining texts.
        if (running->result) break;
        sink(row.text);
    }
    // After the last row the dial sets no limit of its own; it lasts until the connect ends or the
    // caller cancels.
    if (!running->result) {
        co_await running->wait_done();
        if (co_await cancelled()) co_return fail(QuorviError::wan("p2p dial abandoned"));
    }

    // Moving the value out leaves the optional engaged, so the guard still sees a finished connect
    // and sends no cancellation.
    auto result = std::move(*running->result);
    if (!result) co_return fail(QuorviError::wan(fmt::format("p2p/relay connect failed: {}", result.error().detail())));
    // Made before the connection is moved into the returned value, as it reads the id from it.
    auto text = identity::public_key_text(result->remote_id);
    co_return P2pDialed{*std::move(result), std::move(text)};
}

}  // namespace

// The cases are tested in order. With no direct address the relay text is used, even if no relay
// is listed either. Three direct addresses, one of them IPv6, plus a relay give the IPv6 text with
// the number 3: the count covers the direct addresses of both families.
std::string p2p_dial_opening_text(const wan::EndpointAddr& target) {
    const auto direct = target.direct_addrs.size();
    const auto relays = target.relay_urls.size();
    const auto v6 = std::count_if(target.direct_addrs.begin(), target.direct_addrs.end(),
                                  [](const auto& a) { return a.address().is_v6(); });
    if (direct == 0) return "正在通过加密中继节点寻呼远端主机...";
    if (relays == 0) return fmt::format("正在向 {} 个候选直连地址发起 UDP / IPv6 穿透...", direct);
    if (v6 > 0) return fmt::format("正在并发发起 IPv6 / UDP 打洞（{} 个候选地址）与中继保底握手...", direct);
    return fmt::format("正在并发发起 P2P 打洞（{} 个候选地址）与加密中继握手...", direct);
}

std::string format_p2p_tunnel_ready_step(const transport::LinkTelemetry& telemetry) {
    std::string_view label = "局域网直连";
    switch (telemetry.mode) {
        case transport::LinkMode::Lan: label = "局域网直连"; break;
        case transport::LinkMode::WanDirect: label = "P2P 直连"; break;
        case transport::LinkMode::WanRelay: label = "加密中继"; break;
    }
    // A round trip of 0 is left out rather than shown as 0 ms; a relayed link at 40 gives "加密中继 ·
    // 40ms".
    if (telemetry.rtt_ms == 0) return fmt::format("网络隧道已打通（{}），正在校验访问密码与设备身份...", label);
    return fmt::format("网络隧道已打通（{} · {}ms），正在校验访问密码与设备身份...", label, telemetry.rtt_ms);
}

asio::awaitable<Result<P2pDialed>> dial_with_progress_timeline(P2pConnector connect, wan::EndpointAddr target,
                                                               ProgressSink sink, DialClock& clock) {
    // The caller's executor may run on several threads, so the dial makes its own strand for the
    // timeline and the connect. The clock is held by reference and must outlive the dial.
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // The caller's cancellation (its time-out dropping the dial) reaches the timeline.
    auto timeline = async::await_on(strand, timeline_on_strand(std::move(connect), std::move(target), std::move(sink), clock));
    co_return co_await std::move(timeline);
}

asio::awaitable<Result<P2pDialed>> dial_p2p_with_progress(p2p::P2pEndpoint endpoint, wan::EndpointAddr target,
                                                          ProgressSink sink, DialClock& clock) {
    // The endpoint is captured by value, so the connect task owns its copy and does not depend on
    // this coroutine's frame.
    P2pConnector connect = [endpoint](wan::EndpointAddr to) mutable { return endpoint.connect(std::move(to)); };
    auto dialling = dial_with_progress_timeline(std::move(connect), std::move(target), std::move(sink), clock);
    co_return co_await std::move(dialling);
}

asio::awaitable<Result<P2pDialed>> dial_p2p_with_progress(std::shared_ptr<p2p::EndpointLifecycle> endpoint,
                                                          wan::EndpointAddr target, ProgressSink sink,
                                                          DialClock& clock) {
    // The captured pointer keeps the endpoint's owner alive for as long as the connect task holds
    // the connector.
    P2pConnector connect = [endpoint](wan::EndpointAddr to) { return endpoint->connect(std::move(to)); };
    auto dialling = dial_with_progress_timeline(std::move(connect), std::move(target), std::move(sink), clock);
    co_return co_await std::move(dialling);
}

// Reports the tunnel as ready before the handshake begins, with the link's mode and round trip as
// they are at this moment.
transport::PendingClientTransport pending_after_tunnel_ready(P2pDialed dialled, const ProgressSink& sink) {
    auto backend = transport::SessionBackend::peer_to_peer(std::move(dialled.connection.connection),
                                                           dialled.connection.remote_id,
                                                           std::move(dialled.connection.layer));
    sink(format_p2p_tunnel_ready_step(session::backend_link_telemetry(backend)));
    return transport::PendingClientTransport(backend, std::nullopt, std::move(dialled.remote_id_text));
}

namespace {

// The sink and identity are references: the callers below keep the sink in their own frame while
// awaiting this, and the identity must outlive the whole connect.
asio::awaitable<Result<transport::ClientHandshakeResult>> handshake_after_dial(Result<P2pDialed> dialled,
                                                                               const ProgressSink& sink,
                                                                               const identity::DeviceIdentity& identity,
                                                                               std::string pin) {
    if (!dialled) co_return fail(dialled.error());
    auto pending = pending_after_tunnel_ready(*std::move(dialled), sink);
    auto handshaking = transport::handshake(pending, identity, std::move(pin));
    co_return co_await std::move(handshaking);
}

}  // namespace

asio::awaitable<Result<transport::ClientHandshakeResult>> connect_via_p2p_with_progress(
    p2p::P2pEndpoint endpoint, wan::EndpointAddr target, ProgressSink sink, const identity::DeviceIdentity& identity,
    std::string pin, DialClock& clock) {
    // The sink is copied here, not moved, because the step after the dial still reports through
    // it.
    auto dialling = dial_p2p_with_progress(std::move(endpoint), std::move(target), sink, clock);
    auto dialled = co_await std::move(dialling);
    auto handshaking = handshake_after_dial(std::move(dialled), sink, identity, std::move(pin));
    co_return co_await std::move(handshaking);
}

asio::awaitable<Result<transport::ClientHandshakeResult>> connect_via_p2p_with_progress(
    std::shared_ptr<p2p::EndpointLifecycle> endpoint, wan::EndpointAddr target, ProgressSink sink,
    const identity::DeviceIdentity& identity, std::string pin, DialClock& clock) {
    auto dialling = dial_p2p_with_progress(std::move(endpoint), std::move(target), sink, clock);
    // A failed dial is not tested here: the next step returns its error unchanged, before any
    // handshake starts.
    auto dialled = co_await std::move(dialling);
    auto handshaking = handshake_after_dial(std::move(dialled), sink, identity, std::move(pin));
    co_return co_await std::move(handshaking);
}

}  // namespace quorvi::handshake
