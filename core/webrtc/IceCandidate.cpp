/*
 * Converts ICE candidates between their SDP text and IceCandidate values, and builds local host
 * and server-reflexive ones. Parsing runs in one direction: the text is split on blanks, the
 * fields are checked in turn, and the first one that fails ends the parse with a reason. The
 * parser and both makers put a candidate's own address through the same usability check, while the
 * formatter writes whatever it is given. Nothing is kept between calls.
 */
#include "core/webrtc/IceCandidate.hpp"

#include "core/wan/IpAddressClass.hpp"
#include "core/webrtc/SdpNumber.hpp"

#include <vector>

#include <fmt/format.h>

namespace quorvi::webrtc {
namespace {

using boost::asio::ip::udp;

// The fields are views into `text`, so its characters must outlive them. A run of blanks counts as
// one separator: "a  b " gives two fields.
std::vector<std::string_view> split_blanks(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
        // Trailing blanks leave `at` equal to `start`; without this test they would add an empty
        // field.
        if (at > start) fields.push_back(text.substr(start, at - start));
    }
    return fields;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Only turns text into an endpoint; whether that endpoint can be used is left to check_usable,
// which the related address never goes through.
std::expected<udp::endpoint, std::string> endpoint_of(std::string_view address, std::string_view port_text) {
    // Tested before make_address, which would fail on such a name too and hide the reason behind
    // the general "not an IP literal".
    if (address.ends_with(".local")) return std::unexpected(fmt::format("mDNS host name {} not resolved", address));
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(std::string(address), ec);
    if (ec) return std::unexpected(fmt::format("address {} is not an IP literal", address));
    const auto port = parse_sdp_number<std::uint16_t>(port_text);
    if (!port) return std::unexpected(fmt::format("bad port {}", port_text));
    return udp::endpoint(ip, *port);
}

std::expected<void, std::string> check_usable(const udp::endpoint& address) {
    if (address.port() == 0) return std::unexpected("port 0");
    if (wan::is_unusable_direct_ip(address.address()))
        return std::unexpected(fmt::format("unusable address {}", address.address().to_string()));
    return {};
}

// A 32-bit FNV-1a hash in decimal, at most 10 digits, well within the parser's limit of 32
// characters. The port is left out, so two sockets on one IP get the same foundation.
std::string foundation_for(CandidateType type, const udp::endpoint& base) {
    // Equal for candidates of one type and base, as RFC 8445 section 5.1.1.3 asks.
    const auto text = fmt::format("{}{}", candidate_type_name(type), base.address().to_string());
    std::uint32_t hash = 2166136261u;
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return std::to_string(hash);
}

// Loopback has to be tested first, or ::1 would take the IPv6 value.
std::uint16_t local_preference(const udp::endpoint& address) {
    // IPv6 before IPv4, loopback last.
    if (address.address().is_loopback()) return 1000;
    return address.address().is_v6() ? 65535 : 60000;
}

}  // namespace

std::string_view candidate_type_name(CandidateType type) {
    switch (type) {
    case CandidateType::Host: return "host";
    case CandidateType::ServerReflexive: return "srflx";
    case CandidateType::PeerReflexive: return "prflx";
    case CandidateType::Relayed: return "relay";
    }
    return "host";
}

std::uint32_t candidate_priority(CandidateType type, std::uint16_t local_pref) {
    std::uint32_t type_pref = 126;
    if (type == CandidateType::PeerReflexive) type_pref = 110;
    if (type == CandidateType::ServerReflexive) type_pref = 100;
    if (type == CandidateType::Relayed) type_pref = 0;
    // The type fills the top byte and so outweighs any local preference. An IPv4 host gives 126 <<
    // 24 | 60000 << 8 | 255 = 2129289471.
    return type_pref << 24 | static_cast<std::uint32_t>(local_pref) << 8 | (256 - 1);
}

std::expected<IceCandidate, std::string> parse_ice_candidate(std::string_view text) {
    if (text.starts_with("candidate:")) text.remove_prefix(10);
    const auto fields = split_blanks(text);
    // Fields 0 to 7 are indexed freely below because of this check.
    if (fields.size() < 8) return std::unexpected("candidate has fewer than 8 fields");
    if (!iequals(fields[2], "udp")) return std::unexpected(fmt::format("not a UDP candidate ({})", fields[2]));
    if (fields[1] != "1") return std::unexpected(fmt::format("component {} is not 1", fields[1]));
    if (fields[0].empty() || fields[0].size() > 32) return std::unexpected("bad foundation");
    IceCandidate candidate;
    candidate.foundation = std::string(fields[0]);
    const auto priority = parse_sdp_number<std::uint32_t>(fields[3]);
    if (!priority || *priority == 0) return std::unexpected(fmt::format("bad priority {}", fields[3]));
    candidate.priority = *priority;
    auto address = endpoint_of(fields[4], fields[5]);
    if (!address) return std::unexpected(address.error());
    candidate.address = *address;
    if (auto usable = check_usable(candidate.address); !usable) return std::unexpected(usable.error());
    if (fields[6] != "typ") return std::unexpected("missing typ");
    if (fields[7] == "host") candidate.type = CandidateType::Host;
    else if (fields[7] == "srflx") candidate.type = CandidateType::ServerReflexive;
    else if (fields[7] == "prflx") candidate.type = CandidateType::PeerReflexive;
    else if (fields[7] == "relay") candidate.type = CandidateType::Relayed;
    else return std::unexpected(fmt::format("unknown candidate type {}", fields[7]));
    // Extension attributes come in name/value pairs; raddr/rport are the only ones read.
    std::optional<std::string_view> raddr, rport;
    // Stepping by two keeps a value that happens to read "raddr" from being taken for a name. A
    // last name without a value is ignored, and a repeated name keeps its last value.
    for (std::size_t i = 8; i + 1 < fields.size(); i += 2) {
        if (fields[i] == "raddr") raddr = fields[i + 1];
        else if (fields[i] == "rport") rport = fields[i + 1];
    }
    if (raddr && rport) {
        // A related address that does not parse leaves `related` empty instead of refusing the
        // candidate.
        if (auto related = endpoint_of(*raddr, *rport)) candidate.related = *related;
    }
    return candidate;
}

std::string format_ice_candidate(const IceCandidate& c) {
    auto text = fmt::format("candidate:{} 1 udp {} {} {} typ {}", c.foundation, c.priority, c.address.address().to_string(),
                            c.address.port(), candidate_type_name(c.type));
    if (c.related) text += fmt::format(" raddr {} rport {}", c.related->address().to_string(), c.related->port());
    return text;
}

std::expected<IceCandidate, std::string> make_host_candidate(const udp::endpoint& address) {
    if (auto usable = check_usable(address); !usable) return std::unexpected(usable.error());
    return IceCandidate{foundation_for(CandidateType::Host, address),
                        candidate_priority(CandidateType::Host, local_preference(address)), address,
                        CandidateType::Host, std::nullopt};
}

// The foundation comes from the base but the preference from the external address. The base is
// kept as `related`, so format_ice_candidate writes it as raddr and rport.
std::expected<IceCandidate, std::string> make_srflx_candidate(const udp::endpoint& external, const udp::endpoint& base) {
    if (auto usable = check_usable(external); !usable) return std::unexpected(usable.error());
    if (auto usable = check_usable(base); !usable) return std::unexpected(usable.error());
    return IceCandidate{foundation_for(CandidateType::ServerReflexive, base),
                        candidate_priority(CandidateType::ServerReflexive, local_preference(external)), external,
                        CandidateType::ServerReflexive, base};
}

}  // namespace quorvi::webrtc
