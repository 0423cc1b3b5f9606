#pragma once

// What a smart connect does after its dial race or handshake failed: whether it tries once
// more, and the reason it reports when it gives up. Pure decisions over the attempt's facts.

#include "core/error/QuorviError.hpp"
#include "core/wan/EndpointAddr.hpp"

#include <string>
#include <string_view>

namespace quorvi::ffi {

// Time-out texts of the race, the handshake and the retry (all Wan errors).
inline constexpr std::string_view kLanDirectTimeoutText = "lan direct timeout";
inline constexpr std::string_view kPublicDirectTimeoutText = "public direct timeout";
inline constexpr std::string_view kP2pUnreachable = "连接超时：双方中继或直连 UDP 不可达";
inline constexpr std::string_view kDirectHandshakeTimeout = "直连握手超时，正在切换跨网穿透重试...";
inline constexpr std::string_view kP2pHandshakeTimeout = "跨网握手超时：远端主机未响应身份认证";
inline constexpr std::string_view kRetryTimeout = "重试连接超时（22s）：请检查双方网络/代理或自建中继连通性";

// A refusal by the host (or any text meant for the user as it stands): never retried.
bool is_refusal(const QuorviError& error);

// Whether a connection string's host is looked up again before the retry: the target was typed
// as one, a coordination service is configured and its ticket names a full endpoint id.
bool should_reresolve_ticket(bool typed_as_connection_string, std::string_view coord_url,
                             std::string_view ticket_endpoint_id);

struct RetryFacts {
    bool refused = false;                  // the final error is a refusal
    bool new_address = false;              // a fresh ticket gave another dial address
    bool endpoint_live_at_start = false;   // the shared endpoint was live when the attempt began
    bool retry_wanted = false;             // a direct winner's handshake failed without a refusal
};

// One more peer-to-peer connect only when something may have changed since the race.
bool should_retry(const RetryFacts& facts);

// The reason of "connect failed: {}": a refusal's text as it stands; for a device code resolved
// from the trust list alone (no ticket), the not-found text; otherwise the error's text with the
// relays and the number of direct addresses of `dial`.
std::string connect_failure_reason(const QuorviError& error, bool code_without_ticket, const wan::EndpointAddr& dial);

}  // namespace quorvi::ffi
