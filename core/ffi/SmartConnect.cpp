#include "core/ffi/SmartConnect.hpp"

#include "core/async/WithinDeadline.hpp"
#include "core/discovery/DiscoveryService.hpp"
#include "core/ffi/ConnectTarget.hpp"
#include "core/ffi/DialRace.hpp"
#include "core/ffi/SharedIdentity.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "core/ffi/StatusTexts.hpp"
#include "core/handshake/LanConnect.hpp"
#include "core/identity/DeviceCode.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/identity/Text.hpp"
#include "core/transport/LanDial.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/RelayConfig.hpp"

#include <fmt/format.h>

namespace quorvi::ffi {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kNineDigits = 9;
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

// Takes the ticket of a connection string as the attempt's dial address; false when it does not
// decode or gives no address.
bool adopt_ticket_text(SmartConnect& a, std::string_view text) {
    auto ticket = wan::QuorviTicket::decode(text);
    if (!ticket) return false;
    auto address = ticket->to_endpoint_addr(a.custom_relays);
    if (!address) return false;
    a.dial_address = std::move(*address);
    a.ticket = std::move(*ticket);
    return true;
}

bool adopt_endpoint_id(SmartConnect& a, std::string_view id) {
    if (id.empty()) return false;
    auto key = identity::parse_public_key_text(id);
    if (!key) return false;
    a.dial_address = wan::EndpointAddr{*key, a.custom_relays, {}};
    return true;
}

bool is_rate_limited(const Result<wan::CoordResolveResp>& answer) {
    return !answer && answer.error().kind() == QuorviError::Kind::UserMessage &&
           answer.error().detail() == wan::kCoordRateLimitedText;
}

// A reply that names a registration whose ticket gives a dial address.
void adopt_reply(SmartConnect& a, const Result<wan::CoordResolveResp>& answer) {
    if (answer && answer->found && !answer->ticket.empty()) adopt_ticket_text(a, answer->ticket);
}

// ---- Multicast DNS shortcut ---------------------------------------------------------------

// The nearby peer the target names, if one agrees with the ticket.
std::optional<discovery::DiscoveredPeer> nearby_peer(const SmartConnect& a) {
    std::lock_guard lock(a.discovery_slot->mutex);
    if (!a.discovery_slot->service) return std::nullopt;
    const auto& service = *a.discovery_slot->service;
    auto peer = service.find_peer_by_code_or_id(a.target);
    if (!peer && a.ticket) {
        for (const auto* key : {&a.ticket->endpoint_id, &a.ticket->device_id, &a.ticket->device_code}) {
            if (key->empty()) continue;
            peer = service.find_peer_by_code_or_id(*key);
            if (peer) break;
        }
    }
    if (peer && a.ticket) {
        const auto agrees = [](const std::string& ours, const std::string& theirs) {
            return ours.empty() || theirs.empty() || ours == theirs;
        };
        if (!agrees(a.ticket->endpoint_id, peer->endpoint_id) || !agrees(a.ticket->device_id, peer->device_id)) {
            return std::nullopt;
        }
    }
    return peer;
}

// The certificate a nearby peer must show: the ticket's, else that of the trusted record of the
// device id it advertises. Without one the shortcut is not taken: the access password only goes
// to a host that proved to be the one we know.
std::optional<std::string> shortcut_fingerprint(const SmartConnect& a, const discovery::DiscoveredPeer& peer) {
    if (a.ticket && !a.ticket->cert_fingerprint.empty()) return a.ticket->cert_fingerprint;
    if (auto it = a.snapshot.trusted_peers.find(peer.device_id);
        it != a.snapshot.trusted_peers.end() && !it->second.cert_fingerprint.empty()) {
        return it->second.cert_fingerprint;
    }
    return std::nullopt;
}

// True when the shortcut connected (and the attempt is over).
asio::awaitable<bool> try_lan_shortcut(std::shared_ptr<SmartConnect> a) {
    const auto peer = nearby_peer(*a);
    if (!peer) co_return false;
    const auto fingerprint = shortcut_fingerprint(*a, *peer);
    if (!fingerprint) co_return false;
    if (peer->addresses.empty()) co_return false;
    auto ip = peer->addresses.front();
    for (const auto& candidate : peer->addresses) {
        if (candidate.is_v4()) {
            ip = candidate;
            break;
        }
    }
    a->report(fmt::format("发现同局域网设备 {} ({})，正在建立局域网高速直连...", peer->device_name, ip.to_string()));
    if (!a->attempt.is_current()) co_return true;
    auto connecting = transport::connect_to_host_pinned(asio::ip::udp::endpoint(ip, peer->port), fingerprint,
                                                        a->snapshot, a->pin);
    auto connected = co_await async::within_deadline(std::move(connecting), a->timings.lan_shortcut);
    if (!connected || !*connected) {
        a->report("局域网直连未响应，正在自动切换跨网穿透通道...");
        co_return false;
    }
    a->complete(**std::move(connected), CompletionFacts{.row = CompletionRow::LanShortcut,
                                                        .shortcut_code = peer->device_code});
    co_return true;
}

// ---- Direct addresses -----------------------------------------------------------------------

// A host address typed by the user (trust on first use), or the stored address of a trusted
// device (its fingerprint pinned when it has one, no trust update).
asio::awaitable<void> connect_direct(std::shared_ptr<SmartConnect> a, HostAndPort address,
                                     std::optional<std::string> fingerprint, bool historical) {
    if (!a->attempt.is_current()) co_return;
    auto socket = co_await transport::resolve_host_socket_addr(address.host, address.port);
    if (!socket) {
        a->report(historical ? fmt::format("connect failed: {}", kNoTargetAddress)
                             : fmt::format("connect failed: {}", socket.error().to_string()));
        co_return;
    }
    a->report(fmt::format("正在向 {} 发起 QUIC 加密握手与身份验证...", smart_socket_text(*socket)));
    if (!a->attempt.is_current()) co_return;
    auto connected = co_await transport::connect_to_host_pinned(*socket, std::move(fingerprint), a->snapshot, a->pin);
    if (!connected) {
        a->report(fmt::format("connect failed: {}", connected.error().to_string()));
        co_return;
    }
    CompletionFacts facts{.row = historical ? CompletionRow::HistoricalAddress : CompletionRow::HostAddress};
    if (!historical) facts.typed = std::move(address);
    a->complete(*std::move(connected), std::move(facts));
}

// ---- The target's roads -----------------------------------------------------------------------

asio::awaitable<void> resolve_connection_string(std::shared_ptr<SmartConnect> a) {
    a->report("正在解析跨网连接串并提取候选路由...");
    auto ticket = wan::QuorviTicket::decode(a->target);
    if (!ticket) {
        a->report(fmt::format("connect failed: {}", ticket.error().to_string()));
        co_return;
    }
    a->display_code = ticket->device_code;
    auto address = ticket->to_endpoint_addr(a->custom_relays);
    a->ticket = std::move(*ticket);
    if (!address) {
        a->report(fmt::format("connect failed: {}", address.error().to_string()));
        co_return;
    }
    a->dial_address = std::move(*address);
    co_await run_dial_race(a);
}

asio::awaitable<void> resolve_device_code(std::shared_ptr<SmartConnect> a) {
    const auto formatted = identity::format_device_code(a->code);
    const auto trusted = a->snapshot.find_trusted_by_code_or_id(a->code);
    const auto coord = a->coord_url();
    const bool insecure = a->snapshot.wan_config.allow_insecure_tls;
    bool rate_limited = false;
    if (!coord.empty()) {
        Result<wan::CoordResolveResp> answer = fail(QuorviError::user_message(std::string(wan::kCoordNotFoundText)));
        if (!a->pin.empty()) {
            a->report(fmt::format("正在连接寻址服务验证设备码 {}...", formatted));
            if (!a->attempt.is_current()) co_return;
            answer = co_await wan::coord_resolve_code(coord, a->code, a->pin, insecure);
        }
        if (!answer) {
            if (is_rate_limited(answer)) {
                rate_limited = true;
            } else if (trusted && !trusted->endpoint_id.empty()) {
                a->report(fmt::format("正在通过已信任设备密钥获取 {} 最新在线地址...", formatted));
                if (!a->attempt.is_current()) co_return;
                answer = co_await wan::coord_resolve_endpoint(coord, trusted->endpoint_id, insecure);
                rate_limited = is_rate_limited(answer);
            }
        }
        adopt_reply(*a, answer);
    }
    if (!rate_limited && !a->dial_address && trusted) {
        a->report("寻址服务未命中，正在使用本地缓存地址尝试重连...");
        if (trusted->last_ticket.starts_with(kConnectionStringPrefix)) adopt_ticket_text(*a, trusted->last_ticket);
        if (!a->dial_address) adopt_endpoint_id(*a, trusted->endpoint_id);
    }
    if (a->dial_address) {
        co_await run_dial_race(a);
        co_return;
    }
    const std::string_view reason = rate_limited    ? wan::kCoordRateLimitedText
                                    : coord.empty() ? kCoordNotConfigured
                                                    : wan::kCoordNotFoundText;
    a->report(fmt::format("connect failed: {}", reason));
}

asio::awaitable<void> resolve_trusted_device(std::shared_ptr<SmartConnect> a, identity::TrustedPeer trusted) {
    a->display_code = trusted.device_code;
    a->report(fmt::format("正在查询已信任设备 {} 的最新在线地址...", trusted.device_name));
    if (!a->attempt.is_current()) co_return;
    const auto coord = a->coord_url();
    const bool insecure = a->snapshot.wan_config.allow_insecure_tls;
    if (!coord.empty()) {
        if (!a->pin.empty() && trusted.device_code.size() == kNineDigits) {
            adopt_reply(*a, co_await wan::coord_resolve_code(coord, trusted.device_code, a->pin, insecure));
        } else if (!trusted.endpoint_id.empty()) {
            adopt_reply(*a, co_await wan::coord_resolve_endpoint(coord, trusted.endpoint_id, insecure));
        }
    }
    if (!a->dial_address && trusted.last_ticket.starts_with(kConnectionStringPrefix)) {
        adopt_ticket_text(*a, trusted.last_ticket);
    }
    if (!a->dial_address) adopt_endpoint_id(*a, trusted.endpoint_id);
    if (a->dial_address) {
        co_await run_dial_race(a);
        co_return;
    }
    if (!trusted.last_ticket.empty()) {
        auto address = split_host_and_port(trusted.last_ticket, a->default_port);
        a->report(fmt::format("正在解析历史直连地址 {}:{}...", address.host, address.port));
        std::optional<std::string> fingerprint;
        if (!trusted.cert_fingerprint.empty()) fingerprint = trusted.cert_fingerprint;
        co_await connect_direct(a, std::move(address), std::move(fingerprint), true);
        co_return;
    }
    a->report(fmt::format("connect failed: {}", kNoTargetAddress));
}

asio::awaitable<void> resolve_endpoint_id(std::shared_ptr<SmartConnect> a) {
    a->report("正在准备对端公钥直连与加密中继路由...");
    adopt_endpoint_id(*a, a->target);
    co_await run_dial_race(a);
}

asio::awaitable<void> resolve_host_address(std::shared_ptr<SmartConnect> a) {
    auto address = split_host_and_port(a->target, a->default_port);
    a->report(fmt::format("正在解析目标地址 {}:{}...", address.host, address.port));
    co_await connect_direct(a, std::move(address), std::nullopt, false);
}

}  // namespace

std::string SmartConnect::coord_url() const {
    return std::string(identity::trim_unicode_whitespace(snapshot.wan_config.coord_url));
}

void SmartConnect::report(std::string_view text) const {
    std::optional<DeliveryGate::Pass> pass;
    if (attempt.gate) {
        pass.emplace(attempt.gate->enter());
        if (!*pass) return;
    }
    if (attempt.is_current()) emit_status(*point.gate, callbacks.status, callbacks.context, text);
}

identity::TrustedPeer completion_record(const SmartConnect& a, const transport::ClientHandshakeResult& connected,
                                        const CompletionFacts& facts) {
    auto record = handshake::connected_host_record(connected);
    record.allow_inbound = false;
    record.last_connected_ms = identity::now_epoch_ms();
    switch (facts.row) {
        case CompletionRow::LanShortcut: record.device_code = facts.shortcut_code; break;
        case CompletionRow::HostAddress:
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
    if (!attempt.is_current()) {
        connected.session->close();
        return;
    }
    if (facts.row != CompletionRow::HistoricalAddress) {
        auto record = completion_record(*this, connected, facts);
        {
            std::lock_guard lock(identity->mutex);
            identity->identity.note_admitted_client(std::move(record));
        }
        identity->save_soon();
    }
    auto text = connected_text(facts.row, connected.host_ack.device_name, connected.session->link_telemetry());
    attach_session_callbacks(point, connected.session, std::move(connected.incoming), callbacks, std::move(text),
                             kDisconnectedFromHostText, &attempt, std::move(facts.lease));
}

asio::awaitable<void> run_smart_connect(std::shared_ptr<SmartConnect> a) {
    a->code = identity::normalize_device_code(a->target);
    a->typed_as_connection_string = a->target.starts_with(kConnectionStringPrefix);
    if (a->typed_as_connection_string) {
        if (auto ticket = wan::QuorviTicket::decode(a->target)) a->ticket = std::move(*ticket);
    }
    if (co_await try_lan_shortcut(a)) co_return;

    a->endpoint_live_at_start = a->shared_p2p->has_live_endpoint();
    if (!a->endpoint_live_at_start && a->shared_p2p->host_leases.load() == 0) {
        spawn_shared_p2p_prewarm(*a->io, a->shared_p2p, a->identity);
    }
    a->custom_relays = wan::parse_custom_relay_urls(a->snapshot.wan_config.relay_url);
    a->display_code = a->code;

    switch (classify_target(a->target, a->snapshot)) {
        case TargetKind::ConnectionString: co_await resolve_connection_string(a); break;
        case TargetKind::DeviceCode: co_await resolve_device_code(a); break;
        case TargetKind::TrustedDevice:
            co_await resolve_trusted_device(a, *a->snapshot.find_trusted_by_code_or_id(a->target));
            break;
        case TargetKind::EndpointId: co_await resolve_endpoint_id(a); break;
        case TargetKind::HostAddress: co_await resolve_host_address(a); break;
    }
}

}  // namespace quorvi::ffi
