/*
 * Answers online queries in three steps that pass plain values along. Planning settles what the
 * peer list can answer and collects the rest into a batch, finishing merges the service's answer
 * into the settled results, and serializing turns them into JSON. The coroutine at the end runs
 * the steps in that order around one network request, which it skips when the batch is empty. Only
 * the last step touches the callback, and it needs a pass from the gate.
 */
#include "core/ffi/DeviceProbe.hpp"

#include "core/async/WithinDeadline.hpp"
#include "core/ffi/DeliveryGate.hpp"
#include "core/ffi/HostAndPort.hpp"
#include "core/ffi/TextCallback.hpp"
#include "core/identity/DeviceCode.hpp"
#include "core/identity/Text.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace quorvi::ffi {

namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view kTicketPrefix = "quorvi://";
constexpr std::size_t kDeviceCodeLength = 9;

// An IPv4-mapped IPv6 address as the IPv4 address it carries; any other unchanged.
ip::address unmapped(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    }
    return address;
}

// The host of a typed address ("[v6]:port", "v4:port" or the bare host) as an IP address.
std::optional<ip::address> target_address(std::string_view target) {
    boost::system::error_code error;
    // The error-code overload turns a host name into no address instead of an exception. The 0 is
    // only a default port, and the port is dropped here.
    const auto address = ip::make_address(split_host_and_port(target, 0).host, error);
    if (error) return std::nullopt;
    return unmapped(address);
}

// The digits of the device code the target names, or "" when it names none.
std::string derived_device_code(std::string_view target) {
    if (target.size() >= kTicketPrefix.size() && target.starts_with(kTicketPrefix)) {
        auto ticket = wan::QuorviTicket::decode(target);
        // A ticket that does not decode yields an empty code; its text is not tried as a typed
        // code.
        return ticket ? identity::normalize_device_code(ticket->device_code) : std::string();
    }
    return identity::normalize_device_code(target);
}

// The first peer that fits by device id, code or address wins, in list order. The result points
// into `peers`, so it is valid only while that vector is alive and unchanged.
const discovery::DiscoveredPeer* local_match(const std::vector<discovery::DiscoveredPeer>& peers, std::string_view target,
                                             std::string_view code) {
    const auto address = target_address(target);
    for (const auto& peer : peers) {
        if (target == peer.device_id) return &peer;
        // The empty check keeps a target without a code from matching a peer whose own code is
        // empty.
        if (!code.empty() && code == peer.device_code) return &peer;
        if (!address) continue;
        for (const auto& candidate : peer.addresses) {
            if (unmapped(candidate) == *address) return &peer;
        }
    }
    return nullptr;
}

DeviceProbeResult offline(std::string id) { return {std::move(id), false, "offline", ""}; }

}  // namespace

DeviceProbePlan plan_device_probe(const std::vector<DeviceProbeQuery>& queries, const identity::DeviceIdentity& identity,
                                  const std::vector<discovery::DiscoveredPeer>& peers) {
    DeviceProbePlan plan;
    plan.coord_url = std::string(identity::trim_unicode_whitespace(identity.wan_config.coord_url));
    plan.allow_insecure_tls = identity.wan_config.allow_insecure_tls;
    plan.decided.reserve(queries.size());
    for (const auto& query : queries) {
        const auto target = identity::trim_unicode_whitespace(query.target);
        const auto code = derived_device_code(target);
        // Only a code of exactly nine characters counts as complete; a shorter or longer one is
        // neither looked up as a code nor used for a PIN proof.
        const bool full_code = code.size() == kDeviceCodeLength;
        // A local match settles the query before the trust list or PIN is looked at, so such a
        // device is never put in the batch.
        if (const auto* peer = local_match(peers, target, code)) {
            plan.decided.push_back({query.id, true, "lan", peer->device_name});
            continue;
        }
        std::string endpoint_id(identity::trim_unicode_whitespace(query.endpoint_id));
        if (endpoint_id.empty()) {
            // Without a complete code the trimmed target itself is looked up, which lets a typed
            // device id find its trusted record.
            if (auto trusted = identity.find_trusted_by_code_or_id(full_code ? std::string_view(code) : target)) {
                endpoint_id = trusted->endpoint_id;
            }
        }
        std::string pin_proof;
        // The proof is computed only when no endpoint id came from the query or the trust list, as
        // either one is enough to ask about the device.
        if (endpoint_id.empty() && full_code && !identity::is_blank(query.pin)) {
            pin_proof = wan::compute_pin_proof_hex(code, query.pin);
        }
        if (!plan.coord_url.empty() && (!endpoint_id.empty() || !pin_proof.empty())) {
            // The code may be empty or incomplete here when the endpoint id is what qualified the
            // item.
            plan.batch.push_back({query.id, std::move(endpoint_id), code, std::move(pin_proof)});
        } else {
            plan.decided.push_back(offline(query.id));
        }
    }
    return plan;
}

std::vector<DeviceProbeResult> finish_device_probe(DeviceProbePlan plan,
                                                   const std::map<std::string, wan::BatchProbeResultItem>& answer) {
    // Settled answers come first, so the order can differ from that of the queries: with A sent to
    // the service and B found locally, the result is B, A. Readers must match by id.
    auto results = std::move(plan.decided);
    for (auto& item : plan.batch) {
        const auto found = answer.find(item.id);
        // Both flags are required: an item that is found but not online is reported as offline,
        // without its name.
        if (found != answer.end() && found->second.found && found->second.online) {
            results.push_back({std::move(item.id), true, "wan", found->second.device_name});
        } else {
            results.push_back(offline(std::move(item.id)));
        }
    }
    return results;
}

std::string serialize_probe_results(const std::vector<DeviceProbeResult>& results) {
    // The ordered variant keeps the keys in the order written below; the plain json type would
    // sort them.
    auto array = nlohmann::ordered_json::array();
    for (const auto& r : results) {
        array.push_back({{"id", r.id}, {"online", r.online}, {"via", r.via}, {"remote_name", r.remote_name}});
    }
    // Ids and names came in as valid UTF-8 text; a replacement keeps the answer writable anyway.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The parameters are taken by value because the coroutine frame must own them across the
// suspension; references could dangle before the answer arrives.
boost::asio::awaitable<void> quorvi_probe_devices_online_inner(identity::DeviceIdentity identity,
                                                               std::vector<DeviceProbeQuery> queries,
                                                               std::vector<discovery::DiscoveredPeer> peers,
                                                               std::shared_ptr<DeliveryGate> gate,
                                                               ProbeResultCallback callback, void* context,
                                                               std::chrono::milliseconds batch_timeout) {
    auto plan = plan_device_probe(queries, identity, peers);
    std::map<std::string, wan::BatchProbeResultItem> answer;
    if (!plan.batch.empty()) {
        auto asked = co_await async::within_deadline(
            wan::coord_resolve_batch(plan.coord_url, plan.batch, plan.allow_insecure_tls), batch_timeout);
        // Both the deadline wrapper and the result inside it must hold a value. Otherwise the map
        // stays empty and every batch item ends up offline.
        if (asked && *asked) answer = std::move(**asked);
    }
    const auto text = serialize_probe_results(finish_device_probe(std::move(plan), answer));
    if (callback == nullptr) co_return;
    // The pass lives until the end of this if statement, so a closing gate on another thread waits
    // for the callback to return. The text is built beforehand to keep that time short.
    if (const auto pass = gate->enter()) emit_status(callback, context, text);
}

}  // namespace quorvi::ffi
