/*
 * Turns the facts of a failed connect into a retry decision and a reason text, without changing
 * any state.
 */
#include "core/ffi/ConnectFailure.hpp"

#include "core/wan/CoordClient.hpp"

#include <fmt/format.h>

namespace quorvi::ffi {

namespace {
constexpr std::size_t kEndpointIdLength = 64;
}  // namespace

bool is_refusal(const QuorviError& error) { return error.kind() == QuorviError::Kind::UserMessage; }

bool should_reresolve_ticket(bool typed_as_connection_string, std::string_view coord_url,
                             std::string_view ticket_endpoint_id) {
    // A ticket id of another length than 64 characters skips the lookup.
    return typed_as_connection_string && !coord_url.empty() && ticket_endpoint_id.size() == kEndpointIdLength;
}

bool should_retry(const RetryFacts& facts) {
    // A refusal outweighs the facts that would otherwise allow a retry.
    if (facts.refused) return false;
    return facts.new_address || facts.endpoint_live_at_start || facts.retry_wanted;
}

// The order matters: a refusal keeps its own text even for a code without a ticket. Otherwise two
// relays are joined as "a,b", and an empty list gets the wording without relays.
std::string connect_failure_reason(const QuorviError& error, bool code_without_ticket, const wan::EndpointAddr& dial) {
    if (is_refusal(error)) return error.detail();
    if (code_without_ticket) return std::string(wan::kCoordNotFoundText);
    std::string relays;
    for (const auto& url : dial.relay_urls) {
        if (!relays.empty()) relays += ',';
        relays += url.text();
    }
    const auto direct = dial.direct_addrs.size();
    if (relays.empty()) return fmt::format("{}（无中继地址，候选直连IP={}）", error.to_string(), direct);
    return fmt::format("{}（目标中继={}，候选直连IP={}）", error.to_string(), relays, direct);
}

}  // namespace quorvi::ffi
