/*
 * Turns a resolved service into a peer record and writes peers as JSON. A service without a usable
 * id, or with our own, is refused first; then the TXT values are read, with defaults for missing
 * ones, and the addresses filtered, ordered and stripped of repeats. The JSON array is built from
 * the single-peer form, so both show the same keys.
 */
#include "core/discovery/DiscoveredPeer.hpp"

#include "core/discovery/LanAddressOrder.hpp"
#include "core/identity/Text.hpp"
#include "core/protocol/JsonObjectWriter.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quorvi::discovery {
namespace {

std::optional<std::string> txt_text(const ResolvedService& s, std::string_view key) {
    const auto v = s.txt_value(key);
    // Invalid bytes stop here, before they can reach the JSON or the peer's fields.
    if (!v || !identity::is_valid_utf8(*v)) return std::nullopt;
    return std::string(*v);
}

}  // namespace

std::uint32_t parse_protocol_version(std::optional<std::string_view> text) {
    if (!text) return 1;
    std::string_view t = *text;
    // std::from_chars accepts no leading plus, so one is taken off by hand.
    if (t.starts_with('+')) t.remove_prefix(1);
    // A digit must come next, so "++2", "-1" and a lone "+" all give 1.
    if (t.empty() || t.front() < '0' || t.front() > '9') return 1;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // Trailing text as in "2a" leaves the end pointer short, and 4294967296 overflows; both give
    // 1, not a partial number.
    if (ec != std::errc() || end != t.data() + t.size()) return 1;
    return v;
}

std::optional<DiscoveredPeer> peer_from_service(const ResolvedService& service,
                                                const std::optional<std::string>& own_device_id,
                                                const std::vector<boost::asio::ip::address_v4>& local) {
    auto id = txt_text(service, "id");
    if (!id || id->empty() || (own_device_id && *id == *own_device_id)) return std::nullopt;
    DiscoveredPeer p;
    p.device_id = std::move(*id);
    // A missing name falls back to the service's full name, so the peer still has something to
    // show.
    p.device_name = txt_text(service, "name").value_or(service.full_name);
    p.os = txt_text(service, "os").value_or("unknown");
    const auto v = service.txt_value("v");
    p.protocol_version = parse_protocol_version(v);
    p.device_code = txt_text(service, "code").value_or("");
    p.endpoint_id = txt_text(service, "pk").value_or("");
    p.port = service.port;
    for (const auto& a : service.addresses) {
        if (a.is_loopback() || a.is_unspecified()) continue;
        if (a.is_v4() && (a.to_v4().to_uint() >> 24) == 127) continue;
        p.addresses.push_back(a);
    }
    // Ordering comes before removing repeats, so each address keeps its best place.
    prioritize_lan_addresses(p.addresses, local);
    std::vector<boost::asio::ip::address> unique;
    for (const auto& a : p.addresses) {
        // The linear search keeps the first occurrence without disturbing the dialling order,
        // which sorting for std::unique would do.
        if (std::find(unique.begin(), unique.end(), a) == unique.end()) unique.push_back(a);
    }
    p.addresses = std::move(unique);
    return p;
}

std::string to_json(const DiscoveredPeer& peer) {
    std::string out;
    protocol::JsonObjectWriter w(out);
    w.string("device_id", peer.device_id).string("device_name", peer.device_name).string("os", peer.os);
    // Only the key goes through the writer; the array is appended directly to the same string, so
    // nothing may be written between the two.
    w.raw_key("addresses");
    std::vector<std::string> texts;
    for (const auto& a : peer.addresses) texts.push_back(a.to_string());
    protocol::append_json_array(out, std::span<const std::string>(texts),
                                [](std::string& o, const std::string& t) { protocol::append_json_string(o, t); });
    w.u32("port", peer.port).u32("protocol_version", peer.protocol_version);
    w.string("device_code", peer.device_code).string("endpoint_id", peer.endpoint_id);
    // The key is left out when false, so readers must take its absence as no conflict.
    if (peer.key_conflict) w.boolean("key_conflict", true);
    w.finish();
    return out;
}

std::string to_json(std::span<const DiscoveredPeer> peers) {
    std::string out;
    protocol::append_json_array(out, peers, [](std::string& o, const DiscoveredPeer& p) { o += to_json(p); });
    return out;
}

}  // namespace quorvi::discovery
