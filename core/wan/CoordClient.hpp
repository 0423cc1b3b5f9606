#pragma once

// The coordination service's client: the PIN proof that stands in for the access password, the
// host's registration, and the three lookups (by device code and password, by endpoint id, and
// many devices at once).
// Each lookup builds its own HTTPS client (build_http_client: 6 s whole request, 4 s connection)
// and sends one request; nothing is retried. Every lookup is a task that ends, with its
// connection closed, as soon as the awaiting task is cancelled.

#include "core/error/QuorviError.hpp"
#include "core/wan/CoordBodies.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvi::wan {

// The two texts the user reads: an unknown code, a wrong password or a malformed lookup; and the
// service's rate limit.
inline constexpr std::string_view kCoordNotFoundText = "设备代码不存在或访问密码错误";
inline constexpr std::string_view kCoordRateLimitedText = "尝试次数过多，请稍后再试";

// At most this many queries go into one batch request; the rest are not sent.
inline constexpr std::size_t kCoordBatchMaxQueries = 32;

// The endpoint a lookup's reply speaks of when it is not `expected` (an endpoint id in either of
// its text forms), compared as keys: the reply's "endpoint_id", else the id in its connection
// string. A reply that names no endpoint, or whose string does not decode (no caller can dial
// it), gives none.
std::optional<std::string> endpoint_other_than(const CoordResolveResp& reply, std::string_view expected);

// The base URL of a `coord_url` setting: white space trimmed, then every trailing "/" removed.
std::string coord_base_url(std::string_view coord_url);

// SHA-256 as 64 lower-case hexadecimal digits over the PIN-proof prefix, the normalised device
// code, ":" and the trimmed password; the empty text unless the code normalises to nine digits
// and the password is not blank. The proof lets anyone who holds it try every six-digit PIN
// offline: it is never logged.
std::string compute_pin_proof_hex(std::string_view device_code, std::string_view password);

// Sends a host's signed registration to "{base}/v1/register" and reads the reply. Wan errors:
// "coord_url is empty" (nothing is left of the URL), "coord register failed: {}" (the request
// failed), "coord register HTTP {}: {}" (a status outside 2xx with its reason phrase, then
// service_text_excerpt of the body), "coord register decode failed: {}" (a 2xx reply that does
// not parse); an error of
// build_http_client comes back unchanged.
boost::asio::awaitable<Result<CoordRegisterResp>> coord_register(std::string coord_url, CoordRegisterReq request,
                                                                 bool allow_insecure_tls);

// The service's latest registration of a device code, asked with the proof of the password; only
// a reply whose "found" is true. Refuses to send the proof over unverified TLS
// (`allow_insecure_tls`): a Wan error, without any request.
boost::asio::awaitable<Result<CoordResolveResp>> coord_resolve_code(std::string coord_url, std::string device_code,
                                                                    std::string password, bool allow_insecure_tls);

// The service's latest registration of an endpoint id (64 hexadecimal digits, either case, white
// space around allowed; anything else is refused without a request), whatever its "found". A
// reply that names another endpoint, by its "endpoint_id" or by its connection string, is no
// answer: a warning is logged and the lookup fails with the Wan error "解析寻址响应失败: {}".
boost::asio::awaitable<Result<CoordResolveResp>> coord_resolve_endpoint(std::string coord_url, std::string endpoint_id,
                                                                        bool allow_insecure_tls);

// The service's answers for the first 32 queries, by query id (a later item replaces an earlier
// one with the same id). An item whose id no sent query had, or that names another endpoint than
// its query asked about, is dropped with a warning. An empty URL, no queries or a status outside
// 2xx give an empty map.
// Under unverified TLS the queries go without their PIN proofs.
boost::asio::awaitable<Result<std::map<std::string, BatchProbeResultItem>>> coord_resolve_batch(
    std::string coord_url, std::vector<BatchProbeQueryItem> queries, bool allow_insecure_tls);

}  // namespace quorvi::wan
