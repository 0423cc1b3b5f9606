// The relay client against a relay that breaks the protocol: each time the client drops the
// connection with a clear reason, is never online on it, and tries again later.

#include "tests/e2e/relay_client/support/HostileRelay.hpp"
#include "tests/e2e/relay_client/tests/RelayClientTestBase.hpp"
#include "tests/support/ParamName.hpp"

namespace quorvi::relaytest {
namespace {

using namespace std::chrono_literals;

struct HostileCase {
    std::string name;
    HostileBehavior behavior;
    std::vector<std::string> errors;  // what the client may report (prefixes)
    bool logs_in;       // whether the client counts as online before the breach
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class RelayClientHostileTest : public RelayClientTestBase, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(RelayClientHostileTest, DropsTheConnectionWithAClearReasonAndTriesAgain) {
    const auto& c = GetParam();
    HostileRelay relay(c.behavior, relay_cert());
    auto options = quick_client_options();
    options.login_timeout = 1s;
    RelayClientHarness client(client_key(1), {relay_config(relay.url())}, false, options);

    ASSERT_TRUE(client.wait_statuses([](const auto& s) { return s.at(0).attempts >= 3 && !s.at(0).last_error.empty(); }))
        << client.statuses().at(0).last_error;
    const auto status = client.statuses().at(0);
    EXPECT_TRUE(std::ranges::any_of(c.errors, [&](const auto& e) { return status.last_error.starts_with(e); }))
        << status.last_error;
    EXPECT_GE(relay.connections(), 2u);
    if (!c.logs_in) {
        EXPECT_EQ(status.packets_received, 0u);
        EXPECT_FALSE(client.online());
    }
}

const std::vector<HostileCase> kHostileCases = {
    {"NoTls", HostileBehavior::no_tls, {"TLS handshake failed"}, false},
    {"StalledTls", HostileBehavior::stalled_tls, {"connect timed out"}, false},
    {"UpgradeRefused", HostileBehavior::upgrade_refused, {"relay declined the WebSocket upgrade (500)"}, false},
    {"NoChallenge", HostileBehavior::no_challenge, {"relay login timed out (no challenge)"}, false},
    {"GarbageChallenge", HostileBehavior::garbage_challenge, {"relay sent something other than its challenge"}, false},
    {"TextChallenge", HostileBehavior::text_challenge, {"relay sent something other than its challenge"}, false},
    {"PacketsBeforeLoginOk", HostileBehavior::packets_before_login_ok,
     {"relay answered the login with something else"}, false},
    {"GarbageAfterLogin", HostileBehavior::garbage_after_login,
     {"relay sent a malformed frame: malformed packet length"}, true},
    {"OversizedAfterLogin", HostileBehavior::oversized_after_login,
     // The relay goes on writing while the client closes: the TLS teardown may fail first.
     {"relay sent an oversized message", "relay connection lost"}, true},
    {"TextAfterLogin", HostileBehavior::text_after_login, {"relay sent a text message"}, true},
};

INSTANTIATE_TEST_SUITE_P(Behaviors, RelayClientHostileTest, ::testing::ValuesIn(kHostileCases),
                         quorvi::test::CaseName{});

}  // namespace
}  // namespace quorvi::relaytest
