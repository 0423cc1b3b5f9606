/*
 * Checks, with real clients over TLS, whom the relay lets in and which client each packet reaches.
 * Clients log in with keys made from small numbers, send to a public key and read at the other
 * end. A refusal shows as an HTTP status before the upgrade or as a close code after it: 4001 for
 * a refused login, 4000 for a session replaced by a newer one. The code is looked at once a read
 * or login has failed.
 */
#include "tests/e2e/relay/tests/RelayTestBase.hpp"

#include "core/p2p/RelayLogin.hpp"
#include "tests/fixtures/relay_attack/TlsPipeRelay.hpp"

#include <fstream>

namespace quorvi::relaytest {
namespace {

using Bytes = std::vector<std::uint8_t>;

class RelayRoutingTest : public RelayTestBase {};

TEST_F(RelayRoutingTest, PingAnswersNoContentAndOtherPathsAreNotFound) {
    start_relay();
    EXPECT_EQ(client()->http_get("/ping"), 204u);
    EXPECT_EQ(client()->http_get("/nothing"), 404u);
    // The relay path without an upgrade.
    EXPECT_EQ(client()->http_get("/relay"), 426u);
}

TEST_F(RelayRoutingTest, LoggedInClientsExchangePacketsBothWays) {
    start_relay();
    const auto ka = key_of(1), kb = key_of(2);
    auto a = logged_in(ka);
    auto b = logged_in(kb);

    const Bytes p1 = {1, 2, 3}, p2(1200, 0x77);
    ASSERT_TRUE(a->send_packets(kb.public_key(), {p1, p2}));
    const auto at_b = b->receive_packets();
    ASSERT_TRUE(at_b);
    EXPECT_EQ(at_b->source, ka.public_key());
    EXPECT_EQ(at_b->packets, (std::vector<Bytes>{p1, p2}));

    ASSERT_TRUE(b->send_packets(ka.public_key(), {{9}}));
    const auto at_a = a->receive_packets();
    ASSERT_TRUE(at_a);
    EXPECT_EQ(at_a->source, kb.public_key());
    EXPECT_EQ(at_a->packets, (std::vector<Bytes>{{9}}));

    // Packets to a key that is not logged in go nowhere; the sender stays connected.
    ASSERT_TRUE(a->send_packets(key_of(3).public_key(), {{5}}));
    // Sent behind the lost packet on the same connection: if {5} had been routed to b, the read
    // below would return it instead of {6}.
    ASSERT_TRUE(a->send_packets(kb.public_key(), {{6}}));
    const auto next = b->receive_packets();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->packets, (std::vector<Bytes>{{6}}));
}

TEST_F(RelayRoutingTest, AccessTokenIsRequiredBeforeTheUpgradeAndNeverLogged) {
    const std::string token = "s3cret-relay-token";
    char path[] = "/tmp/quorvi-relay-token-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The file ends in a newline that the right token lacks; the 101 case holds only if the relay
    // leaves it out of the comparison.
    std::ofstream(path) << token << "\n";
    start_relay({"--access-token-file", path});

    // The wrong token has the right length and differs in its last character alone. The shorter
    // and longer ones would pass a comparison that stops at the end of the shorter string.
    const struct {
        const char* name;
        std::optional<std::string> token;
        unsigned status;
    } cases[] = {
        {"no token", std::nullopt, 401},
        {"wrong token", "s3cret-relay-tokem", 401},
        {"prefix of the token", "s3cret", 401},
        {"token with more", token + "x", 401},
        {"right token", token, 101},
    };
    for (const auto& c : cases) EXPECT_EQ(client()->upgrade("/relay", c.token).status, c.status) << c.name;
    auto a = logged_in(key_of(1), token);
    auto b = logged_in(key_of(2), token);
    ASSERT_TRUE(a->send_packets(key_of(2).public_key(), {{1}}));
    EXPECT_TRUE(b->receive_packets());
    // /ping stays open to the reachability probe, which sends no token.
    EXPECT_EQ(client()->http_get("/ping"), 204u);
    // Stopped first so that the output is complete. The search is for the start that all the
    // tokens share, so a logged wrong one fails the test too.
    relay_->process().stop();
    EXPECT_EQ(relay_->process().output().find("s3cret"), std::string::npos);
    unlink(path);
}

TEST_F(RelayRoutingTest, LoginWithABadSignatureIsRefused) {
    start_relay();
    const auto key = key_of(4);
    enum class Fault { wrong_host, wrong_challenge, other_key, flipped_bit };
    for (const auto fault : {Fault::wrong_host, Fault::wrong_challenge, Fault::other_key, Fault::flipped_bit}) {
        auto c = client();
        ASSERT_EQ(c->upgrade().status, 101u);
        const auto challenge_msg = c->read();
        ASSERT_TRUE(challenge_msg);
        auto challenge = std::get<p2p::RelayChallengeFrame>(*p2p::decode_relay_frame(challenge_msg->bytes)).challenge;
        std::string host = "127.0.0.1";
        // Host and challenge are altered before signing, which gives a genuine signature over the
        // wrong data. The key and the signature byte are altered afterwards, so there the
        // signature no longer fits the login.
        if (fault == Fault::wrong_host) host = "relay.elsewhere";
        if (fault == Fault::wrong_challenge) challenge[0] ^= 1;
        auto login = p2p::sign_relay_login(key, challenge, host);
        if (fault == Fault::other_key) login.key = key_of(5).public_key();
        if (fault == Fault::flipped_bit) login.signature[63] ^= 0x01;
        ASSERT_TRUE(c->write_message(p2p::encode_relay_login(login)));
        EXPECT_FALSE(c->read());
        EXPECT_EQ(c->close_code(), 4001u) << static_cast<int>(fault);
    }
    // The refused logins left nothing behind: packets for that key reach no one, and the key
    // logs in normally.
    auto owner = logged_in(key);
    auto other = logged_in(key_of(6));
    ASSERT_TRUE(other->send_packets(key.public_key(), {{1}}));
    EXPECT_TRUE(owner->receive_packets());
}

TEST_F(RelayRoutingTest, NewerLoginForAKeyReplacesTheOlder) {
    start_relay();
    const auto key = key_of(7);
    auto older = logged_in(key);
    auto newer = logged_in(key);
    // Waits until the relay has closed the older session, so the packet sent later cannot race
    // with the replacement.
    EXPECT_FALSE(older->read());
    EXPECT_EQ(older->close_code(), 4000u);

    auto peer = logged_in(key_of(8));
    ASSERT_TRUE(peer->send_packets(key.public_key(), {{42}}));
    const auto got = newer->receive_packets();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->packets, (std::vector<Bytes>{{42}}));
    // The older session's end did not unbind the newer one.
    older.reset();
    ASSERT_TRUE(peer->send_packets(key.public_key(), {{43}}));
    EXPECT_TRUE(newer->receive_packets());
}

TEST_F(RelayRoutingTest, LoginPassedOnByAnotherRelayIsRefusedAndTheClientKeepsItsPlace) {
    start_relay();
    auto victim_home = logged_in(key_of(1));
    auto peer = logged_in(key_of(2));
    // A relay of the attacker's own, with a certificate for its own name, pipes what its clients
    // send to the victim's home relay. The victim, made to dial it, signs its login for it.
    const auto evil = certs_->server("evil", {"evil.test"}, {"127.0.0.2"}, false);
    TlsPipeRelay pipe("127.0.0.2", evil.cert, evil.key, "127.0.0.1", relay_->port());
    RelayTestClient through({"127.0.0.2", pipe.port(), "127.0.0.2", false, ""});
    EXPECT_FALSE(through.connect_and_login(key_of(1)));
    EXPECT_EQ(through.close_code(), 4001u);
    // The victim's own session is still the key's: it was not replaced, and gets its packets.
    ASSERT_TRUE(peer->send_packets(key_of(1).public_key(), {{0x11}}));
    const auto got = victim_home->receive_packets();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->packets, (std::vector<Bytes>{{0x11}}));
}

TEST_F(RelayRoutingTest, LoginsMustBeSignedForOneOfTheRelaysPublicNames) {
    const struct {
        std::vector<std::string> args;
        std::string host;  // what the client dials and signs
        bool accepted;
    } cases[] = {
        // By default the certificate's names: "localhost" and 127.0.0.1.
        {{}, "127.0.0.1", true},
        {{}, "localhost", true},
        {{}, "relay.example", false},
        // Named ones instead; in any form, as clients sign them.
        {{"--public-name", "Relay.Example."}, "relay.example", true},
        {{"--public-name", "relay.example"}, "127.0.0.1", false},
        {{"--public-name", "*.relays.example"}, "eu.relays.example", true},
        {{"--public-name", "*.relays.example"}, "relays.example", false},
        {{"--public-name", "*.relays.example"}, "a.eu.relays.example", false},
        {{"--public-name", "a.example", "--public-name", "b.example"}, "b.example", true},
    };
    for (const auto& c : cases) {
        start_relay(c.args);
        RelayTestClient login({"127.0.0.1", relay_->port(), c.host, true, ""});
        EXPECT_EQ(login.connect_and_login(key_of(3)), c.accepted) << c.host;
        if (!c.accepted) {
            EXPECT_EQ(login.close_code(), 4001u) << c.host;
        }
        relay_->process().stop();
        // Leaves relay_ empty, so TearDown has nothing to check after this test.
        relay_.reset();
    }
}

TEST_F(RelayRoutingTest, SelfSignedRelayNeedsTheInsecureClient) {
    // Started by hand because start_relay would add the CA's certificate. Port 0 lets the system
    // choose one, which is then read from the output.
    std::vector<std::string> args = {relay_program(), "--listen", "127.0.0.1:0", "--self-signed", "--no-stun"};
    nettest::ChildProcess process("", args);
    ASSERT_TRUE(process.wait_for_output("listening on https://", std::chrono::seconds(10)));
    process.wait_for_output("\n", std::chrono::seconds(1));
    const auto out = process.output();
    // Takes the digits after the last colon, so an address ending in ":40123" gives 40123; stoi
    // stops at the line's end. Output with a later colon would break this.
    const auto port = static_cast<std::uint16_t>(std::stoi(out.substr(out.rfind(':') + 1)));

    RelayTestClient verifying({"127.0.0.1", port, "127.0.0.1", false, ""});
    EXPECT_FALSE(verifying.connect_tls());
    RelayTestClient insecure({"127.0.0.1", port, "127.0.0.1", true, ""});
    EXPECT_TRUE(insecure.connect_and_login(key_of(9)));
}

TEST_F(RelayRoutingTest, SigtermEndsTheRelayWithClientsConnected) {
    start_relay();
    auto a = logged_in(key_of(1));
    auto b = logged_in(key_of(2));
    // TearDown calls stop again on the same process, so it must bear a second call.
    relay_->process().stop();
    EXPECT_NE(relay_->process().output().find("stopped"), std::string::npos);
    EXPECT_FALSE(a->read());
}

}  // namespace
}  // namespace quorvi::relaytest
