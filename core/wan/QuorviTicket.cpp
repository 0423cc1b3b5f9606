/*
 * Turns a ticket into its connection string and back, and guesses the host's NAT from the
 * addresses a ticket carries. Encoding writes ordered JSON and then Base64 behind the prefix;
 * decoding undoes these steps and hands the parsed object to read_ticket, which fills the fields
 * and converts the address texts. The readers report protocol errors, and decode wraps their
 * detail in a wan error, so its callers meet one kind of failure.
 */
#include "core/wan/QuorviTicket.hpp"

#include "core/identity/Encoding.hpp"
#include "core/identity/Text.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/protocol/StrictJson.hpp"
#include "core/wan/IpAddressClass.hpp"
#include "core/wan/SocketAddressText.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace quorvi::wan {

namespace json_read = protocol::json_read;
using nlohmann::json;

namespace {

QuorviError invalid_payload(std::string_view why) {
    return QuorviError::wan(fmt::format("invalid ticket payload: {}", why));
}

// A missing key succeeds and leaves the list as it was. A key that is present must hold an array,
// so null is refused, and one element that is not a string fails the whole list.
Result<void> read_string_list(const json& object, std::string_view key, std::vector<std::string>& out) {
    const auto it = object.find(key);
    if (it == object.end()) return ok();
    if (!it->is_array()) return fail(QuorviError::protocol(fmt::format("key \"{}\": expected an array", key)));
    out.reserve(it->size());
    for (const auto& element : *it) {
        if (!element.is_string()) {
            return fail(QuorviError::protocol(fmt::format("key \"{}\": expected an array of strings", key)));
        }
        out.push_back(element.get<std::string>());
    }
    return ok();
}

Result<QuorviTicket> read_ticket(const json& object) {
    if (!object.is_object()) return fail(QuorviError::protocol("not a JSON object"));
    // These two must be present; "relay_urls" and "direct_addrs" may be missing and then stay
    // empty.
    for (const auto key : {"v", "endpoint_id"}) {
        if (!object.contains(key)) return fail(QuorviError::protocol(fmt::format("missing key \"{}\"", key)));
    }
    QuorviTicket ticket;
    std::vector<std::string> addrs;
    // All the reads run, in this order, while the list is being built; the loop then returns the
    // first error in that order, and the partly filled ticket is dropped.
    for (auto read : {json_read::read_u32(object, "v", ticket.v),
                      json_read::read_string_not_null(object, "endpoint_id", ticket.endpoint_id),
                      json_read::read_string_not_null(object, "device_id", ticket.device_id),
                      json_read::read_string_not_null(object, "device_name", ticket.device_name),
                      json_read::read_string_not_null(object, "device_code", ticket.device_code),
                      read_string_list(object, "relay_urls", ticket.relay_urls),
                      read_string_list(object, "direct_addrs", addrs),
                      json_read::read_u16(object, "lan_quic_port", ticket.lan_quic_port),
                      json_read::read_string_not_null(object, "cert_fingerprint", ticket.cert_fingerprint)}) {
        if (!read) return fail(read.error());
    }
    ticket.direct_addrs.reserve(addrs.size());
    for (const auto& text : addrs) {
        const auto addr = parse_socket_address_text(text);
        // One address that does not parse fails the whole ticket instead of being skipped.
        if (!addr) return fail(QuorviError::protocol(fmt::format("key \"direct_addrs\": not a socket address: {}", text)));
        ticket.direct_addrs.push_back(*addr);
    }
    return ticket;
}

}  // namespace

Result<std::string> QuorviTicket::encode() const {
    using Json = nlohmann::ordered_json;
    // The ordered JSON type keeps the keys as inserted, where the plain one would sort them by
    // name, so the order of the assignments below is the order in the text.
    Json j = Json::object();
    j.get_ref<Json::object_t&>().reserve(9);
    j["v"] = v;
    j["endpoint_id"] = endpoint_id;
    j["device_id"] = device_id;
    j["device_name"] = device_name;
    j["device_code"] = device_code;
    j["relay_urls"] = relay_urls;
    Json::array_t addrs;
    addrs.reserve(direct_addrs.size());
    for (const auto& addr : direct_addrs) addrs.emplace_back(socket_address_text(addr));
    j["direct_addrs"] = std::move(addrs);
    j["lan_quic_port"] = lan_quic_port;
    if (!cert_fingerprint.empty()) j["cert_fingerprint"] = cert_fingerprint;
    std::string text;
    try {
        // dump() throws on text that is not valid UTF-8; the exception is turned into an error
        // result here and does not reach the caller.
        text = j.dump();
    } catch (const json::exception& e) {
        return fail(QuorviError::wan(fmt::format("ticket serialize failed: {}", e.what())));
    }
    std::string out;
    // Room for the padded Base64 length, an upper bound for the unpadded text: 100 bytes of JSON
    // reserve 102 / 3 * 4 = 136 characters, and 134 are used.
    out.reserve(kTicketPrefix.size() + (text.size() + 2) / 3 * 4 + 1);
    out += kTicketPrefix;
    identity::append_base64url_unpadded(out, identity::as_bytes(text));
    return out;
}

Result<QuorviTicket> QuorviTicket::decode(std::string_view text) {
    text = identity::trim_unicode_whitespace(text);
    if (text.starts_with(kTicketPrefix)) text.remove_prefix(kTicketPrefix.size());
    text = identity::trim_unicode_whitespace(text);
    const auto bytes = identity::base64url_decode_unpadded(text);
    if (!bytes) return fail(QuorviError::wan(fmt::format("invalid ticket base64: {}", bytes.error())));
    const auto parsed = json_read::parse_strict(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!parsed) return fail(invalid_payload(parsed.error().detail()));
    auto ticket = read_ticket(*parsed);
    if (!ticket) return fail(invalid_payload(ticket.error().detail()));
    return ticket;
}

// Counts the distinct public IPv4 endpoints, address and port together, so one address seen with
// two ports counts twice. None gives "udp_blocked", one "cone" and three or more "symmetric"; for
// exactly two the port numbers decide.
TicketCandidates QuorviTicket::analyze_candidates() const {
    TicketCandidates out;
    std::vector<boost::asio::ip::udp::endpoint> public_v4;
    for (const auto& addr : direct_addrs) {
        const auto rank = addr_priority(addr.address());
        if (rank == 0) {
            out.has_global_ipv6 = true;
        } else if (rank == 1 && std::find(public_v4.begin(), public_v4.end(), addr) == public_v4.end()) {
            public_v4.push_back(addr);
        }
    }
    out.has_public_ipv4 = !public_v4.empty();
    if (public_v4.empty()) {
        out.nat_guess = "udp_blocked";
    } else if (public_v4.size() == 1) {
        out.nat_guess = "cone";
    } else if (public_v4.size() > 2) {
        out.nat_guess = "symmetric";
    } else {
        // The peer-to-peer endpoint binds the LAN port plus one, or the default LAN port plus one.
        const std::uint16_t fallback = protocol::kDefaultLanPort + 1;
        // A LAN port of 0 or 65535 uses the fallback, since 65535 plus one would wrap to 0 in 16
        // bits.
        const std::uint16_t expected =
            lan_quic_port >= 1 && lan_quic_port <= 65534 ? static_cast<std::uint16_t>(lan_quic_port + 1) : fallback;
        // One matching port is enough. With LAN port 5000, public ports 5001 and 40000 give
        // "cone"; 40000 and 40001 give "symmetric", provided neither is the fallback port.
        const bool mapped_as_bound = std::any_of(public_v4.begin(), public_v4.end(), [&](const auto& a) {
            return a.port() == expected || a.port() == fallback;
        });
        out.nat_guess = mapped_as_bound ? "cone" : "symmetric";
    }
    return out;
}

}  // namespace quorvi::wan
