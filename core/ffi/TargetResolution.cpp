/*
 * Turns a target into a dial address, a direct address or a reason for having neither.
 * resolve_connect_target builds one Resolver, and the routine for the target's kind fills its
 * `out`, which is moved out as the result. Each routine goes through say() before it asks the
 * service or settles on an address, and ends as superseded when that returns false. Service
 * replies and stored tickets or keys pass through the adopt_ helpers, which change nothing on
 * failure, so sources can be tried in turn until dial_address is set.
 */
#include "core/ffi/TargetResolution.hpp"

#include "core/ffi/ConnectTarget.hpp"
#include "core/identity/DeviceCode.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/identity/Text.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/ServiceText.hpp"
#include "core/wan/WanLog.hpp"

#include <fmt/format.h>

namespace quorvi::ffi {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kNineDigits = 9;
constexpr std::size_t kKeyTextMaxChars = 80;  // of an endpoint id in a log line

// `in` holds views and references to the caller's data, which must therefore outlive every
// suspension of the resolution. The routines take the Resolver by reference; it lives in the
// coroutine frame of resolve_connect_target, which awaits them.
struct Resolver {
    TargetResolverInput in;
    TargetResolverHooks hooks;
    ResolvedTarget out;

    // Says `text` (when the caller listens) and tells whether the attempt is still current.
    bool say(std::string_view text) {
        if (hooks.report) hooks.report(text);
        return current();
    }
    // Without the hook an attempt never counts as superseded.
    bool current() const { return !hooks.is_current || hooks.is_current(); }

    // Moves `out` away, so the Resolver must not be used after this or after unresolved().
    ResolvedTarget superseded() {
        out.unresolved = Unresolved::Superseded;
        return std::move(out);
    }
    ResolvedTarget unresolved(Unresolved why) {
        out.unresolved = why;
        return std::move(out);
    }

    // Takes the ticket of a connection string as the dial address; false when it does not
    // decode or gives no address.
    bool adopt_ticket_text(std::string_view text) {
        auto ticket = wan::QuorviTicket::decode(text);
        if (!ticket) return false;
        auto address = ticket->to_endpoint_addr(in.custom_relays);
        if (!address) return false;
        // Both fields are written only after decoding and address building have succeeded, so a
        // bad ticket leaves no half result and a stored ticket always matches its dial address.
        out.dial_address = std::move(*address);
        out.ticket = std::move(*ticket);
        return true;
    }

    bool adopt_endpoint_id(std::string_view id) {
        // An empty id is a trusted record without a stored key.
        if (id.empty()) return false;
        auto key = identity::parse_public_key_text(id);
        if (!key) return false;
        // A bare key names no relays, so the caller's custom ones are used; out.ticket stays
        // unset.
        out.dial_address = wan::EndpointAddr{*key, in.custom_relays, {}};
        return true;
    }

    // A reply that names a registration whose ticket gives a dial address.
    void adopt_reply(const Result<wan::CoordResolveResp>& answer) {
        // The result is ignored on purpose: callers look at dial_address to see whether another
        // source is needed.
        if (answer && answer->found && !answer->ticket.empty()) adopt_ticket_text(answer->ticket);
    }

    // Trimmed, so a URL of nothing but whitespace counts as not configured and no request is made.
    std::string coord_url() const {
        return std::string(identity::trim_unicode_whitespace(in.snapshot.wan_config.coord_url));
    }
    bool insecure_tls() const { return in.snapshot.wan_config.allow_insecure_tls; }
};

// A host trusted with its key keeps it: the device code comes from that key, so a service that
// names another endpoint for the host's code is wrong, and would send the access code to another
// host. True (with one warning) when `answer` does so; the caller takes it as no answer.
bool names_another_key(const Result<wan::CoordResolveResp>& answer, const identity::TrustedPeer& trusted,
                       std::string_view code) {
    // With no stored key there is nothing to compare. A failed answer is left as it is, so the
    // caller can still recognise a rate limit in it.
    if (!answer || trusted.endpoint_id.empty()) return false;
    const auto other = wan::endpoint_other_than(*answer, trusted.endpoint_id);
    if (!other) return false;
    wan::log_warn("The coordination service answered device code {} with endpoint {}, not the trusted endpoint {}; "
                  "the answer is dropped and the host is reached by its trusted key",
                  identity::format_device_code(code), wan::service_text_excerpt(*other, kKeyTextMaxChars),
                  wan::service_text_excerpt(trusted.endpoint_id, kKeyTextMaxChars));
    return true;
}

Result<wan::CoordResolveResp> not_found_answer() {
    return fail(QuorviError::user_message(std::string(wan::kCoordNotFoundText)));
}

// The refusal is known only by its text, so whoever produces it must use this same constant; other
// wording would be handled as an ordinary failure.
bool is_rate_limited(const Result<wan::CoordResolveResp>& answer) {
    return !answer && answer.error().kind() == QuorviError::Kind::UserMessage &&
           answer.error().detail() == wan::kCoordRateLimitedText;
}

ResolvedTarget resolve_connection_string(Resolver& r) {
    if (!r.say("正在解析跨网连接串并提取候选路由...")) return r.superseded();
    auto ticket = wan::QuorviTicket::decode(r.in.target);
    if (!ticket) {
        r.out.error = ticket.error().to_string();
        return r.unresolved(Unresolved::BadConnectionString);
    }
    // Replaces the code derived from the typed text, which is a connection string here.
    r.out.display_code = ticket->device_code;
    auto address = ticket->to_endpoint_addr(r.in.custom_relays);
    // The ticket is moved only after the address was built from it, and before that address is
    // checked, so NoTicketAddress still hands the ticket to the caller.
    r.out.ticket = std::move(*ticket);
    if (!address) {
        r.out.error = address.error().to_string();
        return r.unresolved(Unresolved::NoTicketAddress);
    }
    r.out.dial_address = std::move(*address);
    return std::move(r.out);
}

// Tries code with PIN, then the trusted key, then local records. For example, a trusted host with
// a stored key and an empty PIN skips the first request, keeps the initial not-found answer and so
// goes straight to the key request.
asio::awaitable<ResolvedTarget> resolve_device_code(Resolver& r) {
    const auto formatted = identity::format_device_code(r.in.code);
    const auto trusted = r.in.snapshot.find_trusted_by_code_or_id(r.in.code);
    const auto coord = r.coord_url();
    bool rate_limited = false;
    if (!coord.empty()) {
        // Without a PIN the service cannot tell anything: the answer is the not-found refusal.
        auto answer = not_found_answer();
        if (!r.in.pin.empty()) {
            if (!r.say(fmt::format("正在连接寻址服务验证设备码 {}...", formatted))) co_return r.superseded();
            std::string code(r.in.code);
            std::string pin(r.in.pin);
            auto asking = wan::coord_resolve_code(coord, std::move(code), std::move(pin), r.insecure_tls());
            answer = co_await std::move(asking);
            // Becoming a not-found answer sends a mismatched reply into the branch below, which
            // asks again by the trusted key.
            if (trusted && names_another_key(answer, *trusted, r.in.code)) answer = not_found_answer();
        }
        if (!answer) {
            // A refusal stops everything: no key request follows, the local fallback is skipped
            // and the result is RateLimited.
            if (is_rate_limited(answer)) {
                rate_limited = true;
            } else if (trusted && !trusted->endpoint_id.empty()) {
                if (!r.say(fmt::format("正在通过已信任设备密钥获取 {} 最新在线地址...", formatted))) {
                    co_return r.superseded();
                }
                auto asking = wan::coord_resolve_endpoint(coord, trusted->endpoint_id, r.insecure_tls());
                answer = co_await std::move(asking);
                // The key request can be refused as well, with the same effect.
                rate_limited = is_rate_limited(answer);
            }
        }
        r.adopt_reply(answer);
    }
    // Also reached directly when no coordination URL is set.
    if (!rate_limited && !r.out.dial_address && trusted) {
        if (!r.say("寻址服务未命中，正在使用本地缓存地址尝试重连...")) co_return r.superseded();
        if (trusted->last_ticket.starts_with(kConnectionStringPrefix)) r.adopt_ticket_text(trusted->last_ticket);
        if (!r.out.dial_address) r.adopt_endpoint_id(trusted->endpoint_id);
    }
    if (r.out.dial_address) co_return std::move(r.out);
    co_return r.unresolved(rate_limited ? Unresolved::RateLimited : Unresolved::CodeNotFound);
}

// Makes at most one service request, by code or by key. A failed or rejected answer adopts
// nothing, and the stored data is tried next. The record is taken by value, so it stays alive
// across the suspensions.
asio::awaitable<ResolvedTarget> resolve_trusted_device(Resolver& r, identity::TrustedPeer trusted) {
    r.out.display_code = trusted.device_code;
    if (!r.say(fmt::format("正在查询已信任设备 {} 的最新在线地址...", trusted.device_name))) co_return r.superseded();
    const auto coord = r.coord_url();
    if (!coord.empty()) {
        // A stored code of any other length cannot be asked for by PIN; the key is used instead,
        // if there is one.
        if (!r.in.pin.empty() && trusted.device_code.size() == kNineDigits) {
            std::string pin(r.in.pin);
            auto asking = wan::coord_resolve_code(coord, trusted.device_code, std::move(pin), r.insecure_tls());
            auto answer = co_await std::move(asking);
            if (!names_another_key(answer, trusted, trusted.device_code)) r.adopt_reply(answer);
        } else if (!trusted.endpoint_id.empty()) {
            auto asking = wan::coord_resolve_endpoint(coord, trusted.endpoint_id, r.insecure_tls());
            r.adopt_reply(co_await std::move(asking));
        }
    }
    if (!r.out.dial_address && trusted.last_ticket.starts_with(kConnectionStringPrefix)) {
        r.adopt_ticket_text(trusted.last_ticket);
    }
    if (!r.out.dial_address) r.adopt_endpoint_id(trusted.endpoint_id);
    if (r.out.dial_address) co_return std::move(r.out);
    if (trusted.last_ticket.empty()) co_return r.unresolved(Unresolved::TrustedWithoutAddress);
    // last_ticket may hold a plain host address instead of a connection string.
    auto address = split_host_and_port(trusted.last_ticket, r.in.default_port);
    if (!r.say(fmt::format("正在解析历史直连地址 {}:{}...", address.host, address.port))) co_return r.superseded();
    std::optional<std::string> fingerprint;
    if (!trusted.cert_fingerprint.empty()) fingerprint = trusted.cert_fingerprint;
    // Marked historical, so that diagnose_direct reports the host as not found when the address
    // lookup fails, rather than showing the lookup error.
    r.out.direct = DirectTarget{std::move(address), std::move(fingerprint), true};
    co_return std::move(r.out);
}

ResolvedTarget resolve_endpoint_id(Resolver& r) {
    if (!r.say("正在准备对端公钥直连与加密中继路由...")) return r.superseded();
    r.adopt_endpoint_id(r.in.target);
    return std::move(r.out);
}

ResolvedTarget resolve_host_address(Resolver& r) {
    auto address = split_host_and_port(r.in.target, r.in.default_port);
    if (!r.say(fmt::format("正在解析目标地址 {}:{}...", address.host, address.port))) return r.superseded();
    // No fingerprint is known for a typed address, hence trust on first use.
    r.out.direct = DirectTarget{std::move(address), std::nullopt, false};
    return std::move(r.out);
}

}  // namespace

asio::awaitable<ResolvedTarget> resolve_connect_target(TargetResolverInput input, TargetResolverHooks hooks) {
    Resolver r{input, std::move(hooks), {}};
    r.out.display_code = std::string(input.code);
    // Set before the switch, so failed and superseded results carry it too.
    r.out.coord_configured = !r.coord_url().empty();
    switch (classify_target(input.target, input.snapshot)) {
        case TargetKind::ConnectionString: co_return resolve_connection_string(r);
        case TargetKind::DeviceCode: co_return co_await resolve_device_code(r);
        case TargetKind::TrustedDevice: {
            // Relies on classify_target choosing this kind only when the same lookup finds a
            // record.
            auto trusted = *input.snapshot.find_trusted_by_code_or_id(input.target);
            auto resolving = resolve_trusted_device(r, std::move(trusted));
            co_return co_await std::move(resolving);
        }
        case TargetKind::EndpointId: co_return resolve_endpoint_id(r);
        case TargetKind::HostAddress: co_return resolve_host_address(r);
    }
    co_return r.unresolved(Unresolved::CodeNotFound);
}

}  // namespace quorvi::ffi
