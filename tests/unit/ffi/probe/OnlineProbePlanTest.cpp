// The online probe's decisions without the network: which saved device the local network's peer
// list answers, which are asked of the coordination service (and with what), which are offline,
// and the order and JSON of the answer.

#include "core/ffi/DeviceProbe.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace quorvi::ffi {

// Found by GoogleTest through argument-dependent lookup, so it must stay in the result type's
// namespace and outside the unnamed one below. A failed comparison then shows the result as JSON.
void PrintTo(const DeviceProbeResult& r, std::ostream* out) {
    *out << serialize_probe_results({r});
}

namespace {

namespace ip = boost::asio::ip;

const std::string kEndpointB(64, 'b');
const std::string kTrustedEndpoint(64, 'c');

// One peer has plain IPv4 and IPv6 addresses, the other only an IPv4-mapped one, so that matching
// is tried with the mapped form on either side.
std::vector<discovery::DiscoveredPeer> lan_peers() {
    discovery::DiscoveredPeer a;
    a.device_id = "dev-a";
    a.device_name = "Host A";
    a.device_code = "111222333";
    a.addresses = {ip::make_address("10.20.0.2"), ip::make_address("fd00::2")};
    discovery::DiscoveredPeer e;
    e.device_id = "dev-e";
    e.device_name = "Host E";
    e.device_code = "555666777";
    e.addresses = {ip::make_address("::ffff:10.20.0.5")};
    return {a, e};
}

identity::DeviceIdentity identity_with(std::string coord_url) {
    // Generated once and then copied, so each call starts with fresh settings and a fresh trust
    // list without making a new identity.
    static const auto generated = identity::DeviceIdentity::generate("prober").value();
    auto identity = generated;
    identity.wan_config.coord_url = std::move(coord_url);
    identity::TrustedPeer trusted;
    trusted.device_id = "dev-t";
    trusted.device_name = "Trusted";
    trusted.device_code = "444555666";
    trusted.endpoint_id = kTrustedEndpoint;
    identity.trusted_peers.emplace(trusted.device_id, trusted);
    return identity;
}

// The ticket always carries kEndpointB besides the code. The plan is expected to take only the
// code from it: the case with a ticket and a PIN below asks with a proof and an empty endpoint id.
std::string ticket_text(std::string code) {
    wan::QuorviTicket ticket;
    ticket.endpoint_id = kEndpointB;
    ticket.device_code = std::move(code);
    return ticket.encode().value();
}

TEST(OnlineProbePlanTest, LocalNetworkMatchesByIdCodeOrEqualAddress) {
    const struct {
        const char* what;
        // A string and not a pointer, because ticket_text returns a temporary that would be gone
        // before the loop reads it.
        std::string target;
        const char* name;  // nullptr: no local match
    } cases[] = {
        {"device id", "dev-a", "Host A"},
        {"code in three groups", " 111 222 333 ", "Host A"},
        {"code with dashes", "111-222-333", "Host A"},
        {"connection string carrying the code", ticket_text("111 222 333"), "Host A"},
        {"address", "10.20.0.2", "Host A"},
        {"address and port", "10.20.0.2:39481", "Host A"},
        {"bracketed IPv6 and port", "[fd00::2]:39481", "Host A"},
        {"IPv4-mapped target, IPv4 peer", "[::ffff:10.20.0.2]:7", "Host A"},
        {"IPv4 target, IPv4-mapped peer", "10.20.0.5", "Host E"},
        {"address that only begins like a peer's", "10.20.0.20", nullptr},
        {"address and port that only begin like a peer's", "10.20.0.20:39481", nullptr},
        {"host name", "host-a.local", nullptr},
        {"other code", "111222334", nullptr},
    };
    for (const auto& c : cases) {
        const auto plan = plan_device_probe({{"q", c.target, "", ""}}, identity_with(""), lan_peers());
        ASSERT_EQ(plan.decided.size(), 1U) << c.what;
        EXPECT_TRUE(plan.batch.empty()) << c.what;
        const DeviceProbeResult expected = c.name ? DeviceProbeResult{"q", true, "lan", c.name}
                                                  : DeviceProbeResult{"q", false, "offline", ""};
        EXPECT_EQ(plan.decided[0], expected) << c.what;
    }
}

TEST(OnlineProbePlanTest, AsksTheServiceOnlyWithAnEndpointIdOrPinProof) {
    const std::string url = "https://coord.test:8443";
    // The cases fix an order of preference: a given endpoint id, then that of a trusted device
    // found by code or device id, then a proof from a nine-digit code and a PIN that isn't blank.
    // Once an endpoint id is known, the proof stays empty even if a PIN was typed.
    const struct {
        const char* what;
        std::string coord_url;
        DeviceProbeQuery query;
        std::optional<wan::BatchProbeQueryItem> asked;  // nullopt: decided "offline"
    } cases[] = {
        {"code and PIN", url, {"q", "999 888 777", "1234", ""},
         wan::BatchProbeQueryItem{"q", "", "999888777", wan::compute_pin_proof_hex("999888777", "1234")}},
        {"code without PIN", url, {"q", "999888777", "", ""}, std::nullopt},
        {"code with blank PIN", url, {"q", "999888777", " \t", ""}, std::nullopt},
        {"short code and PIN", url, {"q", "99988877", "1234", ""}, std::nullopt},
        {"given endpoint id wins over the PIN", url, {"q", "999888777", "1234", " " + kEndpointB + " "},
         wan::BatchProbeQueryItem{"q", kEndpointB, "999888777", ""}},
        {"trusted by code", url, {"q", "444-555-666", "1234", ""},
         wan::BatchProbeQueryItem{"q", kTrustedEndpoint, "444555666", ""}},
        {"trusted by device id", url, {"q", "dev-t", "", ""},
         wan::BatchProbeQueryItem{"q", kTrustedEndpoint, "", ""}},
        {"undecodable connection string with endpoint id", url, {"q", "quorvi://%%%", "", kEndpointB},
         wan::BatchProbeQueryItem{"q", kEndpointB, "", ""}},
        {"connection string's code and PIN", url, {"q", ticket_text("999888777"), "1234", ""},
         wan::BatchProbeQueryItem{"q", "", "999888777", wan::compute_pin_proof_hex("999888777", "1234")}},
        {"no coordination URL", "  ", {"q", "999888777", "1234", kEndpointB}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The local peers are passed here too, but none of these targets matches one, so the
        // outcome depends on the service rules alone.
        const auto plan = plan_device_probe({c.query}, identity_with(c.coord_url), lan_peers());
        if (c.asked) {
            EXPECT_TRUE(plan.decided.empty()) << c.what;
            // Fatal, unlike the check before it, because the next line reads the first element.
            ASSERT_EQ(plan.batch.size(), 1U) << c.what;
            EXPECT_EQ(plan.batch[0], *c.asked) << c.what;
        } else {
            EXPECT_TRUE(plan.batch.empty()) << c.what;
            ASSERT_EQ(plan.decided.size(), 1U) << c.what;
            EXPECT_EQ(plan.decided[0], (DeviceProbeResult{"q", false, "offline", ""})) << c.what;
        }
    }
}

TEST(OnlineProbePlanTest, AnswerListsDecidedDevicesFirstThenAskedOnesInQueryOrder) {
    // The roads are mixed so that the answer's order must differ from the list's: "local" and
    // "unknown" are decided at once and move to the front, while the other four go into the batch.
    const std::vector<DeviceProbeQuery> queries = {
        {"first", "999888777", "1234", ""},
        {"local", "10.20.0.2:1", "", ""},
        {"third", "", "", kEndpointB},
        {"unknown", "123123123", "", ""},
        {"fourth", "", "", std::string(64, 'd')},
        {"fifth", "", "", std::string(64, 'e')},
    };
    auto plan = plan_device_probe(queries, identity_with("https://coord.test"), lan_peers());
    ASSERT_EQ(plan.batch.size(), 4U);
    // The map iterates as first, fourth, stray, third, while the expected order has third before
    // fourth, so the order has to come from the plan.
    std::map<std::string, wan::BatchProbeResultItem> answer;
    answer["first"] = {"first", true, true, "First", "dev-1"};
    answer["third"] = {"third", true, false, "Asleep", "dev-3"};  // found but not online
    // Not found but flagged online: both flags are needed for "wan", so this one ends offline and
    // its name is dropped. "fifth" gets no entry at all and must end the same way.
    answer["fourth"] = {"fourth", false, true, "Nobody", ""};
    answer["stray"] = {"stray", true, true, "Stray", ""};  // asked by nobody
    const auto results = finish_device_probe(std::move(plan), answer);
    const std::vector<DeviceProbeResult> expected = {
        {"local", true, "lan", "Host A"},       {"unknown", false, "offline", ""}, {"first", true, "wan", "First"},
        {"third", false, "offline", ""},        {"fourth", false, "offline", ""},  {"fifth", false, "offline", ""},
    };
    EXPECT_EQ(results, expected);
    // Compared as text, which also fixes the order of the keys and the absence of blanks; a
    // comparison of parsed objects would notice neither.
    EXPECT_EQ(serialize_probe_results({results[0], results[1]}),
              R"([{"id":"local","online":true,"via":"lan","remote_name":"Host A"},)"
              R"({"id":"unknown","online":false,"via":"offline","remote_name":""}])");
    // A default-constructed nlohmann value would print "null", so the empty list has its own
    // check.
    EXPECT_EQ(serialize_probe_results({}), "[]");
}

}  // namespace
}  // namespace quorvi::ffi
