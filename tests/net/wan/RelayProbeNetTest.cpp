// The relay probe against the Node responder: which relays are kept, what their entries say,
// what the probe sends, and how certificates are judged with the insecure setting off and on.

#include "core/wan/RelayProbe.hpp"
#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/NetnsResolvConf.hpp"
#include "tests/net/wan/HttpsServers.hpp"

#include <chrono>
#include <set>

namespace quorvi::wan {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RelayProbeNetTest : public HttpsServersTest {
protected:
    std::vector<RelayConfig> probe(const std::vector<std::string>& texts, const std::string& token, bool insecure) {
        std::vector<RelayUrl> urls;
        for (const auto& t : texts) urls.push_back(*RelayUrl::parse(t));
        return client_rt->run(probe_reachable_relay_configs(std::move(urls), token, insecure));
    }
};

std::vector<std::string> kept_urls(const std::vector<RelayConfig>& configs) {
    std::vector<std::string> out;
    for (const auto& c : configs) out.push_back(c.url.text());
    return out;
}

TEST_F(RelayProbeNetTest, KeepsTheRelaysThatAnswer2xxInListOrder) {
    const auto base = url("trusted");
    const std::string ok = base + "/reply/204";
    const std::string slash = base + "/slash/reply/204///";
    const std::string unavailable = base + "/reply/503";
    const std::string silent = base + "/silent";
    const std::string cf_ray = base + "/reply/200/cf-ray=8a1b-AMS";
    const std::string cf_server = base + "/reply/204/server=CloudFlare";
    const std::string other_server = base + "/reply/204/server=nginx";
    const std::string dropped = kDroppedUrl;

    const auto start = Clock::now();
    const auto kept = probe({ok, unavailable, silent, dropped, cf_ray, slash, cf_server, other_server, ok}, "s3cret-token",
                            false);
    const auto elapsed = Clock::now() - start;

    EXPECT_EQ(kept_urls(kept), (std::vector<std::string>{ok, cf_ray, slash, cf_server, other_server, ok}));
    ASSERT_EQ(kept.size(), 6u);
    const std::optional<std::uint16_t> discovery = 7842;
    EXPECT_EQ(kept[0].quic_discovery_port, discovery);
    EXPECT_EQ(kept[1].quic_discovery_port, std::nullopt);  // cf-ray
    EXPECT_EQ(kept[2].quic_discovery_port, discovery);
    EXPECT_EQ(kept[3].quic_discovery_port, std::nullopt);  // server: CloudFlare
    EXPECT_EQ(kept[4].quic_discovery_port, discovery);
    for (const auto& c : kept) EXPECT_EQ(c.access_token, "s3cret-token");
    // The silent relay held the probe until the request deadline.
    EXPECT_GE(elapsed, 3500ms);

    // One GET of "{url}/ping" per listed relay (the one listed twice twice, trailing slashes
    // dropped), with nothing secret in it.
    std::multiset<std::string> paths;
    for (const auto& r : server("trusted").requests(8)) {
        EXPECT_EQ(r["method"], "GET");
        EXPECT_EQ(r["body"], "");
        EXPECT_EQ(r.dump().find("s3cret"), std::string::npos) << r.dump();
        for (const auto& [name, value] : r["headers"].items()) {
            EXPECT_TRUE(name == "host" || name == "user-agent") << name;
        }
        paths.insert(r["url"].get<std::string>());
    }
    EXPECT_EQ(paths, (std::multiset<std::string>{"/reply/204/ping", "/reply/204/ping", "/reply/503/ping", "/silent/ping",
                                                 "/reply/200/cf-ray=8a1b-AMS/ping", "/slash/reply/204/ping",
                                                 "/reply/204/server=CloudFlare/ping", "/reply/204/server=nginx/ping"}));
}

TEST_F(RelayProbeNetTest, CertificatesAreCheckedUnlessTheUserAllowsInsecureTls) {
    const std::vector<std::string> relays = {url("self_signed") + "/", url("other_name"), url("trusted")};
    EXPECT_EQ(kept_urls(probe(relays, "", false)), (std::vector<std::string>{url("trusted")}));
    EXPECT_EQ(kept_urls(probe(relays, "", true)), relays);
    for (const auto& c : probe(relays, "", true)) EXPECT_EQ(c.access_token, std::nullopt);
}

TEST_F(RelayProbeNetTest, UnansweredConnectEndsAtTheConnectDeadline) {
    const auto client = HttpClient::create(relay_probe_client_options(false));
    ASSERT_TRUE(client);
    const auto start = Clock::now();
    const auto reply = client_rt->run((*client)->get(std::string(kDroppedUrl) + "/ping"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().detail(), "connect timed out");
    EXPECT_GE(Clock::now() - start, 2500ms);
}

TEST_F(RelayProbeNetTest, RelaysByHostNameAreCheckedAgainstThatName) {
    // relay.test and other.test are the names in the two CA-signed certificates; wrong.test
    // leads to the other.test server.
    nettest::ChildProcess dns(topology->ns("relay"),
                              {"/usr/bin/python3", std::string(QUORVI_SOURCE_DIR) + "/tests/fixtures/dns/holding_dns.py",
                               "--listen", "100.64.61.2", "relay.test=100.64.61.2", "other.test=100.64.61.4",
                               "wrong.test=100.64.61.4"});
    ASSERT_TRUE(dns.wait_for_output("listening", std::chrono::seconds(10))) << dns.output();
    const nettest::NetnsResolvConf resolv(topology->ns("client"), "100.64.61.2");
    const auto trusted = "https://relay.test:" + std::to_string(server("trusted").port());
    const auto other = "https://Other.Test.:" + std::to_string(server("other_name").port()) + "/";
    const auto wrong = "https://wrong.test:" + std::to_string(server("other_name").port());
    const auto relays = trusted + " " + other + " " + wrong;

    const auto verified = nettest::run_command(topology->ns("client"), {QUORVI_CLI, "relay-probe", relays});
    ASSERT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output, R"({"url":")" + trusted + R"(","quic_discovery_port":7842})" "\n" R"({"url":")" + other +
                                   R"(","quic_discovery_port":7842})" "\n");
    const auto insecure = nettest::run_command(topology->ns("client"), {QUORVI_CLI, "relay-probe", "--insecure", relays});
    ASSERT_EQ(insecure.status, 0) << insecure.output;
    EXPECT_NE(insecure.output.find(wrong), std::string::npos) << insecure.output;

    // The client named the host it wanted (SNI), without the trailing dot.
    std::multiset<std::string> names;
    for (const auto& r : server("other_name").requests(3)) names.insert(r["servername"].get<std::string>());
    for (const auto& r : server("trusted").requests(2)) names.insert(r["servername"].get<std::string>());
    EXPECT_EQ(names, (std::multiset<std::string>{"relay.test", "relay.test", "other.test", "other.test", "wrong.test"}));
}

TEST(RelayProbeTest, EmptyListGivesNothing) {
    nettest::TestRuntime rt;
    EXPECT_TRUE(rt.run(probe_reachable_relay_configs({}, "token", false)).empty());
}

}  // namespace
}  // namespace quorvi::wan
