// The direct paths raced beside the peer-to-peer dial: which addresses of a ticket become the
// LAN candidate and the public candidates, and the certificate every one of them pins.

#include "core/ffi/DialCandidates.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace quorvi::ffi {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::make_address;
using boost::asio::ip::make_address_v4;
using boost::asio::ip::udp;

// Default port of both at() and ticket_with(), so an expected candidate can be written as at(ip).
// Cases whose addresses carry other ports show that the ticket's LAN port replaces them.
constexpr std::uint16_t kLanPort = 39481;

udp::endpoint at(const char* ip, std::uint16_t port = kLanPort) { return {make_address(ip), port}; }

// Generated once and shared as const. A test that needs a trusted peer changes a copy, so the
// table's results don't depend on the order of the tests.
const identity::DeviceIdentity& blank_identity() {
    static const auto id = *identity::DeviceIdentity::generate("candidates");
    return id;
}

// The defaults make a ticket that can give candidates. A case passes an empty fingerprint or a LAN
// port of 0 to take one of these conditions away.
wan::QuorviTicket ticket_with(std::vector<udp::endpoint> direct, std::string fingerprint = "f1",
                              std::uint16_t lan_port = kLanPort) {
    wan::QuorviTicket t;
    t.device_id = "host-1";
    t.direct_addrs = std::move(direct);
    t.lan_quic_port = lan_port;
    t.cert_fingerprint = std::move(fingerprint);
    return t;
}

TEST(CandidateSelectionTest, Table) {
    struct Case {
        const char* name;
        wan::QuorviTicket ticket;
        // The IPv4 addresses this machine is taken to have; a private ticket address has to share
        // a /24 with one of them to become the LAN candidate.
        std::vector<const char*> local;
        DialCandidates expected;
    };
    const std::vector<Case> cases = {
        {"same /24 gives the LAN candidate on the ticket's LAN port",
         ticket_with({at("192.168.1.20", 5000), at("100.64.1.1", 6000)}),
         {"192.168.1.9"},
         {DirectCandidate{at("192.168.1.20"), "f1"}, {DirectCandidate{at("100.64.1.1"), "f1"}}}},
        {"another /24 gives none",
         ticket_with({at("192.168.1.20", 5000), at("100.64.1.1", 6000)}),
         {"192.168.2.9"},
         {std::nullopt, {DirectCandidate{at("100.64.1.1"), "f1"}}}},
        {"the first matching private address wins",
         ticket_with({at("10.0.0.7"), at("172.31.4.2"), at("172.31.4.3")}),
         {"172.31.4.9", "10.0.0.1"},
         {DirectCandidate{at("10.0.0.7"), "f1"}, {}}},
        {"172.32/16 is not private",
         ticket_with({at("172.32.4.2")}),
         {"172.32.4.9"},
         {std::nullopt, {DirectCandidate{at("172.32.4.2"), "f1"}}}},
        {"three public addresses give two",
         ticket_with({at("100.64.1.1"), at("100.64.1.2"), at("100.64.1.3")}),
         {},
         {std::nullopt, {DirectCandidate{at("100.64.1.1"), "f1"}, DirectCandidate{at("100.64.1.2"), "f1"}}}},
        {"one IP twice gives one",
         ticket_with({at("100.64.1.1", 1000), at("100.64.1.1", 2000), at("2a00::5", 1)}),
         {},
         {std::nullopt, {DirectCandidate{at("100.64.1.1"), "f1"}, DirectCandidate{at("2a00::5"), "f1"}}}},
        {"no fingerprint: neither kind",
         ticket_with({at("192.168.1.20"), at("100.64.1.1")}, ""),
         {"192.168.1.9"},
         {}},
        {"no LAN port: neither kind",
         ticket_with({at("192.168.1.20"), at("100.64.1.1")}, "f1", 0),
         {"192.168.1.9"},
         {}},
        {"loopback and link-local are never public",
         ticket_with({at("127.0.0.1"), at("169.254.3.3"), at("fe80::1")}),
         {"192.168.1.9"},
         {}},
    };
    for (const auto& c : cases) {
        std::vector<address_v4> local;
        for (const auto* ip : c.local) local.push_back(make_address_v4(ip));
        // EXPECT rather than ASSERT, so one failing case doesn't hide the ones after it; the name
        // tells which failed.
        EXPECT_EQ(select_dial_candidates(c.ticket, blank_identity(), local), c.expected) << c.name;
    }
}

// The trusted record of the ticket's device wins over the ticket's own word.
TEST(CandidateSelectionTest, TrustedFingerprintWinsOverTheTicket) {
    // A copy, because the shared identity must stay without this test's trusted peer.
    auto id = blank_identity();
    const std::vector<address_v4> local = {make_address_v4("192.168.1.9")};
    auto ticket = ticket_with({at("192.168.1.20")}, "ticket-fp");
    EXPECT_EQ(expected_ticket_fingerprint(ticket, id), "ticket-fp");

    identity::TrustedPeer peer;
    peer.device_id = "host-1";
    peer.cert_fingerprint = "trusted-fp";
    // The key has to equal the ticket's device_id, which ticket_with sets to "host-1"; the record
    // is found through it.
    id.trusted_peers["host-1"] = peer;
    EXPECT_EQ(expected_ticket_fingerprint(ticket, id), "trusted-fp");
    // The candidate must pin the same fingerprint that expected_ticket_fingerprint gives, not the
    // "ticket-fp" still in the ticket.
    EXPECT_EQ(select_dial_candidates(ticket, id, local).lan, (DirectCandidate{at("192.168.1.20"), "trusted-fp"}));

    // A trusted record without a fingerprint leaves the ticket's.
    id.trusted_peers["host-1"].cert_fingerprint.clear();
    EXPECT_EQ(expected_ticket_fingerprint(ticket, id), "ticket-fp");
    // With neither side naming a fingerprint the answer is nullopt, not an empty string that could
    // be taken for a pin.
    ticket.cert_fingerprint.clear();
    EXPECT_EQ(expected_ticket_fingerprint(ticket, id), std::nullopt);
}

}  // namespace
}  // namespace quorvi::ffi
