/*
 * Converts the identity file between JSON text and DeviceConfig, and reads WAN settings given on
 * their own. parse_device_config works in two passes: ReadingGuard watches the parser's events and
 * notes duplicates and bad peers, then the finished tree is read member by member into the record.
 * Both passes share read_peer, so a peer meets the same rules in each. Refusals travel up as
 * reason texts built from member names, not values. Writing goes through the two to_json
 * functions, and an ordered JSON type keeps members in the order they are assigned.
 */
#include "core/identity/DeviceConfig.hpp"

#include "core/protocol/StrictJson.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace quorvi::identity {
namespace {

using Json = nlohmann::ordered_json;

// ReadingGuard looks for duplicates only among the names in these three lists, so a member added
// to a reader or writer below belongs here as well.
constexpr std::array<std::string_view, 8> kTopKeys = {
    "device_id",      "device_name", "cert_pem",   "key_pem",
    "p2p_secret_hex", "device_code", "wan_config", "trusted_peers"};
constexpr std::array<std::string_view, 5> kWanKeys = {
    "coord_url", "relay_url", "relay_auth_token", "enable_public_fallback", "allow_insecure_tls"};
constexpr std::array<std::string_view, 9> kPeerKeys = {
    "device_id",   "device_name",    "cert_fingerprint", "endpoint_id",  "device_code",
    "last_relay_url", "last_ticket", "last_connected_ms", "allow_inbound"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The JSON library's error text without the excerpt of the input it may quote ("last read"
// for a syntax error, "parsing '...'" for a number beyond the range of a double), which could
// hold secrets.
std::string describe_json_error(const nlohmann::json::exception& e) {
    std::string what = e.what();
    for (std::string_view excerpt : {"; last read:", " parsing '"}) {
        // The second pattern includes the opening quote, so the library's harmless "while parsing
        // value" stays in the message and only a quoted number is cut off.
        if (auto cut = what.find(excerpt); cut != std::string::npos) what.resize(cut);
    }
    return what;
}

using Reason = std::string;

// Reads one string member. A missing one is refused when required and otherwise gives the
// fallback; a null, where null_ok allows it, gives the empty text and not the fallback. The
// template also serves the value that parse_strict returns.
template <typename JsonValue>
std::expected<std::string, Reason> get_string(const JsonValue& obj, std::string_view key,
                                              std::string_view where, bool required,
                                              std::string fallback = {}, bool null_ok = false) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) return std::unexpected(fmt::format("missing member `{}`{}", key, where));
        return fallback;
    }
    if (it->is_null() && null_ok) return std::string();
    if (!it->is_string()) {
        return std::unexpected(fmt::format("member `{}`{} is not a string", key, where));
    }
    // The type of it depends on JsonValue, so the template keyword is needed for get to be parsed
    // as a member template.
    return it->template get<std::string>();
}

template <typename JsonValue>
std::expected<bool, Reason> get_bool(const JsonValue& obj, std::string_view key, std::string_view where,
                                     bool fallback) {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    if (!it->is_boolean()) {
        return std::unexpected(fmt::format("member `{}`{} is not a boolean", key, where));
    }
    return it->template get<bool>();
}

// A string member of an object and the place its value is read into.
struct StringMember {
    std::string_view key;
    // Points into the record being filled, which must outlive the read.
    std::string* out;
    bool required;  // missing: refused when required, else the empty text
};

// Reads every string member into its place; the reason of the first refusal otherwise.
std::optional<Reason> read_string_members(const Json& obj, std::string_view where,
                                          std::span<const StringMember> members) {
    // Members before a refused one have already been written, so the caller has to discard its
    // record on refusal, as both callers here do.
    for (const auto& m : members) {
        auto v = get_string(obj, m.key, where, m.required);
        if (!v) return std::move(v.error());
        *m.out = std::move(*v);
    }
    return std::nullopt;
}

// Reads all five members first and reports afterwards, strings before booleans. If both relay_url
// and allow_insecure_tls have the wrong type, the reason names relay_url.
template <typename JsonValue>
std::expected<WanConfig, Reason> read_wan_config(const JsonValue& obj) {
    if (!obj.is_object()) return std::unexpected(std::string("member `wan_config` is not an object"));
    constexpr std::string_view where = " of `wan_config`";
    WanConfig w;
    // The default stands in for a missing coord_url only; one that is present but empty is kept
    // empty.
    auto coord = get_string(obj, "coord_url", where, false, default_coord_url());
    auto relay = get_string(obj, "relay_url", where, false);
    auto token = get_string(obj, "relay_auth_token", where, false, {}, true);
    auto fallback = get_bool(obj, "enable_public_fallback", where, true);
    auto insecure = get_bool(obj, "allow_insecure_tls", where, false);
    for (const auto* r : {&coord, &relay, &token}) {
        if (!*r) return std::unexpected(r->error());
    }
    for (const auto* r : {&fallback, &insecure}) {
        if (!*r) return std::unexpected(r->error());
    }
    w.coord_url = *coord;
    w.relay_url = *relay;
    w.relay_auth_token = *token;
    w.enable_public_fallback = *fallback;
    w.allow_insecure_tls = *insecure;
    return w;
}

// Runs for each entry while the text is parsed, through check_peer, and again when the finished
// tree is read, so it must depend on nothing but the entry itself.
std::expected<TrustedPeer, Reason> read_peer(const Json& obj) {
    constexpr std::string_view where = " of a trusted peer";
    if (!obj.is_object()) return std::unexpected(std::string("a trusted peer is not an object"));
    TrustedPeer p;
    const StringMember strings[] = {
        {"device_id", &p.device_id, true},
        {"device_name", &p.device_name, true},
        {"cert_fingerprint", &p.cert_fingerprint, false},
        {"endpoint_id", &p.endpoint_id, false},
        {"device_code", &p.device_code, false},
        {"last_relay_url", &p.last_relay_url, false},
        {"last_ticket", &p.last_ticket, false},
    };
    if (auto refused = read_string_members(obj, where, strings)) {
        return std::unexpected(std::move(*refused));
    }
    if (auto it = obj.find("last_connected_ms"); it != obj.end()) {
        // The library stores a number without a minus sign as unsigned if it fits 64 bits. So 7 is
        // taken here, while -5, 7.0 and 18446744073709551616, which turns into floating point, end
        // in the refusal.
        if (it->is_number_unsigned()) {
            p.last_connected_ms = it->get<std::uint64_t>();
        } else if (it->is_number_integer() && it->get<std::int64_t>() == 0) {
            p.last_connected_ms = 0;  // written as -0
        } else {
            return std::unexpected(std::string(
                "member `last_connected_ms` of a trusted peer is not an unsigned integer"));
        }
    }
    auto inbound = get_bool(obj, "allow_inbound", where, false);
    if (!inbound) return std::unexpected(inbound.error());
    p.allow_inbound = *inbound;
    return p;
}

// Checks that need the text as it is read, before the JSON library keeps only the last of
// two equal keys: a known member given twice is refused (unknown members and anything inside
// them are ignored, duplicates included), and every entry of `trusted_peers` is checked as a
// trusted peer when it is complete, also one that a later entry with the same device id
// replaces.
class ReadingGuard {
public:
    // Keeps frames_ in step with the parser's nesting: a start event pushes a frame and an end
    // event pops it. At an end or value event, parsed holds the finished value, which is what
    // check_peer needs.
    bool on_event(nlohmann::detail::parse_event_t event, const Json& parsed) {
        using E = nlohmann::detail::parse_event_t;
        switch (event) {
        // child_kind is evaluated before the push, while the top frame is still the parent.
        case E::object_start: frames_.push_back({child_kind(), {}, {}}); break;
        case E::array_start: frames_.push_back({Kind::Other, {}, {}}); break;
        case E::object_end:
        case E::array_end:
            // The closing value's own frame is still on the stack, so its parent is the second
            // from the top. An array given as a peer also gets here and is refused as not being an
            // object.
            if (frames_.size() >= 2 && frames_[frames_.size() - 2].kind == Kind::Peers) {
                check_peer(parsed);
            }
            if (!frames_.empty()) frames_.pop_back();
            break;
        case E::key: on_key(parsed.get<std::string>()); break;
        case E::value:
            if (!frames_.empty() && frames_.back().kind == Kind::Peers) check_peer(parsed);
            break;
        }
        // Returning false would drop the value from the tree. Refusals are kept in error_ instead
        // and parsing runs on, so a syntax error further down is the one reported.
        return true;
    }
    const std::string& error() const { return error_; }

private:
    enum class Kind { Top, Wan, Peers, Peer, Other };
    // One open object or array. The last key tells what the next child is, and seen holds the
    // known members met so far in this object.
    struct Frame {
        Kind kind;
        std::string last_key;
        std::set<std::string> seen;
    };

    // Gives the kind of an object about to open. For {"trusted_peers": {"a": {}}} the frames
    // become Top, Peers, Peer. An object inside an array or under an unknown key is Other, where
    // duplicates are not looked for.
    Kind child_kind() const {
        if (frames_.empty()) return Kind::Top;
        const Frame& parent = frames_.back();
        if (parent.kind == Kind::Top && parent.last_key == "wan_config") return Kind::Wan;
        if (parent.kind == Kind::Top && parent.last_key == "trusted_peers") return Kind::Peers;
        if (parent.kind == Kind::Peers) return Kind::Peer;
        return Kind::Other;
    }

    void on_key(std::string key) {
        if (frames_.empty()) return;
        Frame& f = frames_.back();
        const bool known = (f.kind == Kind::Top && is_one_of(kTopKeys, key)) ||
                           (f.kind == Kind::Wan && is_one_of(kWanKeys, key)) ||
                           (f.kind == Kind::Peer && is_one_of(kPeerKeys, key));
        if (known && !f.seen.insert(key).second && error_.empty()) {
            error_ = fmt::format("duplicate member `{}`", key);
        }
        // Unknown keys are stored too; otherwise an unknown object following "wan_config" would be
        // taken for the WAN settings. The move comes last because the lines above still use key.
        f.last_key = std::move(key);
    }

    void check_peer(const Json& entry) {
        // The first reason found is kept.
        if (!error_.empty()) return;
        if (auto peer = read_peer(entry); !peer) error_ = std::move(peer.error());
    }

    std::vector<Frame> frames_;
    std::string error_;
};

}  // namespace

// Reports the first problem in a fixed order: syntax, the guard's findings, the root type, the
// top-level strings, the WAN settings, the peers.
std::expected<DeviceConfig, std::string> parse_device_config(std::string_view text) {
    ReadingGuard guard;
    Json root;
    try {
        // The guard is captured by reference, so what it records is still there after the library
        // is done with its copy of the callback.
        root = Json::parse(text, [&guard](int, nlohmann::detail::parse_event_t event,
                                          Json& parsed) { return guard.on_event(event, parsed); });
    } catch (const nlohmann::json::exception& e) {
        // A syntax error, or (reported as out_of_range) a number a double cannot hold.
        return std::unexpected(describe_json_error(e));
    }
    // Comes before the tree is read, because the tree no longer shows that a member was given
    // twice.
    if (!guard.error().empty()) return std::unexpected(guard.error());
    if (!root.is_object()) return std::unexpected(std::string("the file is not a JSON object"));

    DeviceConfig c;
    const StringMember strings[] = {
        {"device_id", &c.device_id, true},
        {"device_name", &c.device_name, true},
        {"cert_pem", &c.cert_pem, true},
        {"key_pem", &c.key_pem, true},
        {"p2p_secret_hex", &c.p2p_secret_hex, false},
        {"device_code", &c.device_code, false},
    };
    if (auto refused = read_string_members(root, "", strings)) {
        return std::unexpected(std::move(*refused));
    }
    // Without this member, wan_config keeps the defaults of WanConfig.
    if (auto it = root.find("wan_config"); it != root.end()) {
        auto w = read_wan_config(*it);
        if (!w) return std::unexpected(w.error());
        c.wan_config = std::move(*w);
    }
    if (auto it = root.find("trusted_peers"); it != root.end()) {
        if (!it->is_object()) {
            return std::unexpected(std::string("member `trusted_peers` is not an object"));
        }
        // The guard has already checked these entries; they are read again here to be stored, each
        // under its member name in the file.
        for (const auto& [key, value] : it->items()) {
            auto p = read_peer(value);
            if (!p) return std::unexpected(p.error());
            c.trusted_peers[key] = std::move(*p);
        }
    }
    return c;
}

// ReadingGuard does not fit here, as it takes the outermost object for the identity file's;
// duplicates are left to parse_strict.
std::expected<WanConfig, std::string> parse_wan_config(std::string_view text) {
    auto parsed = protocol::json_read::parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error().detail());
    return read_wan_config(*parsed);
}

// The order of the assignments is the order in the text. The names must match those in read_peer,
// or a written value would not be read back.
nlohmann::ordered_json trusted_peer_to_json(const TrustedPeer& p) {
    Json j = Json::object();
    j["device_id"] = p.device_id;
    j["device_name"] = p.device_name;
    j["cert_fingerprint"] = p.cert_fingerprint;
    j["endpoint_id"] = p.endpoint_id;
    j["device_code"] = p.device_code;
    j["last_relay_url"] = p.last_relay_url;
    j["last_ticket"] = p.last_ticket;
    j["last_connected_ms"] = p.last_connected_ms;
    j["allow_inbound"] = p.allow_inbound;
    return j;
}

nlohmann::ordered_json wan_config_to_json(const WanConfig& w) {
    Json j = Json::object();
    j["coord_url"] = w.coord_url;
    j["relay_url"] = w.relay_url;
    j["relay_auth_token"] = w.relay_auth_token;
    j["enable_public_fallback"] = w.enable_public_fallback;
    j["allow_insecure_tls"] = w.allow_insecure_tls;
    return j;
}

Result<std::string> serialize_device_config(const DeviceConfig& config) {
    Json root = Json::object();
    root["device_id"] = config.device_id;
    root["device_name"] = config.device_name;
    root["cert_pem"] = config.cert_pem;
    root["key_pem"] = config.key_pem;
    root["p2p_secret_hex"] = config.p2p_secret_hex;
    root["device_code"] = config.device_code;
    root["wan_config"] = wan_config_to_json(config.wan_config);
    // Made an object explicitly: a default-constructed value is null, which would be written for a
    // device without peers and then refused by parse_device_config.
    Json peers = Json::object();
    for (const auto& [key, peer] : config.trusted_peers) peers[key] = trusted_peer_to_json(peer);
    root["trusted_peers"] = std::move(peers);
    try {
        // Assigning strings above does not check their encoding; dump does, and throws on invalid
        // UTF-8, so the try block is needed only here.
        return root.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(QuorviError::tls(e.what()));
    }
}

}  // namespace quorvi::identity
