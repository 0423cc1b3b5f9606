/*
 * Carries one connection attempt from parallel dials to a final report. race() starts the direct
 * and peer-to-peer dials together and reduces them to a winner or the last error of each kind;
 * run_dial_race passes a winner to the matching handshake, and after a failure reports it or makes
 * one more peer-to-peer connect. The coroutines share the SmartConnect, whose ticket and dial
 * address reresolve_ticket may replace before that second try. Since the attempt can be superseded
 * during a suspension, is_current() is asked again between the main stages.
 */
#include "core/ffi/DialRace.hpp"

#include "core/async/FirstSuccess.hpp"
#include "core/async/WithinDeadline.hpp"
#include "core/ffi/ConnectFailure.hpp"
#include "core/ffi/DialCandidates.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "core/ffi/SmartConnect.hpp"
#include "core/transport/LanDial.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/LocalAddresses.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::ffi {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kCodeDigits = 9;

handshake::ProgressSink sink_of(const std::shared_ptr<SmartConnect>& a) {
    return [a](std::string_view text) { a->report(text); };
}

// The result has two layers: the outer is empty when the deadline passed, the inner holds the
// dial's own error. Both end as a DirectDialFailure value, and `lan` travels with either outcome
// because handshake_direct picks the completion row by it.
asio::awaitable<DialRaceOutcome> direct_task(DirectCandidate candidate, bool lan, std::chrono::milliseconds timeout) {
    auto dialling = transport::dial_host_pinned(candidate.address, candidate.fingerprint);
    auto dialled = co_await async::within_deadline(std::move(dialling), timeout);
    if (!dialled) {
        co_return DirectDialFailure{QuorviError::wan(std::string(lan ? kLanDirectTimeoutText : kPublicDirectTimeoutText)),
                                    lan};
    }
    if (!*dialled) co_return DirectDialFailure{dialled->error(), lan};
    co_return DirectDialSuccess{**std::move(dialled), lan};
}

asio::awaitable<DialRaceOutcome> p2p_task(std::shared_ptr<SmartConnect> a, bool head_start,
                                          std::chrono::milliseconds timeout) {
    // With a LAN candidate the direct dial gets this much of a lead. The dial's own timeout starts
    // only after this wait and after the endpoint is acquired, so the task may run longer than
    // `timeout`.
    if (head_start) {
        asio::steady_timer wait(co_await asio::this_coro::executor, a->timings.p2p_head_start);
        co_await wait.async_wait(asio::use_awaitable);
    }
    if (!a->endpoint_live_at_start && !a->shared_p2p->has_live_endpoint()) {
        a->report("正在初始化本机打洞组件并探测本地 NAT 公网映射...");
    }
    auto acquired = co_await acquire_shared_p2p_for_client(a->shared_p2p, a->identity);
    if (!acquired) co_return P2pDialFailure{acquired.error()};
    auto dialling = handshake::dial_p2p_with_progress(acquired->endpoint, *a->dial_address, sink_of(a));
    auto dialled = co_await async::within_deadline(std::move(dialling), timeout);
    if (!dialled) co_return P2pDialFailure{QuorviError::wan(std::string(kP2pUnreachable))};
    if (!*dialled) co_return P2pDialFailure{dialled->error()};
    // The lease goes with the connection; after a failed dial it ends with this coroutine instead.
    co_return P2pDialSuccess{**std::move(dialled), std::move(acquired->lease)};
}

bool is_dial_success(const DialRaceOutcome& outcome) {
    return std::holds_alternative<DirectDialSuccess>(outcome) || std::holds_alternative<P2pDialSuccess>(outcome);
}

struct RaceResult {
    std::optional<DialWinner> winner;
    std::optional<QuorviError> last_direct_error;
    std::optional<QuorviError> last_p2p_error;
};

asio::awaitable<RaceResult> race(std::shared_ptr<SmartConnect> a) {
    DialCandidates candidates;
    if (a->ticket) {
        const auto local = wan::local_private_ipv4s();
        candidates = select_dial_candidates(*a->ticket, a->snapshot, local);
    }
    const auto& t = a->timings;
    // Goes by the state at the start, so an endpoint that came alive since then still gets the
    // cold limit.
    const auto timeout = a->endpoint_live_at_start ? t.p2p_dial_live : t.p2p_dial_cold;
    std::vector<asio::awaitable<DialRaceOutcome>> tasks;
    if (candidates.lan) {
        a->report(fmt::format("检测到同网段内网地址 {}，正在并发竞速内网直连与跨网穿透...",
                              candidates.lan->address.address().to_string()));
        if (!a->attempt.is_current()) co_return RaceResult{};
        tasks.push_back(direct_task(*candidates.lan, true, t.lan_direct));
    }
    for (const auto& candidate : candidates.public_direct) {
        tasks.push_back(direct_task(candidate, false, t.public_direct));
    }
    // Added whatever the candidates are, so the list is never empty: without a ticket it holds
    // this task alone, with a LAN address and two public ones it holds four.
    tasks.push_back(p2p_task(a, candidates.lan.has_value(), timeout));

    auto outcome = co_await async::race_first_success<DialRaceOutcome>(std::move(tasks), is_dial_success);
    RaceResult result;
    // Later entries overwrite earlier ones: if two public dials fail, only the error of the second
    // in this list survives.
    for (auto& failure : outcome.failures) {
        if (auto* direct = std::get_if<DirectDialFailure>(&failure)) result.last_direct_error = direct->error;
        if (auto* p2p = std::get_if<P2pDialFailure>(&failure)) result.last_p2p_error = p2p->error;
    }
    if (outcome.winner) {
        if (auto* direct = std::get_if<DirectDialSuccess>(&*outcome.winner)) {
            result.winner.emplace(std::move(*direct));
        } else if (auto* p2p = std::get_if<P2pDialSuccess>(&*outcome.winner)) {
            result.winner.emplace(std::move(*p2p));
        }
    }
    co_return result;
}

// Unless `done` is set, final_error must hold a value, since run_dial_race dereferences it.
// retry_wanted is set only for a direct winner whose handshake failed without a refusal.
struct AfterRace {
    std::optional<QuorviError> final_error;
    bool retry_wanted = false;
    bool done = false;  // connected, or superseded
};

// A timeout or other failure short of a refusal asks for a retry, as the host may still be reached
// over the peer-to-peer path, whose dial this win may have cut short.
asio::awaitable<AfterRace> handshake_direct(std::shared_ptr<SmartConnect> a, DirectDialSuccess winner) {
    auto handshaking = transport::handshake(winner.connection, a->snapshot, a->pin);
    auto connected = co_await async::within_deadline(std::move(handshaking), a->timings.handshake);
    if (!connected) co_return AfterRace{QuorviError::wan(std::string(kDirectHandshakeTimeout)), true};
    if (!*connected) {
        const bool refused = is_refusal(connected->error());
        co_return AfterRace{connected->error(), !refused};
    }
    a->complete(**std::move(connected),
                CompletionFacts{.row = winner.lan ? CompletionRow::RaceLanDirect : CompletionRow::RacePublicDirect});
    co_return AfterRace{std::nullopt, false, true};
}

// retry_wanted stays false here, so a second try depends on the other facts given to should_retry.
// The lease stays in `winner` until success moves it on to the completion, so the endpoint remains
// leased throughout the handshake.
asio::awaitable<AfterRace> handshake_p2p(std::shared_ptr<SmartConnect> a, P2pDialSuccess winner) {
    auto pending = handshake::pending_after_tunnel_ready(std::move(winner.connection), sink_of(a));
    auto handshaking = transport::handshake(pending, a->snapshot, a->pin);
    auto connected = co_await async::within_deadline(std::move(handshaking), a->timings.handshake);
    if (!connected) co_return AfterRace{QuorviError::wan(std::string(kP2pHandshakeTimeout)), false};
    if (!*connected) co_return AfterRace{connected->error(), false};
    a->complete(**std::move(connected), CompletionFacts{.row = CompletionRow::PeerToPeer, .lease = std::move(winner.lease)});
    co_return AfterRace{std::nullopt, false, true};
}

// A connection string's host asked for again by its endpoint id: true when that gave another
// dial address.
asio::awaitable<bool> reresolve_ticket(std::shared_ptr<SmartConnect> a) {
    const auto coord = a->coord_url();
    if (!should_reresolve_ticket(a->typed_as_connection_string, coord, a->ticket ? a->ticket->endpoint_id : "")) {
        co_return false;
    }
    a->report("原连接串可能已变更，正在向寻址服务查询最新地址...");
    auto answer =
        co_await wan::coord_resolve_endpoint(coord, a->ticket->endpoint_id, a->snapshot.wan_config.allow_insecure_tls);
    // A ticket equal to `target` would only repeat the address already tried, so it counts as no
    // new address, like a failed lookup.
    if (!answer || !answer->found || answer->ticket.empty() || answer->ticket == a->target) co_return false;
    auto ticket = wan::QuorviTicket::decode(answer->ticket);
    if (!ticket) co_return false;
    auto address = ticket->to_endpoint_addr(a->custom_relays);
    if (!address) co_return false;
    // Both are replaced together, and only after decoding and conversion succeeded, so a bad
    // answer leaves the old pair in use.
    a->ticket = std::move(*ticket);
    a->dial_address = std::move(*address);
    co_return true;
}

void report_failure(const SmartConnect& a, const QuorviError& error) {
    const bool code_without_ticket = a.code.size() == kCodeDigits && !a.ticket;
    a.report(fmt::format("connect failed: {}", connect_failure_reason(error, code_without_ticket, *a.dial_address)));
}

}  // namespace

asio::awaitable<void> run_dial_race(std::shared_ptr<SmartConnect> a) {
    // A superseded attempt starts no dial (its abort lands at its next suspension point).
    if (!a->attempt.is_current()) co_return;
    auto raced = co_await race(a);
    if (!a->attempt.is_current()) co_return;  // the winner, if any, is dropped: closed or let go

    AfterRace after;
    if (raced.winner) {
        if (auto* direct = std::get_if<DirectDialSuccess>(&*raced.winner)) {
            after = co_await handshake_direct(a, std::move(*direct));
        } else {
            after = co_await handshake_p2p(a, std::get<P2pDialSuccess>(std::move(*raced.winner)));
        }
        if (after.done) co_return;
    } else {
        // The peer-to-peer error is preferred even when a direct dial failed later. The fallback
        // covers a race whose tasks left no error at all.
        after.final_error = raced.last_p2p_error   ? *raced.last_p2p_error
                            : raced.last_direct_error ? *raced.last_direct_error
                                                      : QuorviError::wan(std::string(kP2pUnreachable));
    }
    QuorviError final_error = *after.final_error;

    // A refusal is the host's own answer, so neither a rebuilt endpoint nor another address is
    // tried.
    if (is_refusal(final_error)) {
        report_failure(*a, final_error);
        co_return;
    }
    // Runs before the retry is decided, so the shared endpoint is seen to even if this attempt
    // stops below.
    co_await refresh_or_reset_shared_p2p_after_error(a->shared_p2p);
    if (!a->attempt.is_current()) co_return;
    const bool new_address = co_await reresolve_ticket(a);
    if (!should_retry({.refused = false,
                       .new_address = new_address,
                       .endpoint_live_at_start = a->endpoint_live_at_start,
                       .retry_wanted = after.retry_wanted})) {
        report_failure(*a, final_error);
        co_return;
    }
    if (!a->attempt.is_current()) co_return;
    a->report(new_address ? "已获取最新在线地址，正在初始化第 2 次穿透重连..."
                          : "检测到本机网络通道可能已失效，正在重建打洞组件并自动重试...");
    if (!a->attempt.is_current()) co_return;
    // Acquired afresh, because the step above may have replaced the endpoint the race used. If
    // this fails, final_error still holds the first try's error and that is reported.
    auto acquired = co_await acquire_shared_p2p_for_client(a->shared_p2p, a->identity);
    if (acquired) {
        auto connecting = handshake::connect_via_p2p_with_progress(acquired->endpoint, *a->dial_address, sink_of(a),
                                                                   a->snapshot, a->pin);
        auto connected = co_await async::within_deadline(std::move(connecting), a->timings.retry);
        if (connected && *connected) {
            a->complete(**std::move(connected),
                        CompletionFacts{.row = CompletionRow::PeerToPeer, .lease = std::move(acquired->lease)});
            co_return;
        }
        final_error = connected ? connected->error() : QuorviError::wan(std::string(kRetryTimeout));
    }
    report_failure(*a, final_error);
}

}  // namespace quorvi::ffi
