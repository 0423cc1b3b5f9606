/*
 * Checks the input of a registration or lookup, sends one HTTP request and turns status and body
 * into a parsed reply or an error. Both single lookups run through resolve and read_resolve_reply
 * and so share one mapping of statuses; registration and the batch lookup map their own. Endpoint
 * ids are compared through endpoint_key_text, by endpoint_other_than for the lookup by id and by
 * answers_to for the batch. No state is kept between calls.
 */
#include "core/wan/CoordClient.hpp"

#include "core/identity/DeviceCode.hpp"
#include "core/identity/Encoding.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/identity/Text.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/wan/HttpClient.hpp"
#include "core/wan/QuorviTicket.hpp"
#include "core/wan/ServiceText.hpp"
#include "core/wan/WanLog.hpp"

#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace quorvi::wan {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kPinProofHeader = "X-Quorvi-Pin-Proof";

// Used for malformed input as well as for a refusal by the service, so the user reads the same
// text in both cases.
QuorviError not_found() { return QuorviError::user_message(std::string(kCoordNotFoundText)); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The status and body of a single lookup, mapped as both resolves do.
Result<CoordResolveResp> read_resolve_reply(const Result<HttpResponse>& response) {
    if (!response) return fail(QuorviError::wan(fmt::format("查询寻址服务失败: {}", response.error().detail())));
    const unsigned status = response->status;
    // One message for all three, which does not tell a wrong code from a wrong password. These
    // statuses and 429 must be tested before the range check, which would turn a 404 into a plain
    // "寻址服务返回 HTTP 404".
    if (status == 401 || status == 403 || status == 404) return fail(not_found());
    if (status == 429) return fail(QuorviError::user_message(std::string(kCoordRateLimitedText)));
    if (status < 200 || status > 299) return fail(QuorviError::wan(fmt::format("寻址服务返回 HTTP {}", status)));
    auto reply = CoordResolveResp::parse(response->body);
    if (!reply) return fail(QuorviError::wan(fmt::format("解析寻址响应失败: {}", reply.error().detail())));
    return reply;
}

// An endpoint id text in one comparable form: the key's 64 lower-case digits when it is a key
// (hexadecimal or base32), else the trimmed text in lower case.
std::string endpoint_key_text(std::string_view text) {
    // One key has two text forms, so comparing raw texts could call it two endpoints. A text that
    // is no key still gets a comparable form: " Host-A " becomes "host-a".
    const auto trimmed = identity::trim_unicode_whitespace(text);
    if (const auto key = identity::parse_public_key_text(trimmed)) return identity::public_key_text(*key);
    return identity::ascii_lowercase(trimmed);
}

// The answers of a batch reply that belong to a query sent: an item whose id no query had, or
// that names another endpoint than its query asked about, is dropped.
std::map<std::string, BatchProbeResultItem> answers_to(const std::vector<BatchProbeQueryItem>& queries,
                                                       std::vector<BatchProbeResultItem> items) {
    std::map<std::string, std::string> asked;  // query id -> its endpoint id, comparable form
    for (const auto& q : queries) {
        // With a repeated query id the last query's endpoint counts. An empty endpoint id stays
        // empty, which below lets the query accept an answer about any endpoint.
        asked.insert_or_assign(q.id, q.endpoint_id.empty() ? std::string() : endpoint_key_text(q.endpoint_id));
    }
    std::map<std::string, BatchProbeResultItem> results;
    std::size_t dropped = 0;
    for (auto& item : items) {
        const auto query = asked.find(item.id);
        // Endpoints are compared only when both sides name one: a query about key A takes an
        // answer about A or one without an endpoint id, but not one about key B.
        const bool ours = query != asked.end() && (item.endpoint_id.empty() || query->second.empty() ||
                                                   endpoint_key_text(item.endpoint_id) == query->second);
        if (!ours) {
            ++dropped;
            continue;
        }
        // Copied, not moved out of the item: the stored item keeps its own id beside the map key.
        auto id = item.id;
        results.insert_or_assign(std::move(id), std::move(item));
    }
    if (dropped > 0) {
        log_warn("The coordination service's batch reply held {} answer(s) to queries not sent; they are dropped",
                 dropped);
    }
    return results;
}

asio::awaitable<Result<CoordResolveResp>> resolve(std::string url, HttpHeaders headers, bool allow_insecure_tls) {
    // The client must stay in this frame until the request ends, because the awaitable from get
    // refers to the client's context.
    const auto client = build_http_client(allow_insecure_tls);
    if (!client) co_return fail(client.error());
    auto request = (*client)->get(std::move(url), std::move(headers));
    const auto response = co_await std::move(request);
    co_return read_resolve_reply(response);
}

}  // namespace

// A matching "endpoint_id" does not end the check, since the ticket may still name another
// endpoint: asked about key A, a reply that says A but carries a ticket for B gives B. The id
// comes back as the reply or ticket held it, not in comparable form.
std::optional<std::string> endpoint_other_than(const CoordResolveResp& reply, std::string_view expected) {
    const auto wanted = endpoint_key_text(expected);
    if (!reply.endpoint_id.empty() && endpoint_key_text(reply.endpoint_id) != wanted) return reply.endpoint_id;
    if (reply.ticket.empty()) return std::nullopt;
    const auto ticket = QuorviTicket::decode(reply.ticket);
    if (!ticket || endpoint_key_text(ticket->endpoint_id) == wanted) return std::nullopt;
    return ticket->endpoint_id;
}

std::string coord_base_url(std::string_view coord_url) {
    // Trimmed before the slashes go, so white space after the last one does not hide it: " host//
    // " becomes "host". A setting of slashes alone becomes empty, which callers must test for.
    auto base = identity::trim_unicode_whitespace(coord_url);
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base);
}

std::string compute_pin_proof_hex(std::string_view device_code, std::string_view password) {
    const auto code = identity::normalize_device_code(device_code);
    const auto pin = identity::trim_unicode_whitespace(password);
    // Callers take the empty text as "no proof". Code and password are both cleaned before
    // hashing, so " 123456 " and "123456" give the same proof for one device.
    if (code.size() != 9 || pin.empty()) return {};
    const auto message = fmt::format("{}{}:{}", protocol::kPinProofPrefix, code, pin);
    return identity::sha256_hex(identity::as_bytes(message));
}

asio::awaitable<Result<CoordRegisterResp>> coord_register(std::string coord_url, CoordRegisterReq request,
                                                          bool allow_insecure_tls) {
    const auto base = coord_base_url(coord_url);
    if (base.empty()) co_return fail(QuorviError::wan("coord_url is empty"));
    const auto url = fmt::format("{}/v1/register", base);
    const auto client = build_http_client(allow_insecure_tls);
    if (!client) co_return fail(client.error());
    // A field that is not UTF-8 fails here, before anything is sent.
    const auto body = request.to_json();
    if (!body) co_return fail(QuorviError::wan(fmt::format("coord register failed: {}", body.error().detail())));
    log_debug("Registering device code {} with {}", request.device_code, url);
    auto posting = (*client)->post_json(url, *body);
    const auto response = co_await std::move(posting);
    if (!response) co_return fail(QuorviError::wan(fmt::format("coord register failed: {}", response.error().detail())));
    const unsigned status = response->status;
    if (status < 200 || status > 299) {
        // Gives the standard phrase for the number, so a 503 reads "coord register HTTP 503
        // Service Unavailable: " and then the excerpt.
        const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
        // The service chooses its body: only a short, clean start of it goes into the status.
        co_return fail(QuorviError::wan(fmt::format("coord register HTTP {} {}: {}", status,
                                                    std::string_view(reason.data(), reason.size()),
                                                    service_text_excerpt(response->body))));
    }
    // A 2xx reply whose ok is false still comes back as a value; the caller has to test ok.
    auto reply = CoordRegisterResp::parse(response->body);
    if (!reply) co_return fail(QuorviError::wan(fmt::format("coord register decode failed: {}", reply.error().detail())));
    co_return reply;
}

asio::awaitable<Result<CoordResolveResp>> coord_resolve_code(std::string coord_url, std::string device_code,
                                                             std::string password, bool allow_insecure_tls) {
    const auto base = coord_base_url(coord_url);
    if (base.empty()) co_return fail(QuorviError::wan("未配置设备码寻址服务器地址 (coord_url)"));
    const auto code = identity::normalize_device_code(device_code);
    const auto proof = compute_pin_proof_hex(code, password);
    // Tested before the TLS setting, so a malformed code or blank password gives the not-found
    // text whatever that setting is.
    if (code.size() != 9 || proof.empty()) co_return fail(not_found());
    // The proof opens the PIN to an offline search: it goes only to a service whose certificate
    // was verified.
    if (allow_insecure_tls) {
        co_return fail(QuorviError::wan(
            "device-code lookup needs a verified TLS connection; it is not sent while allow_insecure_tls is on"));
    }
    auto resolving = resolve(fmt::format("{}/v1/resolve/{}", base, code), {{std::string(kPinProofHeader), proof}},
                             allow_insecure_tls);
    auto reply = co_await std::move(resolving);
    // A 2xx reply can still say that nothing was found; the user then reads the same text as for a
    // 404.
    if (reply && !reply->found) co_return fail(not_found());
    co_return reply;
}

asio::awaitable<Result<CoordResolveResp>> coord_resolve_endpoint(std::string coord_url, std::string endpoint_id,
                                                                 bool allow_insecure_tls) {
    const auto base = coord_base_url(coord_url);
    // Lowered first, because is_hex_digit takes lower case only. A key in base32 is refused below,
    // as its text is shorter than 64 characters.
    const auto id = identity::ascii_lowercase(identity::trim_unicode_whitespace(endpoint_id));
    // The id goes into the URL path: only the 64 digits of a key may, never "/", "?" or "#".
    if (base.empty() || id.size() != 64 || !std::all_of(id.begin(), id.end(), is_hex_digit)) co_return fail(not_found());
    auto resolving = resolve(fmt::format("{}/v1/resolve-endpoint/{}", base, id), {}, allow_insecure_tls);
    auto reply = co_await std::move(resolving);
    // The service chooses what it answers: a registration of another endpoint would send the
    // caller, and its access code, to that host. It is no answer to this lookup.
    if (reply) {
        // A reply with found false that names no endpoint passes this test, so the caller has to
        // look at found.
        if (const auto other = endpoint_other_than(*reply, id)) {
            log_warn("The coordination service answered the lookup of endpoint {} with endpoint {}; the answer is "
                     "dropped",
                     id, service_text_excerpt(*other, 80));
            co_return fail(QuorviError::wan("解析寻址响应失败: the reply is for another endpoint"));
        }
    }
    co_return reply;
}

asio::awaitable<Result<std::map<std::string, BatchProbeResultItem>>> coord_resolve_batch(
    std::string coord_url, std::vector<BatchProbeQueryItem> queries, bool allow_insecure_tls) {
    std::map<std::string, BatchProbeResultItem> results;
    const auto base = coord_base_url(coord_url);
    if (base.empty() || queries.empty()) co_return results;
    // Cut before the body is built and before answers_to runs, so both work on the same list: of
    // 40 queries the last 8 are neither sent nor counted as asked.
    if (queries.size() > kCoordBatchMaxQueries) queries.resize(kCoordBatchMaxQueries);
    if (allow_insecure_tls) {
        for (auto& q : queries) q.pin_proof_hex.clear();
    }
    // The request takes a copy, because answers_to needs the queries again after the reply.
    const auto body = CoordResolveBatchReq{queries}.to_json();
    if (!body) co_return fail(QuorviError::wan(fmt::format("批量查询寻址服务失败: {}", body.error().detail())));
    const auto client = build_http_client(allow_insecure_tls);
    if (!client) co_return fail(client.error());
    auto request = (*client)->post_json(fmt::format("{}/v1/resolve-batch", base), *body);
    const auto response = co_await std::move(request);
    if (!response) co_return fail(QuorviError::wan(fmt::format("批量查询寻址服务失败: {}", response.error().detail())));
    // A status outside 2xx looks to the caller like a reply without answers, while a failed
    // transfer or an unreadable body is an error.
    if (response->status < 200 || response->status > 299) co_return results;
    auto reply = CoordResolveBatchResp::parse(response->body);
    if (!reply) co_return fail(QuorviError::wan(fmt::format("解析批量寻址响应失败: {}", reply.error().detail())));
    co_return answers_to(queries, std::move(reply->items));
}

}  // namespace quorvi::wan
