// The relay client set against real quorvi-relay processes on loopback.

#include "tests/e2e/relay_client/tests/RelayClientTestBase.hpp"

#include <filesystem>
#include <fstream>

namespace quorvi::relaytest {
namespace {

using namespace std::chrono_literals;
using p2p::RelayConnectionState;

Bytes numbered(std::size_t size, std::uint32_t n) {
    Bytes packet(size, static_cast<std::uint8_t>(n));
    for (int i = 0; i < 4 && i < static_cast<int>(size); ++i) packet[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return packet;
}

class RelayClientTest : public RelayClientTestBase {};

// Clients of keys 1 and 2 on the relay at `url`.
struct ClientPair {
    explicit ClientPair(const std::string& url) : a(a_key, {relay_config(url)}), b(b_key, {relay_config(url)}) {}
    const identity::Ed25519SecretKey a_key = client_key(1);
    const identity::Ed25519SecretKey b_key = client_key(2);
    RelayClientHarness a;
    RelayClientHarness b;
};

TEST_F(RelayClientTest, TwoClientsExchangePacketsThroughOneRelay) {
    const auto url = url_of(start_relay());
    ClientPair pair(url);
    auto& [a_key, b_key, a, b] = pair;
    ASSERT_TRUE(a.wait_online());
    ASSERT_TRUE(b.wait_online());
    EXPECT_EQ(a.route_for(b_key.public_key()), url);

    // A burst of packets of many sizes arrives whole and in order.
    constexpr std::uint32_t kCount = 300;
    for (std::uint32_t i = 0; i < kCount; ++i) {
        ASSERT_TRUE(a.send(b_key.public_key(), numbered(1 + (i * 37) % 1400, i)));
    }
    for (std::uint32_t i = 0; i < kCount; ++i) {
        const auto got = b.next_packet();
        ASSERT_TRUE(got) << "packet " << i;
        EXPECT_EQ(got->source, a_key.public_key());
        EXPECT_EQ(got->relay_url, url);
        ASSERT_EQ(got->bytes, numbered(1 + (i * 37) % 1400, i));
    }

    ASSERT_TRUE(b.send(a_key.public_key(), Bytes{42}));
    const auto reply = a.next_packet();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->source, b_key.public_key());
    EXPECT_EQ(reply->bytes, Bytes{42});
}

TEST_F(RelayClientTest, DialsThePeersRelayOnDemandAndRepliesByTheRelayItCameThrough) {
    const auto r1 = url_of(start_relay());
    const auto r2 = url_of(start_relay());
    const auto a_key = client_key(1);
    const auto b_key = client_key(2);
    // A knows only r1; B is on both, r1 first, so a reply by B's first relay would come by r1.
    RelayClientHarness a(a_key, {relay_config(r1)});
    RelayClientHarness b(b_key, {relay_config(r1), relay_config(r2)});
    ASSERT_TRUE(a.wait_online());
    ASSERT_TRUE(b.wait_statuses(all_online));

    // Not connected to r2 yet: the packet waits in the new connection's queue.
    EXPECT_FALSE(a.route_for(b_key.public_key(), r2));
    ASSERT_TRUE(a.send(b_key.public_key(), Bytes{1, 2, 3}, r2));
    const auto got = b.next_packet();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->relay_url, r2);
    EXPECT_EQ(got->bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(a.route_for(b_key.public_key(), r2), r2);
    const auto a_relays = a.statuses();
    ASSERT_EQ(a_relays.size(), 2u);
    EXPECT_EQ(a_relays[1].url, r2);
    EXPECT_EQ(a_relays[1].state, RelayConnectionState::online);
    // A relay dialled for one peer is no address of ours; B's own are both of its relays.
    EXPECT_EQ(a.home_relays(), std::vector<std::string>{r1});
    EXPECT_EQ(b.home_relays(), (std::vector<std::string>{r1, r2}));

    // B answers without a hint: by r2, where A's packet came from.
    EXPECT_EQ(b.route_for(a_key.public_key()), r2);
    ASSERT_TRUE(b.send(a_key.public_key(), Bytes{4}));
    const auto reply = a.next_packet();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->relay_url, r2);
    EXPECT_EQ(reply->source, b_key.public_key());
}

TEST_F(RelayClientTest, AccessTokenIsRequiredAndChecked) {
    certs();
    const std::string token_file = std::filesystem::temp_directory_path() / "quorvi-relay-client-token";
    std::ofstream(token_file) << "s3cret-token\n";
    const auto url = url_of(start_relay({"--access-token-file", token_file}));
    std::filesystem::remove(token_file);

    struct Case {
        std::string token;
        std::string error;  // empty: logs in
    };
    const std::vector<Case> cases = {
        {"", "relay requires an access token (401)"},
        {"wrong-token", "relay refused the access token (401)"},
        {"s3cret-token", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        RelayClientHarness client(client_key(1), {relay_config(url, c.token)});
        if (c.error.empty()) {
            EXPECT_TRUE(client.wait_online());
            continue;
        }
        ASSERT_TRUE(client.wait_statuses([](const auto& s) { return !s.at(0).last_error.empty(); }));
        const auto status = client.statuses().at(0);
        EXPECT_EQ(status.last_error, c.error);
        EXPECT_NE(status.state, RelayConnectionState::online);
        EXPECT_FALSE(client.online());
        EXPECT_FALSE(client.send(client_key(2).public_key(), Bytes{1}));
    }
}

TEST_F(RelayClientTest, RelayCertificateIsCheckedUnlessInsecureTlsIsAllowed) {
    const auto ca_signed = url_of(start_relay());
    const auto self_signed = url_of(start_relay({"--self-signed"}));
    struct Case {
        std::string url;
        bool insecure;
        bool logs_in;
    };
    const std::vector<Case> cases = {
        {ca_signed, false, true},
        {self_signed, false, false},
        {self_signed, true, true},
        {ca_signed, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + (c.insecure ? " insecure" : " verified"));
        RelayClientHarness client(client_key(1), {relay_config(c.url)}, c.insecure);
        if (c.logs_in) {
            EXPECT_TRUE(client.wait_online());
            continue;
        }
        // Attempt after attempt fails the same way: insecure TLS is never tried as a retry.
        ASSERT_TRUE(client.wait_statuses([](const auto& s) { return !s.at(0).last_error.empty(); }));
        const auto first = client.statuses().at(0).last_error;
        EXPECT_NE(first.find("TLS handshake failed"), std::string::npos) << first;
        EXPECT_NE(first.find("certificate"), std::string::npos) << first;
        ASSERT_TRUE(client.wait_statuses([](const auto& s) { return s.at(0).attempts >= 4; }));
        EXPECT_FALSE(client.online());
        EXPECT_EQ(client.statuses().at(0).last_error, first);
    }
}

TEST_F(RelayClientTest, KilledRelayGoesOfflineAndIsRejoinedWhenItComesBack) {
    auto& relay = start_relay();
    const auto port = relay.port();
    const auto url = url_of(relay);
    ClientPair pair(url);
    auto& [a_key, b_key, a, b] = pair;
    ASSERT_TRUE(a.wait_online());
    ASSERT_TRUE(b.wait_online());

    kill_relay(relay);
    ASSERT_TRUE(a.wait_online(false));
    ASSERT_TRUE(b.wait_online(false));
    EXPECT_FALSE(a.route_for(b_key.public_key()));
    ASSERT_TRUE(a.wait_statuses([](const auto& s) { return !s.at(0).last_error.empty(); }));

    start_relay({"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(a.wait_online());
    ASSERT_TRUE(b.wait_online());
    ASSERT_TRUE(a.send(b_key.public_key(), Bytes{7}));
    const auto got = b.next_packet();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, Bytes{7});
}

TEST_F(RelayClientTest, ReplacedLoginComesBackOnlyAfterItsWaitAndASecondTakeoverIsAConflict) {
    const auto url = url_of(start_relay());
    const auto same_key = client_key(1);
    const auto peer_key = client_key(2);
    // Waits of 1 to 2 s after the first replacement, 2 to 4 s after the second.
    auto options = quick_client_options();
    options.replaced_backoff = 2s;
    options.max_replaced_backoff = 4s;
    RelayClientHarness peer(peer_key, {relay_config(url)});
    ASSERT_TRUE(peer.wait_online());
    RelayClientHarness older(same_key, {relay_config(url)}, false, options);
    ASSERT_TRUE(older.wait_online());
    RelayClientHarness newer(same_key, {relay_config(url)}, false, options);
    ASSERT_TRUE(newer.wait_online());
    ASSERT_TRUE(older.wait_online(false));
    const auto replaced_at = std::chrono::steady_clock::now();
    const auto status = older.statuses().at(0);
    EXPECT_EQ(status.state, RelayConnectionState::replaced);
    EXPECT_EQ(status.last_error, "replaced by a newer login");
    EXPECT_EQ(status.conflicts, 0u);

    // Meanwhile the key is the newer one's.
    ASSERT_TRUE(peer.send(same_key.public_key(), Bytes{9}));
    const auto got = newer.next_packet(1s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, Bytes{9});
    EXPECT_EQ(older.pending_packets(), 0u);

    // The older one logs in again by itself, not before its wait, and takes the key back; the
    // newer one, replaced in turn, comes back after its own wait: the older one's second
    // replacement within a minute counts as a conflict.
    ASSERT_TRUE(older.wait_online());
    EXPECT_GE(std::chrono::steady_clock::now() - replaced_at, 900ms);
    ASSERT_TRUE(newer.wait_statuses([](const auto& s) { return s.at(0).state == RelayConnectionState::replaced; }));
    ASSERT_TRUE(older.wait_statuses([](const auto& s) { return s.at(0).conflicts == 1; }));
    EXPECT_EQ(older.statuses().at(0).state, RelayConnectionState::replaced);
    EXPECT_EQ(newer.statuses().at(0).conflicts, 0u);

    // Asked to, a replaced one logs in again at once.
    older.reconnect_all();
    ASSERT_TRUE(older.wait_online(true, 1s));
}

TEST_F(RelayClientTest, OversizedPacketsAreRefusedLocallyAndTheLargestPasses) {
    const auto url = url_of(start_relay());
    ClientPair pair(url);
    auto& [a_key, b_key, a, b] = pair;
    ASSERT_TRUE(a.wait_online());
    ASSERT_TRUE(b.wait_online());

    EXPECT_FALSE(a.send(b_key.public_key(), Bytes{}));
    EXPECT_FALSE(a.send(b_key.public_key(), Bytes(p2p::kMaxRelayClientPacketLen + 1, 1)));
    EXPECT_FALSE(a.send(b_key.public_key(), Bytes(p2p::kMaxRelayPacketLen, 1)));
    // The largest packet fills a message of the relay's default limit exactly.
    const auto largest = numbered(p2p::kMaxRelayClientPacketLen, 5);
    ASSERT_TRUE(a.send(b_key.public_key(), largest));
    ASSERT_TRUE(a.send(b_key.public_key(), Bytes{6}));
    const auto got = b.next_packet();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, largest);
    const auto next = b.next_packet();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->bytes, Bytes{6});
    EXPECT_EQ(a.statuses().at(0).state, RelayConnectionState::online);
    EXPECT_EQ(a.statuses().at(0).last_error, "");
}

TEST_F(RelayClientTest, RelayWithASmallerMessageLimitGetsNoLargerMessage) {
    const auto url = url_of(start_relay({"--max-message-size", "16384"}));
    ClientPair pair(url);
    auto& [a_key, b_key, a, b] = pair;
    ASSERT_TRUE(a.wait_online());
    ASSERT_TRUE(b.wait_online());
    EXPECT_EQ(a.statuses().at(0).max_message, 16384u);

    // A packet the relay's limit cannot hold is refused here; one that fills it passes.
    const std::size_t largest = 16384 - p2p::kRelayPacketsHeaderLen - p2p::kRelayPacketPrefixLen;
    EXPECT_FALSE(a.send(b_key.public_key(), Bytes(largest + 1, 1)));
    // One turn of the strand: a burst that would share 64 KiB messages.
    std::vector<Bytes> burst;
    burst.push_back(numbered(largest, 99));
    for (std::uint32_t i = 0; i < 150; ++i) burst.push_back(numbered(1200, i));
    a.on_strand([&](p2p::RelayClientSet& set) {
        for (const auto& packet : burst) ASSERT_TRUE(set.send(b_key.public_key(), packet, ""));
    });
    for (const auto& packet : burst) {
        const auto got = b.next_packet();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, packet);
    }
    // The relay never closed the connection on a message too big.
    const auto status = a.statuses().at(0);
    EXPECT_EQ(status.state, RelayConnectionState::online);
    EXPECT_EQ(status.attempts, 1u);
    EXPECT_EQ(status.last_error, "");
}

TEST_F(RelayClientTest, FullQueueDropsWhatDoesNotFitAndDeliversTheRest) {
    const auto url = url_of(start_relay());
    const auto a_key = client_key(1);
    const auto b_key = client_key(2);
    auto options = quick_client_options();
    options.send_queue_bytes = 16 * 1024;
    RelayClientHarness a(a_key, {relay_config(url)}, false, options);
    RelayClientHarness b(b_key, {relay_config(url)});
    ASSERT_TRUE(a.wait_online());
    ASSERT_TRUE(b.wait_online());

    // One turn of the strand: the writer cannot drain the queue in between.
    std::vector<bool> accepted;
    a.on_strand([&](p2p::RelayClientSet& set) {
        for (std::uint32_t i = 0; i < 100; ++i) accepted.push_back(set.send(b_key.public_key(), numbered(1000, i), ""));
    });
    const auto taken = static_cast<std::size_t>(std::ranges::count(accepted, true));
    EXPECT_GE(taken, 10u);
    EXPECT_LE(taken, 16u);
    // What was taken is a prefix: the queue refuses only once it is full.
    EXPECT_TRUE(std::all_of(accepted.begin(), accepted.begin() + taken, [](bool b) { return b; }));
    for (std::uint32_t i = 0; i < taken; ++i) {
        const auto got = b.next_packet();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, numbered(1000, i));
    }
    EXPECT_FALSE(b.next_packet(500ms));
    const auto status = a.statuses().at(0);
    EXPECT_EQ(status.packets_sent, taken);
    EXPECT_EQ(status.packets_dropped, 100 - taken);
    // Room again once drained.
    ASSERT_TRUE(a.send(b_key.public_key(), Bytes{1}));
    EXPECT_TRUE(b.next_packet());
}

TEST_F(RelayClientTest, WithoutARelayPacketsAreRefused) {
    RelayClientHarness lonely(client_key(1), {});
    EXPECT_FALSE(lonely.online());
    EXPECT_FALSE(lonely.send(client_key(2).public_key(), Bytes{1}));
    EXPECT_FALSE(lonely.route_for(client_key(2).public_key()));
    // A hint that is no https URL connects nowhere.
    EXPECT_FALSE(lonely.send(client_key(2).public_key(), Bytes{1}, "http://127.0.0.1:1"));
    EXPECT_FALSE(lonely.send(client_key(2).public_key(), Bytes{1}, "not a url"));
    EXPECT_TRUE(lonely.statuses().empty());
}

TEST_F(RelayClientTest, OnDemandRelaysAreCappedByLeastRecentUse) {
    const auto home = url_of(start_relay());
    std::vector<std::string> others;
    for (int i = 0; i < 3; ++i) others.push_back(url_of(start_relay()));
    auto options = quick_client_options();
    options.max_on_demand_relays = 2;
    RelayClientHarness a(client_key(1), {relay_config(home)}, false, options);
    ASSERT_TRUE(a.wait_online());
    const auto peer = client_key(2).public_key();
    ASSERT_TRUE(a.send(peer, Bytes{1}, others[0]));
    ASSERT_TRUE(a.send(peer, Bytes{1}, others[1]));
    ASSERT_TRUE(a.wait_statuses(all_online));
    // others[0] was used last: others[1] makes room for others[2].
    ASSERT_TRUE(a.send(peer, Bytes{1}, others[0]));
    ASSERT_TRUE(a.send(peer, Bytes{1}, others[2]));
    std::vector<std::string> urls;
    for (const auto& s : a.statuses()) urls.push_back(s.url);
    EXPECT_EQ(urls, (std::vector<std::string>{home, others[0], others[2]}));
    EXPECT_TRUE(a.wait_statuses(all_online));
}

TEST_F(RelayClientTest, DnsNamedRelayListedTwiceGetsOneConnection) {
    auto& relay = start_relay();
    // The certificate names "localhost"; the login signs that host, which the relay reads from
    // the Host header ("LocalHost:port").
    const auto named = "https://LocalHost:" + std::to_string(relay.port());
    const auto a_key = client_key(1);
    const auto b_key = client_key(2);
    RelayClientHarness a(a_key, {relay_config(named + "/"), relay_config(named)});
    RelayClientHarness b(b_key, {relay_config(url_of(relay))});
    ASSERT_TRUE(a.wait_online());
    ASSERT_TRUE(b.wait_online());
    EXPECT_EQ(a.statuses().size(), 1u);
    ASSERT_TRUE(b.send(a_key.public_key(), Bytes{3}));
    const auto got = a.next_packet();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->relay_url, named + "/");
}

TEST_F(RelayClientTest, TheTokenGoesOnlyToTheRelaysItWasConfiguredFor) {
    certs();
    const std::string token_file = std::filesystem::temp_directory_path() / "quorvi-relay-client-token-2";
    std::ofstream(token_file) << "shared-token";
    const auto home = url_of(start_relay({"--access-token-file", token_file}));
    const auto other = url_of(start_relay({"--access-token-file", token_file}));
    std::filesystem::remove(token_file);
    RelayClientHarness a(client_key(1), {relay_config(home, "shared-token")});
    ASSERT_TRUE(a.wait_online());
    // A peer's relay outside the map is dialled without our token, and refuses us.
    ASSERT_TRUE(a.send(client_key(2).public_key(), Bytes{1}, other));
    ASSERT_TRUE(a.wait_statuses([](const auto& s) { return s.size() == 2 && !s[1].last_error.empty(); }));
    EXPECT_EQ(a.statuses()[1].last_error, "relay requires an access token (401)");
    EXPECT_EQ(a.statuses()[0].state, RelayConnectionState::online);
}

TEST_F(RelayClientTest, Ipv6RelaySignsTheHostWithoutBrackets) {
    certs();
    relays_.push_back(std::make_unique<RelayProcess>("", "[::1]", std::vector<std::string>{
        "--self-signed", "--no-stun", "--threads", "2"}));
    const auto url = "https://[::1]:" + std::to_string(relays_.back()->port());
    const auto a_key = client_key(1);
    const auto b_key = client_key(2);
    RelayClientHarness a(a_key, {relay_config(url)}, true);
    RelayClientHarness b(b_key, {relay_config(url)}, true);
    ASSERT_TRUE(a.wait_online()) << a.statuses().at(0).last_error;
    ASSERT_TRUE(b.wait_online());
    ASSERT_TRUE(a.send(b_key.public_key(), Bytes{6}));
    const auto got = b.next_packet();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->relay_url, url);
}

TEST_F(RelayClientTest, MeasuresTheRoundTripTimeToItsRelay) {
    const auto url = url_of(start_relay());
    RelayClientHarness client(client_key(1), {relay_config(url)});
    ASSERT_TRUE(client.wait_online());
    ASSERT_TRUE(client.wait_statuses([](const auto& s) { return s.at(0).rtt.has_value(); }));
    const auto rtt = client.rtt(url);
    ASSERT_TRUE(rtt);
    EXPECT_GT(rtt->count(), 0);
    EXPECT_TRUE(client.rtt(url + "/"));
    EXPECT_FALSE(client.rtt("https://127.0.0.1:1"));
}

}  // namespace
}  // namespace quorvi::relaytest
