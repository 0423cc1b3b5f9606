#pragma once

// One ICE candidate (RFC 8445, its SDP form of RFC 8839): UDP only, one component. The parser
// reads the value of an SDP "candidate" attribute, with or without its "candidate:" name, and
// skips the extension attributes browsers add (generation, ufrag, network-id, network-cost).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::webrtc {

enum class CandidateType { Host, ServerReflexive, PeerReflexive, Relayed };

std::string_view candidate_type_name(CandidateType type);

struct IceCandidate {
    std::string foundation;
    std::uint32_t priority = 0;
    boost::asio::ip::udp::endpoint address;
    CandidateType type = CandidateType::Host;
    std::optional<boost::asio::ip::udp::endpoint> related;

    bool operator==(const IceCandidate&) const = default;
};

// The candidate priority of RFC 8445 section 5.1.2.1 for component 1.
std::uint32_t candidate_priority(CandidateType type, std::uint16_t local_preference);

// Parses an SDP candidate attribute value. Errors name the reason: a TCP candidate, a host name
// (an mDNS ".local" name or any other), another component than 1, a malformed field, an unusable
// address.
std::expected<IceCandidate, std::string> parse_ice_candidate(std::string_view text);

// The attribute value: "candidate:<foundation> 1 udp <priority> <address> <port> typ <type>
// [raddr <address> rport <port>]".
std::string format_ice_candidate(const IceCandidate& candidate);

// A local host candidate on `address`; refused (with the reason) for a port 0 or an address that
// can never be dialled directly (unspecified, multicast, link-local, documentation ranges...).
std::expected<IceCandidate, std::string> make_host_candidate(const boost::asio::ip::udp::endpoint& address);

// A server-reflexive candidate `external` whose base is the local socket `base`; the same refusals.
std::expected<IceCandidate, std::string> make_srflx_candidate(const boost::asio::ip::udp::endpoint& external,
                                                              const boost::asio::ip::udp::endpoint& base);

}  // namespace quorvi::webrtc
