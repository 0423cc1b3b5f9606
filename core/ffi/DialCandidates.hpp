#pragma once

// The direct paths a smart connect races beside the peer-to-peer dial, chosen from the host's
// connection ticket: at most one LAN address on a subnet of ours, at most two public addresses.
// Every direct candidate pins the host's certificate: a direct dial is made only when the
// fingerprint to expect is known (the trusted record's, else the ticket's), so the access
// password never goes to a host that has not proved to be the one the ticket names.

#include "core/identity/DeviceIdentity.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::ffi {

inline constexpr std::size_t kMaxPublicCandidates = 2;

struct DirectCandidate {
    boost::asio::ip::udp::endpoint address;
    std::string fingerprint;  // the host certificate's, never empty
    bool operator==(const DirectCandidate&) const = default;
};

struct DialCandidates {
    std::optional<DirectCandidate> lan;
    std::vector<DirectCandidate> public_direct;
    bool operator==(const DialCandidates&) const = default;
};

// The fingerprint a host named by `ticket` must show: the trusted record of the ticket's device
// id, when it has one, else the ticket's own; none when both are empty.
std::optional<std::string> expected_ticket_fingerprint(const wan::QuorviTicket& ticket,
                                                       const identity::DeviceIdentity& snapshot);

// Nothing without a LAN port in the ticket or without an expected fingerprint. LAN: the first
// private IPv4 direct address (10/8, 172.16/12, 192.168/16) whose first three octets are those of
// one of `local_private`. Public: the direct addresses that are neither LAN nor private, each IP
// once (ports ignored), in order, at most kMaxPublicCandidates. Every candidate is dialled on the
// ticket's LAN port.
DialCandidates select_dial_candidates(const wan::QuorviTicket& ticket, const identity::DeviceIdentity& snapshot,
                                      std::span<const boost::asio::ip::address_v4> local_private);

}  // namespace quorvi::ffi
