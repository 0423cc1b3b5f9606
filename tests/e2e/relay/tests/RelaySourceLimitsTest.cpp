// One source address attacks the relay; a client from another address gets in on every try.
// The attacker is 127.0.0.2, the legitimate client 127.0.0.3 (both reach the relay on 127.0.0.1
// over loopback).

#include "tests/e2e/relay/tests/RelayTestBase.hpp"
#include "tests/fixtures/relay_attack/RelayAttacker.hpp"

#include <functional>
#include <thread>

namespace quorvi::relaytest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAttackerIp = "127.0.0.2";
constexpr const char* kClientIp = "127.0.0.3";

class RelaySourceLimitsTest : public RelayTestBase {
protected:
    RelayAddress from(const char* source_ip) const {
        auto a = address();
        a.source_ip = source_ip;
        return a;
    }
};

TEST_F(RelaySourceLimitsTest, IdleConnectionsOfOneSourceLeaveThePendingPlacesToOthers) {
    start_relay();
    // More than the relay's pending places, all from one address, never saying a word.
    IdleConnections idle(kAttackerIp, "127.0.0.1", relay_->port(), 1100);
    for (int attempt = 0; attempt < 24; ++attempt) {
        RelayTestClient legit(from(kClientIp));
        ASSERT_EQ(legit.http_get("/ping"), 204u) << "attempt " << attempt;
    }
    auto login = std::make_unique<RelayTestClient>(from(kClientIp));
    EXPECT_TRUE(login->connect_and_login(key_of(1)));
    // The attacker's own address got no more than its share.
    EXPECT_GE(idle.closed_by_relay(), 1100u - 32u);
}

TEST_F(RelaySourceLimitsTest, ConnectionsThatDoNotFinishTheirTlsHandshakeAreClosedSoon) {
    // The login deadline is long; the handshake deadline ends these well before it.
    start_relay({"--login-timeout", "60", "--handshake-timeout", "1"});
    const struct {
        std::string name;
        std::function<void(RelayTestClient&)> stall;
    } cases[] = {
        {"TCP connection that never speaks", [](RelayTestClient&) {}},
        {"half a TLS record", [](RelayTestClient& c) { c.write_raw(std::string("\x16\x03\x01\x02\x00\x01", 6)); }},
    };
    for (const auto& c : cases) {
        // Waits 5 s at most: closed by the handshake deadline, long before the login deadline.
        RelayTestClient attacker(from(kAttackerIp), 5s);
        ASSERT_TRUE(attacker.connect_tcp()) << c.name;
        c.stall(attacker);
        EXPECT_TRUE(attacker.wait_closed_by_relay()) << c.name;
    }
    // Past the handshake the rest of the login deadline holds: a request sent after the
    // handshake deadline is still answered.
    RelayTestClient slow(from(kClientIp));
    EXPECT_EQ(slow.http_get("/ping", 1500ms), 204u);
}

TEST_F(RelaySourceLimitsTest, OneSourceTakesNoMoreThanItsShareOfTheClientPlaces) {
    start_relay({"--max-clients", "96", "--max-clients-per-source", "16"});
    // As many fresh keys as the relay has places, all from one address, each staying logged in.
    const auto attack = mass_login(from(kAttackerIp), 96, true);
    EXPECT_EQ(attack.logged_in, 16u);
    EXPECT_EQ(RelayTestClient(from(kAttackerIp)).upgrade().status, 429u);
    for (int attempt = 0; attempt < 8; ++attempt) {
        RelayTestClient legit(from(kClientIp));
        ASSERT_TRUE(legit.connect_and_login(key_of(1))) << "attempt " << attempt;
    }
}

TEST_F(RelaySourceLimitsTest, OneSourceLogsInNoFasterThanItsRate) {
    start_relay({"--logins-per-source-minute", "20"});
    // Fresh keys logging in and leaving at once, from one address: 20 at once, then one every 3 s.
    const auto start = std::chrono::steady_clock::now();
    const auto churn = mass_login(from(kAttackerIp), 40, false);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(churn.logged_in, 20u + static_cast<std::size_t>(seconds / 3) + 1) << seconds << " s";
    EXPECT_GE(churn.logged_in, 20u);
    // The allowance is spent: the next logins are refused. A loaded machine may stretch the time
    // since the churn's last refusal past the refill interval, which grants one more login per 3 s,
    // so a few are tried, and all the source's logins together stay within the rate.
    std::size_t further = 0;
    bool refused = false;
    for (int attempt = 0; attempt < 5 && !refused; ++attempt) {
        const unsigned status = RelayTestClient(from(kAttackerIp)).upgrade().status;
        if (status == 429u) {
            refused = true;
        } else {
            EXPECT_EQ(status, 101u) << "attempt " << attempt;
            ++further;
        }
    }
    EXPECT_TRUE(refused) << "the source was never refused after its burst";
    const auto total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(churn.logged_in + further, 20u + static_cast<std::size_t>(total / 3) + 1) << total << " s";
    for (int attempt = 0; attempt < 8; ++attempt) {
        RelayTestClient legit(from(kClientIp));
        ASSERT_TRUE(legit.connect_and_login(key_of(1))) << "attempt " << attempt;
    }
}

}  // namespace
}  // namespace quorvi::relaytest
