/*
 * Takes one connect target from text to an attached session. run_smart_connect drives the attempt:
 * it tries a host discovered nearby, may start binding the shared endpoint in the background,
 * resolves the target, then either dials a single direct address or hands over to the dial race.
 * The steps share one SmartConnect object, which the coroutines hold by shared_ptr so that it
 * survives their suspensions. A connection made here ends in complete, which settles the trust
 * record and attaches the session. The attempt can be superseded during a wait, so whether it is
 * current is checked again before a dial and before completing.
 */
#include "core/ffi/SmartConnect.hpp"

#include "core/async/WithinDeadline.hpp"
#include "core/ffi/ConnectTarget.hpp"
#include "core/ffi/DialRace.hpp"
#include "core/ffi/NearbyHost.hpp"
#include "core/ffi/SharedIdentity.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "core/ffi/StatusTexts.hpp"
#include "core/ffi/TargetResolution.hpp"
#include "core/handshake/LanConnect.hpp"
#include "core/identity/DeviceCode.hpp"
#include "core/identity/Text.hpp"
#include "core/transport/LanDial.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/RelayConfig.hpp"
#include "core/wan/ServiceText.hpp"
#include "core/wan/WanLog.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quorvi::ffi {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kDeviceCodeDigits = 9;
constexpr std::size_t kHostTextMaxChars = 80;  // of a host's name or id in a log line
constexpr std::string_view kNoTargetAddress = "unable to build target EndpointAddr";
constexpr std::string_view kCoordNotConfigured =
    "未配置 9 位设备码寻址服务地址：请在「网络与日志」点击「使用公共服务域名」，或直接粘贴被控端复制的 quorvi:// "
    "跨网连接串";

std::string smart_join_host_port(std::string_view host, std::uint16_t port) {
    if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

std::string smart_socket_text(const asio::ip::udp::endpoint& endpoint) {
    return smart_join_host_port(endpoint.address().to_string(), endpoint.port());
}

// True when the shortcut connected (and the attempt is over).
asio::awaitable<bool> try_lan_shortcut(std::shared_ptr<SmartConnect> a) {
    auto nearby = find_pinned_nearby_host(*a->discovery_slot, a->target, a->ticket, a->snapshot);
    if (!nearby) co_return false;
    a->report(fmt::format("发现同局域网设备 {} ({})，正在建立局域网高速直连...", nearby->peer.device_name,
                          nearby->address.address().to_string()));
    // True here means only that the attempt is over, not that anything connected: the caller must
    // stop rather than go on to resolve the target.
    if (!a->attempt.is_current()) co_return true;
    auto connecting = transport::connect_to_host_pinned(nearby->address, nearby->fingerprint, a->snapshot, a->pin);
    auto connected = co_await async::within_deadline(std::move(connecting), a->timings.lan_shortcut);
    // Two layers can fail: the outer value is empty when the deadline passed, the inner one when
    // the dial or handshake failed. Both fall through to the other paths, so the shortcut never
    // ends a current attempt with an error.
    if (!connected || !*connected) {
        a->report("局域网直连未响应，正在自动切换跨网穿透通道...");
        co_return false;
    }
    a->complete(**std::move(connected), CompletionFacts{.row = CompletionRow::LanShortcut,
                                                        .shortcut_code = nearby->peer.device_code});
    co_return true;
}

// ---- Direct addresses -----------------------------------------------------------------------

// A host address typed by the user (trust on first use), or the stored address of a trusted
// device (its fingerprint pinned when it has one, no trust update).
asio::awaitable<void> connect_direct(std::shared_ptr<SmartConnect> a, HostAndPort address,
                                     std::optional<std::string> fingerprint, bool historical) {
    if (!a->attempt.is_current()) co_return;
    auto socket = co_await transport::resolve_host_socket_addr(address.host, address.port);
    // A typed address reports the resolver's own error; a stored one reports the fixed text, since
    // the user did not enter that address in this attempt.
    if (!socket) {
        a->report(historical ? fmt::format("connect failed: {}", kNoTargetAddress)
                             : fmt::format("connect failed: {}", socket.error().to_string()));
        co_return;
    }
    a->report(fmt::format("正在向 {} 发起 QUIC 加密握手与身份验证...", smart_socket_text(*socket)));
    // Resolving may have suspended for a while, so a superseded attempt stops here before it sends
    // a handshake carrying the pin.
    if (!a->attempt.is_current()) co_return;
    auto connected = co_await transport::connect_to_host_pinned(*socket, std::move(fingerprint), a->snapshot, a->pin);
    if (!connected) {
        a->report(fmt::format("connect failed: {}", connected.error().to_string()));
        co_return;
    }
    CompletionFacts facts{.row = historical ? CompletionRow::HistoricalAddress : CompletionRow::HostAddress};
    // Only a typed address travels on to the record. It is moved out here, after its last use for
    // resolving.
    if (!historical) facts.typed = std::move(address);
    a->complete(*std::move(connected), std::move(facts));
}

// ---- After resolution -----------------------------------------------------------------------

// The reason of "connect failed: {}" for a target that resolved to nothing.
std::string unresolved_reason(const ResolvedTarget& resolved) {
    // Dereferences the optional unchecked: call this only when resolution left a reason.
    // Superseded yields an empty string, and run_smart_connect filters it out beforehand so that
    // no bare "connect failed: " is shown.
    switch (*resolved.unresolved) {
        case Unresolved::BadConnectionString:
        case Unresolved::NoTicketAddress: return resolved.error;
        case Unresolved::RateLimited: return std::string(wan::kCoordRateLimitedText);
        case Unresolved::CodeNotFound:
            // The same outcome has two texts: with a coordination service configured the code was
            // not found there, without one the user is told how to set one up.
            return std::string(resolved.coord_configured ? wan::kCoordNotFoundText : kCoordNotConfigured);
        case Unresolved::TrustedWithoutAddress: return std::string(kNoTargetAddress);
        case Unresolved::Superseded: break;
    }
    return {};
}

}  // namespace

std::string SmartConnect::coord_url() const {
    return std::string(identity::trim_unicode_whitespace(snapshot.wan_config.coord_url));
}

void SmartConnect::report(std::string_view text) const {
    std::optional<DeliveryGate::Pass> pass;
    if (attempt.gate) {
        // The pass lives in the outer scope so that it is still held while the text is emitted
        // below. A refused pass drops the text, and an attempt without a gate relies on the
        // currency check alone.
        pass.emplace(attempt.gate->enter());
        if (!*pass) return;
    }
    if (attempt.is_current()) emit_status(*point.gate, callbacks.status, callbacks.context, text);
}

void SmartConnect::log_first_contact(const protocol::HelloAck& host, std::string_view host_key) const {
    // The host chose its name and id: one clean line of them, so that they cannot forge a line
    // with another key.
    const auto name = wan::service_text_excerpt(host.device_name, kHostTextMaxChars);
    const auto id = wan::service_text_excerpt(host.device_id, kHostTextMaxChars);
    // Whoever named the host for a device code decided where the access code went: the key is
    // what the user can check against the host's own.
    if (code.size() == kDeviceCodeDigits && !typed_as_connection_string) {
        wan::log_info("first contact with host {} ({}) by device code {}, as the coordination service named it: "
                      "key fingerprint {}",
                      name, id, identity::format_device_code(code), host_key);
    } else {
        wan::log_info("first contact with host {} ({}): key fingerprint {}", name, id, host_key);
    }
}

bool knows_host_key(const identity::DeviceIdentity& identity, std::string_view host_key) {
    // Compares the stored keys, not the map's own keys, so a host that returns under another
    // device id with the same key still counts as known. For the shared identity the caller must
    // hold its mutex, as complete does.
    return std::any_of(identity.trusted_peers.begin(), identity.trusted_peers.end(),
                       [&](const auto& entry) { return entry.second.endpoint_id == host_key; });
}

identity::TrustedPeer completion_record(const SmartConnect& a, const transport::ClientHandshakeResult& connected,
                                        const CompletionFacts& facts) {
    auto record = handshake::connected_host_record(connected);
    record.allow_inbound = false;
    record.last_connected_ms = identity::now_epoch_ms();
    switch (facts.row) {
        case CompletionRow::LanShortcut: record.device_code = facts.shortcut_code; break;
        case CompletionRow::HostAddress:
            // In this row last_ticket holds plain "host:port" text, whereas the race rows below
            // store an encoded ticket in the same field; code reading it has to accept both forms.
            if (facts.typed) record.last_ticket = smart_join_host_port(facts.typed->host, facts.typed->port);
            break;
        case CompletionRow::HistoricalAddress: break;
        case CompletionRow::RaceLanDirect:
        case CompletionRow::RacePublicDirect:
        case CompletionRow::PeerToPeer:
            if (facts.row == CompletionRow::PeerToPeer) {
                // The peer-to-peer dial reads no certificate: the ticket's word is all there is, and
                // it never replaces the certificate a record of this key already holds (a ticket
                // is not signed: it must not move the LAN pin of a known host elsewhere).
                record.cert_fingerprint = a.ticket ? a.ticket->cert_fingerprint : "";
                // The stored certificate wins only if the record under this device id has one and
                // its key equals the non-empty key just connected to. A matching device id alone
                // is not enough, because the host chooses its id.
                if (auto it = a.snapshot.trusted_peers.find(record.device_id);
                    it != a.snapshot.trusted_peers.end() && !it->second.cert_fingerprint.empty() &&
                    !record.endpoint_id.empty() && it->second.endpoint_id == record.endpoint_id) {
                    record.cert_fingerprint = it->second.cert_fingerprint;
                }
            } else if (record.cert_fingerprint.empty() && a.ticket) {
                record.cert_fingerprint = a.ticket->cert_fingerprint;
            }
            record.device_code = a.display_code;
            if (a.ticket) {
                if (!a.ticket->relay_urls.empty()) record.last_relay_url = a.ticket->relay_urls.front();
                // If encoding fails, last_ticket stays as the handshake's record left it and the
                // completion carries on.
                if (auto encoded = a.ticket->encode()) record.last_ticket = std::move(*encoded);
            }
            break;
    }
    return record;
}

std::string connected_text(CompletionRow row, std::string_view host_name, const transport::LinkTelemetry& link) {
    switch (row) {
        case CompletionRow::LanShortcut:
        case CompletionRow::RaceLanDirect: return fmt::format("connected to host: {} (局域网直连)", host_name);
        case CompletionRow::RacePublicDirect:
            return fmt::format("connected to host: {} (P2P 直连 {}ms)", host_name, link.rtt_ms);
        case CompletionRow::PeerToPeer: {
            // The LAN label stands for every mode other than the two WAN ones. A relayed link with
            // an rtt of 48 to host "desk" reads "connected to host: desk (中继保底 48ms)".
            std::string_view label = "局域网直连";
            if (link.mode == transport::LinkMode::WanDirect) label = "P2P 直连";
            if (link.mode == transport::LinkMode::WanRelay) label = "中继保底";
            return fmt::format("connected to host: {} ({} {}ms)", host_name, label, link.rtt_ms);
        }
        case CompletionRow::HostAddress:
        case CompletionRow::HistoricalAddress: break;
    }
    return fmt::format("connected to host: {}", host_name);
}

void SmartConnect::complete(transport::ClientHandshakeResult connected, CompletionFacts facts) {
    // A dial can finish after its attempt was superseded. Leaving here, before the identity is
    // touched, means such a late success writes no trust record; the lease is released as facts
    // goes out of scope.
    if (!attempt.is_current()) {
        connected.session->close();
        return;
    }
    if (facts.row != CompletionRow::HistoricalAddress) {
        auto record = completion_record(*this, connected, facts);
        // Copied because the record is moved away under the lock, while the key is still needed
        // for the log line.
        const auto host_key = record.endpoint_id;
        bool first_contact = false;
        {
            std::lock_guard lock(identity->mutex);
            // The lookup must come before the record is noted: afterwards the key would be found
            // and no host would count as a first contact. One lock covers both, so no other holder
            // of the mutex can add the key in between. An empty key is never a first contact.
            first_contact = !host_key.empty() && !knows_host_key(identity->identity, host_key);
            identity->identity.note_admitted_client(std::move(record));
        }
        identity->save_soon();
        if (first_contact) log_first_contact(connected.host_ack, host_key);
    }
    // Text and peer are built before the attach call, which moves parts of the handshake result
    // away. The lease goes along with the session instead of ending with this function.
    auto text = connected_text(facts.row, connected.host_ack.device_name, connected.session->link_telemetry());
    SessionSlot::Peer peer{connected.host_ack.device_id, connected.host_ack.device_name};
    attach_session_callbacks(point, connected.session, std::move(connected.incoming), callbacks, std::move(text),
                             kDisconnectedFromHostText, &attempt, std::move(facts.lease), std::move(peer));
}

asio::awaitable<void> run_smart_connect(std::shared_ptr<SmartConnect> a) {
    a->code = identity::normalize_device_code(a->target);
    a->typed_as_connection_string = a->target.starts_with(kConnectionStringPrefix);
    if (a->typed_as_connection_string) {
        // A string that fails to decode leaves the ticket empty and is not reported here; the raw
        // target still goes to resolution below. Decoding comes first because the LAN shortcut
        // also reads the ticket.
        if (auto ticket = wan::QuorviTicket::decode(a->target)) a->ticket = std::move(*ticket);
    }
    if (co_await try_lan_shortcut(a)) co_return;

    // Sampled before the prewarm is spawned, otherwise the flag could reflect the endpoint this
    // very attempt had just started to bind.
    a->endpoint_live_at_start = a->shared_p2p->has_live_endpoint();
    // With a host lease held and nothing live, a prewarm would only fail with kHostBindInProgress,
    // so none is started. The prewarm is detached: resolution goes on without waiting for it.
    if (!a->endpoint_live_at_start && a->shared_p2p->host_leases.load() == 0) {
        spawn_shared_p2p_prewarm(*a->io, a->shared_p2p, a->identity);
    }
    a->custom_relays = wan::parse_custom_relay_urls(a->snapshot.wan_config.relay_url);
    a->display_code = a->code;

    // Arguments and awaitable are named: GCC 12 may destroy the temporaries of a co_await's
    // expression twice.
    TargetResolverInput input{a->snapshot, a->target, a->code, a->pin, a->default_port, a->custom_relays};
    // Both hooks capture the shared_ptr by value, so the attempt stays alive for as long as the
    // resolver keeps them.
    TargetResolverHooks hooks{[a](std::string_view text) { a->report(text); }, [a] { return a->attempt.is_current(); }};
    auto resolving = resolve_connect_target(input, std::move(hooks));
    auto resolved = co_await std::move(resolving);
    // Replaces the ticket only when resolution produced one; a ticket decoded from the typed
    // string survives otherwise. This precedes the branches below because the race and the
    // completion record read it from the attempt.
    if (resolved.ticket) a->ticket = std::move(resolved.ticket);
    a->display_code = std::move(resolved.display_code);
    if (resolved.unresolved) {
        if (*resolved.unresolved != Unresolved::Superseded) {
            a->report(fmt::format("connect failed: {}", unresolved_reason(resolved)));
        }
        co_return;
    }
    // A direct address is the whole road for its target: if that dial fails the attempt ends,
    // without falling back to the race.
    if (resolved.direct) {
        co_await connect_direct(a, std::move(resolved.direct->address), std::move(resolved.direct->fingerprint),
                                resolved.direct->historical);
        co_return;
    }
    // Must be stored before the race starts, since run_dial_race receives nothing but the attempt.
    a->dial_address = std::move(resolved.dial_address);
    co_await run_dial_race(a);
}

}  // namespace quorvi::ffi
