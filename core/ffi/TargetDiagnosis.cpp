#include "core/ffi/TargetDiagnosis.hpp"

#include "core/async/WithinDeadline.hpp"
#include "core/ffi/ConnectTarget.hpp"
#include "core/ffi/DiagReports.hpp"
#include "core/ffi/DialCandidates.hpp"
#include "core/ffi/NearbyHost.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "core/ffi/TargetResolution.hpp"
#include "core/handshake/LanConnect.hpp"
#include "core/handshake/P2pDial.hpp"
#include "core/identity/DeviceCode.hpp"
#include "core/session/LinkMeasurement.hpp"
#include "core/session/PeerSession.hpp"
#include "core/transport/LanDial.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/LocalAddresses.hpp"
#include "core/wan/RelayConfig.hpp"

#include <algorithm>

namespace quorvi::ffi {

namespace asio = boost::asio;

namespace {

using Connected = transport::ClientHandshakeResult;

handshake::HandshakeOptions diagnostic_only() {
    handshake::HandshakeOptions options;
    options.diagnostic_only = true;
    return options;
}

// Closes the diagnostic session when the measuring step ends, delivered, superseded or aborted.
class SessionCloser {
public:
    explicit SessionCloser(std::shared_ptr<session::PeerSession> session) : session_(std::move(session)) {}
    ~SessionCloser() { session_->close(); }
    SessionCloser(const SessionCloser&) = delete;
    SessionCloser& operator=(const SessionCloser&) = delete;

private:
    std::shared_ptr<session::PeerSession> session_;
};

// The measuring step of every path: the series over the session, the NAT label, enrichment, the
// session closed, the report delivered. Over the peer-to-peer path the label comes from a STUN
// probe beside the series when none is cached; elsewhere it is the cached one, or none.
// The connection and the ticket stay the caller's. The connection's incoming channels stay open,
// unread, until the session is closed: a diagnostic session carries no media, its probe answers
// do not pass through them, and its control messages are few.
asio::awaitable<void> measure(std::shared_ptr<TargetDiagnosis> d, Connected& connected, bool same_lan_hint,
                              const std::optional<wan::QuorviTicket>& ticket, bool peer_to_peer) {
    auto session = connected.session;
    SessionCloser closer(session);
    if (!d->delivery.is_current()) co_return;
    const auto handshake_ms = diag_handshake_ms(d->started, std::chrono::steady_clock::now());
    // Arguments and awaitables are named: GCC 12 may destroy the temporaries of a co_await's
    // expression twice.
    std::string host_name = connected.host_ack.device_name;
    std::string host_os = connected.host_ack.os;
    auto emitter = d->delivery.emitter();
    diagnosis::LinkDiagReport report;
    std::optional<std::string> label;
    if (peer_to_peer) {
        auto known = known_nat_label(*d->shared_p2p);
        auto measuring = session::measure_link_with_nat_label(session, std::move(host_name), std::move(host_os),
                                                              handshake_ms, false, same_lan_hint, std::move(emitter),
                                                              std::move(known));
        auto measured = co_await std::move(measuring);
        report = std::move(measured.report);
        label = std::move(measured.nat_label);
    } else {
        auto measuring = session::PeerSession::run_link_diagnostics(session, std::move(host_name), std::move(host_os),
                                                                    handshake_ms, false, same_lan_hint,
                                                                    std::move(emitter));
        report = co_await std::move(measuring);
        label = cached_nat_label(*d->shared_p2p);
    }
    enrich_diag_report(report, label, ticket);
    session->close();
    d->delivery.report(report);
}

void fail(const TargetDiagnosis& d, const std::optional<wan::QuorviTicket>& ticket, std::string error) {
    if (!d.delivery.is_current()) return;
    d.delivery.failure(cached_nat_label(*d.shared_p2p), ticket, std::move(error));
}

// A pinned diagnostic-only connect, bounded by `limit`; nothing when it failed or timed out.
asio::awaitable<std::optional<Connected>> try_pinned(const TargetDiagnosis& d, asio::ip::udp::endpoint address,
                                                     std::string fingerprint, std::chrono::milliseconds limit) {
    auto connecting = transport::connect_to_host_pinned_with_options(address, std::move(fingerprint), d.snapshot, d.pin,
                                                                     diagnostic_only());
    auto connected = co_await async::within_deadline(std::move(connecting), limit);
    if (!connected || !*connected) co_return std::nullopt;
    co_return **std::move(connected);
}

// The host multicast DNS found for the target, when its certificate is known: true when it was
// measured (the diagnosis is over).
asio::awaitable<bool> try_lan_peer(std::shared_ptr<TargetDiagnosis> d) {
    auto nearby = find_pinned_nearby_host(*d->discovery_slot, d->target, d->target_ticket, d->snapshot);
    if (!nearby) co_return false;
    d->lan_peer_dialled = true;
    auto trying = try_pinned(*d, nearby->address, nearby->fingerprint, d->timings.lan_peer);
    auto connected = co_await std::move(trying);
    if (!connected) co_return false;
    auto measuring = measure(d, *connected, true, d->target_ticket, false);
    co_await std::move(measuring);
    co_return true;
}

// A typed host address (trust on first use) or a trusted device's stored one (pinned when known).
asio::awaitable<void> diagnose_direct(std::shared_ptr<TargetDiagnosis> d, DirectTarget direct) {
    auto socket = co_await transport::resolve_host_socket_addr(direct.address.host, direct.address.port);
    if (!socket) {
        fail(*d, std::nullopt,
             direct.historical ? std::string(wan::kCoordNotFoundText) : socket.error().to_string());
        co_return;
    }
    if (!d->delivery.is_current()) co_return;
    auto connecting = transport::connect_to_host_pinned_with_options(*socket, std::move(direct.fingerprint),
                                                                     d->snapshot, d->pin, diagnostic_only());
    auto connected = co_await std::move(connecting);
    if (!connected) {
        fail(*d, std::nullopt, connected.error().to_string());
        co_return;
    }
    const std::optional<wan::QuorviTicket> no_ticket;
    auto measuring = measure(d, *connected, false, no_ticket, false);
    co_await std::move(measuring);
}

asio::awaitable<void> diagnose_p2p(std::shared_ptr<TargetDiagnosis> d, wan::EndpointAddr dial_address,
                                   std::optional<wan::QuorviTicket> ticket) {
    if (ticket) {
        const auto local = wan::local_private_ipv4s();
        if (auto lan = select_dial_candidates(*ticket, d->snapshot, local).lan) {
            auto trying = try_pinned(*d, lan->address, lan->fingerprint, d->timings.same_subnet);
            auto connected = co_await std::move(trying);
            if (connected) {
                auto measuring = measure(d, *connected, true, ticket, false);
                co_await std::move(measuring);
                co_return;
            }
        }
    }
    if (!d->delivery.is_current()) co_return;
    auto acquiring = acquire_shared_p2p_for_client(d->shared_p2p, d->identity);
    auto acquired = co_await std::move(acquiring);
    if (!acquired) {
        fail(*d, ticket, acquired.error().to_string());
        co_return;
    }
    const handshake::ProgressSink silent = [](std::string_view) {};
    auto dialling = handshake::dial_p2p_with_progress(acquired->endpoint, std::move(dial_address), silent);
    auto dialled = co_await async::within_deadline(std::move(dialling), d->timings.p2p_dial);
    if (!dialled) {
        fail(*d, ticket, std::string(kDiagP2pTimeoutText));
        co_return;
    }
    if (!*dialled) {
        fail(*d, ticket, dialled->error().to_string());
        co_return;
    }
    auto pending = handshake::pending_after_tunnel_ready(**std::move(dialled), silent);
    auto handshaking = transport::handshake_with_options(pending, d->snapshot, d->pin, diagnostic_only());
    auto connected = co_await async::within_deadline(std::move(handshaking), d->timings.handshake);
    if (!connected) {
        fail(*d, ticket, std::string(kDiagHandshakeTimeoutText));
        co_return;
    }
    if (!*connected) {
        fail(*d, ticket, connected->error().to_string());
        co_return;
    }
    // The lease is held until the measurement has ended.
    auto measuring = measure(d, **connected, d->lan_peer_dialled, ticket, true);
    co_await std::move(measuring);
}

// The failure text of a target that resolved to nothing.
std::string unresolved_text(const ResolvedTarget& resolved) {
    switch (*resolved.unresolved) {
        case Unresolved::BadConnectionString:
        case Unresolved::NoTicketAddress: return resolved.error;
        case Unresolved::RateLimited: return std::string(wan::kCoordRateLimitedText);
        case Unresolved::CodeNotFound:
        case Unresolved::TrustedWithoutAddress:
        case Unresolved::Superseded: break;
    }
    return std::string(wan::kCoordNotFoundText);
}

}  // namespace

std::uint32_t diag_handshake_ms(std::chrono::steady_clock::time_point started,
                                std::chrono::steady_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, kMaxDiagHandshakeMs));
}

asio::awaitable<void> run_target_diagnosis(std::shared_ptr<TargetDiagnosis> d) {
    d->started = std::chrono::steady_clock::now();
    d->delivery.stage("stage:handshake");
    d->code = identity::normalize_device_code(d->target);
    if (d->target.starts_with(kConnectionStringPrefix)) {
        if (auto ticket = wan::QuorviTicket::decode(d->target)) d->target_ticket = std::move(*ticket);
    }
    d->custom_relays = wan::parse_custom_relay_urls(d->snapshot.wan_config.relay_url);
    auto trying = try_lan_peer(d);
    if (co_await std::move(trying)) co_return;
    if (!d->delivery.is_current()) co_return;

    TargetResolverInput input{d->snapshot, d->target, d->code, d->pin, d->default_port, d->custom_relays};
    TargetResolverHooks hooks{{}, [d] { return d->delivery.is_current(); }};
    auto resolving = resolve_connect_target(input, std::move(hooks));
    auto resolved = co_await std::move(resolving);
    if (resolved.unresolved) {
        if (*resolved.unresolved == Unresolved::Superseded) co_return;
        // A connection string that does not decode has no ticket to tell about.
        const bool keep_ticket = *resolved.unresolved != Unresolved::BadConnectionString;
        fail(*d, keep_ticket ? resolved.ticket : std::nullopt, unresolved_text(resolved));
        co_return;
    }
    if (resolved.direct) {
        auto diagnosing = diagnose_direct(d, std::move(*resolved.direct));
        co_await std::move(diagnosing);
        co_return;
    }
    auto diagnosing = diagnose_p2p(d, std::move(*resolved.dial_address), std::move(resolved.ticket));
    co_await std::move(diagnosing);
}

}  // namespace quorvi::ffi
