/*
 * Builds the DNS response that announces one service, for tests that need such a message as input.
 * A test changes the fields it cares about in the aggregate and calls message(), which derives the
 * records from the current values.
 */
#pragma once

// Responses of a Quorvi-like service, written the way a responder announces them.

#include "core/discovery/DnsMessage.hpp"

#include <string>
#include <vector>

namespace quorvi::discovery::testing {

// Dereferences the parse result unchecked, so text must be a valid DNS name.
inline dns::Name name(const std::string& text) { return *dns::Name::from_string(text); }

struct Announce {
    std::string instance = "quorvi-1a2b3c4d";
    std::string host = "quorvi-1a2b3c4d.local.";
    std::uint16_t port = 9000;
    std::vector<std::string> txt = {"v=1", "id=1a2b3c4d-1111", "name=Desk", "os=macos"};
    std::vector<std::array<std::uint8_t, 4>> v4 = {{10, 0, 0, 2}};
    // Lifetimes are in seconds; a test can set one to 0 to turn that record into a goodbye.
    std::uint32_t ptr_ttl = 4500;
    std::uint32_t srv_ttl = 120;
    std::uint32_t txt_ttl = 4500;
    std::uint32_t addr_ttl = 120;

    dns::Name full() const { return name(instance + "._quorvi._udp.local."); }

    dns::Message message() const {
        dns::Message m;
        m.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
        // The PTR is the only record without the cache-flush bit, since other instances share its
        // name.
        m.answers.push_back({name("_quorvi._udp.local."), dns::type::PTR, dns::kClassIn, false, ptr_ttl,
                             dns::PtrData{full()}});
        m.additionals.push_back({full(), dns::type::SRV, dns::kClassIn, true, srv_ttl,
                                 dns::SrvData{0, 0, port, name(host)}});
        m.additionals.push_back({full(), dns::type::TXT, dns::kClassIn, true, txt_ttl, dns::TxtData{txt}});
        // One A record per entry, all under the host name that the SRV record points to; an empty
        // list gives an announcement without addresses.
        for (const auto& a : v4) {
            m.additionals.push_back({name(host), dns::type::A, dns::kClassIn, true, addr_ttl, dns::AData{a}});
        }
        return m;
    }
};

}  // namespace quorvi::discovery::testing
