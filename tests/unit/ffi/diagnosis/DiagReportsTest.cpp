// The report operations of link diagnosis: what a NAT label and a connection string add to a
// report, the report of a diagnosis that reached nobody, the handshake time's bound, and the
// choices made before dialling: which trusted record a live session's host is stored under and
// which host found by multicast DNS may be dialled at all.

#include "core/ffi/DiagReports.hpp"
#include "core/ffi/LiveDiagnosis.hpp"
#include "core/ffi/NearbyHost.hpp"
#include "core/ffi/TargetDiagnosis.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/address.hpp>

namespace quorvi::ffi {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

udp::endpoint at(const char* ip, std::uint16_t port = 39482) { return {make_address(ip), port}; }

wan::QuorviTicket ticket_with(std::vector<udp::endpoint> direct) {
    wan::QuorviTicket t;
    t.endpoint_id = std::string(64, 'a');
    t.device_id = "host-1";
    t.direct_addrs = std::move(direct);
    t.lan_quic_port = 39481;
    return t;
}

TEST(DiagReportEnrichmentTest, Table) {
    struct Case {
        const char* name;
        std::optional<std::string> label;
        std::optional<wan::QuorviTicket> ticket;
        std::string remote_nat_before;
        bool flags_before;
        std::string local_nat, remote_nat;
        bool remote_v6, remote_v4;
    };
    const Case cases[] = {
        {"nothing to add", std::nullopt, std::nullopt, "unknown", false, "unknown", "unknown", false, false},
        {"an empty label is not taken", std::string(), std::nullopt, "unknown", false, "unknown", "unknown", false,
         false},
        {"a label becomes the local NAT type", "symmetric", std::nullopt, "", false, "symmetric", "", false, false},
        {"one public address: cone guess over unknown", "cone", ticket_with({at("81.2.69.1")}), "unknown", false,
         "cone", "cone", false, true},
        {"the guess fills an empty remote type", std::nullopt, ticket_with({at("81.2.69.1")}), "", false, "unknown",
         "cone", false, true},
        {"the host's own word stays", std::nullopt, ticket_with({at("81.2.69.1")}), "symmetric", false, "unknown",
         "symmetric", false, true},
        {"three public addresses: symmetric",
         std::nullopt,
         ticket_with({at("81.2.69.1", 1000), at("81.2.69.1", 2000), at("81.2.69.1", 3000)}),
         "unknown",
         false,
         "unknown",
         "symmetric",
         false,
         true},
        {"global IPv6 only: flags v6, guess udp_blocked", std::nullopt, ticket_with({at("2a00:1450:4001::1")}),
         "unknown", false, "unknown", "udp_blocked", true, false},
        {"set flags are never cleared", std::nullopt, ticket_with({at("192.168.1.5")}), "unknown", true, "unknown",
         "udp_blocked", true, true},
    };
    for (const auto& c : cases) {
        diagnosis::LinkDiagReport report;
        report.local_nat_type = "unknown";
        report.remote_nat_type = c.remote_nat_before;
        report.remote_has_ipv6 = c.flags_before;
        report.remote_has_public_ipv4 = c.flags_before;
        enrich_diag_report(report, c.label, c.ticket);
        EXPECT_EQ(report.local_nat_type, c.local_nat) << c.name;
        EXPECT_EQ(report.remote_nat_type, c.remote_nat) << c.name;
        EXPECT_EQ(report.remote_has_ipv6, c.remote_v6) << c.name;
        EXPECT_EQ(report.remote_has_public_ipv4, c.remote_v4) << c.name;
    }
}

TEST(DiagFailureReportTest, CarriesTheErrorTheLocalNetworkAndTheEnrichmentOnly) {
    wan::LocalNetEnvSnapshot local;
    local.tun_interface = "tun0 (10.8.0.2)";
    local.proxy_detail = "HTTPS_PROXY=http://proxy:3128";
    local.has_ipv6 = true;
    local.tun_detected = true;
    local.proxy_detected = true;
    const auto report = diag_failure_report("设备代码不存在或访问密码错误", false, local, std::string("cone"),
                                            ticket_with({at("81.2.69.1"), at("2a00:1450:4001::1")}));
    const auto json = nlohmann::ordered_json::parse(report.serialize());
    const nlohmann::ordered_json expected = {
        {"ok", false}, {"error", "设备代码不存在或访问密码错误"}, {"is_live_session", false},
        {"host_name", ""}, {"host_os", ""}, {"link_mode", ""}, {"transport_protocol", ""}, {"remote_addr", ""},
        {"is_ipv6", false}, {"local_has_ipv6", true}, {"local_tun_detected", true},
        {"local_tun_interface", "tun0 (10.8.0.2)"}, {"local_proxy_detected", true},
        {"local_proxy_detail", "HTTPS_PROXY=http://proxy:3128"}, {"local_nat_type", "cone"},
        {"remote_nat_type", "cone"}, {"remote_has_ipv6", true}, {"remote_has_public_ipv4", true},
        {"same_lan_subnet_missed", false}, {"candidate_paths_count", 0}, {"rtt_min_ms", 0}, {"rtt_avg_ms", 0},
        {"rtt_max_ms", 0}, {"jitter_ms", 0}, {"loss_percent", 0.0}, {"handshake_ms", 0}, {"downlink_mbps", 0.0},
        {"probe_supported", false}, {"host_target_fps", 0}, {"host_dynamic_res", false},
        {"host_screen_perm_ok", false}, {"host_input_perm_ok", false}, {"host_active_streams", 0}};
    EXPECT_EQ(json.size(), 33U);
    EXPECT_EQ(json.dump(), expected.dump()) << "every key, in order";

    const auto bare = diag_failure_report("x", false, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(bare.local_nat_type, "unknown");
    EXPECT_EQ(bare.remote_nat_type, "unknown");
    EXPECT_FALSE(bare.remote_has_public_ipv4);
}

TEST(DiagHandshakeTimeTest, CountsWholeMillisecondsUpToTheBound) {
    const auto t0 = std::chrono::steady_clock::now();
    const struct {
        std::chrono::steady_clock::duration elapsed;
        std::uint32_t expected;
    } cases[] = {{0ms, 0}, {1500us, 1}, {480ms, 480}, {99'999ms, 99'999}, {100s, 99'999}, {-5ms, 0}};
    for (const auto& c : cases) EXPECT_EQ(diag_handshake_ms(t0, t0 + c.elapsed), c.expected);
}

identity::TrustedPeer trusted(std::string device_id, std::string name, std::string endpoint_id,
                              std::string last_ticket = "", std::string fingerprint = "") {
    identity::TrustedPeer peer;
    peer.device_id = std::move(device_id);
    peer.device_name = std::move(name);
    peer.endpoint_id = std::move(endpoint_id);
    peer.last_ticket = std::move(last_ticket);
    peer.cert_fingerprint = std::move(fingerprint);
    return peer;
}

const identity::DeviceIdentity& base_identity() {
    static const auto id = *identity::DeviceIdentity::generate("diagnosis");
    return id;
}

TEST(LiveHostRecordTest, AnEndpointIdMatchWinsOverAnEarlierNameMatch) {
    auto id = base_identity();
    const auto key = std::string(64, 'b');
    // "a-…" comes first in the trust list's order and matches by name only.
    id.trusted_peers["a-namesake"] = trusted("a-namesake", "Studio", std::string(64, 'c'));
    id.trusted_peers["b-host"] = trusted("b-host", "Studio", key);
    id.trusted_peers["c-nameless"] = trusted("c-nameless", "", "");
    const struct {
        const char* name;
        std::string endpoint_id;
        std::string device_name;
        const char* expected;  // device id, or null
    } cases[] = {
        {"key match beats the name match met first", key, "Studio", "b-host"},
        {"key match whatever the name", key, "Other", "b-host"},
        {"without a key the first name match", "", "Studio", "a-namesake"},
        {"an unknown key falls back to the name", std::string(64, 'd'), "Studio", "a-namesake"},
        {"an empty name matches nobody", "", "", nullptr},
        {"nothing matches", std::string(64, 'd'), "Nobody", nullptr},
    };
    for (const auto& c : cases) {
        const auto* record = live_host_record(id, c.endpoint_id, c.device_name);
        if (c.expected == nullptr) {
            EXPECT_EQ(record, nullptr) << c.name;
        } else {
            ASSERT_NE(record, nullptr) << c.name;
            EXPECT_EQ(record->device_id, c.expected) << c.name;
        }
    }
}

TEST(LiveHostRecordTest, OnlyAStoredConnectionStringThatDecodesGivesATicket) {
    auto ticket = ticket_with({at("81.2.69.1")});
    const auto encoded = *ticket.encode();
    auto id = base_identity();
    id.trusted_peers["h1"] = trusted("h1", "With ticket", "", encoded);
    id.trusted_peers["h2"] = trusted("h2", "Host address", "", "192.168.1.20:39481");
    id.trusted_peers["h3"] = trusted("h3", "Broken", "", "quorvi://not-base64!");
    EXPECT_EQ(live_host_ticket(id, "", "With ticket"), ticket);
    EXPECT_EQ(live_host_ticket(id, "", "Host address"), std::nullopt);
    EXPECT_EQ(live_host_ticket(id, "", "Broken"), std::nullopt);
}

discovery::DiscoveredPeer peer_at(std::vector<const char*> ips, std::string device_id = "host-1",
                                  std::string endpoint_id = "") {
    discovery::DiscoveredPeer peer;
    peer.device_id = std::move(device_id);
    peer.device_name = "Nearby";
    peer.endpoint_id = std::move(endpoint_id);
    peer.port = 40001;
    for (const auto* ip : ips) peer.addresses.push_back(make_address(ip));
    return peer;
}

// A host found by multicast DNS is dialled only with a certificate to expect and when it agrees
// with the ticket: the access password never goes to an impostor advertising the target's code.
TEST(NearbyHostTest, DialledOnlyWhenItsCertificateIsKnownAndItAgreesWithTheTicket) {
    auto with_trust = base_identity();
    with_trust.trusted_peers["host-1"] = trusted("host-1", "Nearby", "", "", "trusted-fp");
    auto ticket = ticket_with({});
    ticket.cert_fingerprint = "ticket-fp";
    auto ticket_without_fp = ticket_with({});
    const struct {
        const char* name;
        discovery::DiscoveredPeer peer;
        std::optional<wan::QuorviTicket> ticket;
        const identity::DeviceIdentity* identity;
        std::optional<std::string> fingerprint;  // none: not dialled
        const char* address;
    } cases[] = {
        {"unknown device without ticket: skipped", peer_at({"192.168.1.20"}), std::nullopt, &base_identity(),
         std::nullopt, nullptr},
        {"trusted device: its record's certificate", peer_at({"fe80::1", "192.168.1.20"}), std::nullopt, &with_trust,
         "trusted-fp", "192.168.1.20"},
        {"the ticket's certificate comes first", peer_at({"192.168.1.20"}), ticket, &with_trust, "ticket-fp",
         "192.168.1.20"},
        {"a ticket without certificate falls back to the record", peer_at({"192.168.1.20"}), ticket_without_fp,
         &with_trust, "trusted-fp", "192.168.1.20"},
        {"another device id than the ticket's: not used", peer_at({"192.168.1.20"}, "impostor"), ticket, &with_trust,
         std::nullopt, nullptr},
        {"another endpoint id than the ticket's: not used", peer_at({"192.168.1.20"}, "host-1", std::string(64, 'e')),
         ticket, &with_trust, std::nullopt, nullptr},
        {"no address: skipped", peer_at({}), ticket, &with_trust, std::nullopt, nullptr},
        {"IPv6 only: its first address", peer_at({"fd00::7"}), ticket, &with_trust, "ticket-fp", "fd00::7"},
    };
    for (const auto& c : cases) {
        const auto host = pinned_nearby_host(c.peer, c.ticket, *c.identity);
        if (!c.fingerprint) {
            EXPECT_FALSE(host.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(host.has_value()) << c.name;
        EXPECT_EQ(host->fingerprint, *c.fingerprint) << c.name;
        EXPECT_EQ(host->address, udp::endpoint(make_address(c.address), 40001)) << c.name;
    }
}

}  // namespace
}  // namespace quorvi::ffi
