#include "core/webrtc/IceAgent.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <vector>

// GCC 12 warns of members left out of a designated initializer even though they have default
// member initializers (GCC bug 96868); the request shapes below rely on those defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvi::webrtc {
namespace {

using boost::asio::ip::make_address;
using namespace wan;
using namespace std::chrono_literals;

const Endpoint kLocal(make_address("127.0.0.1"), 40001);
const Endpoint kPeer(make_address("127.0.0.1"), 40002);
const IceCredentials kOurs{"ours", "ourpasswordourpassword"};
const IceCredentials kTheirs{"them", "theirpasswordtheirpassw"};
const StunTransactionId kTx = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};

struct RequestShape {
    std::string username = "ours:them";
    std::string key = kOurs.pwd;
    std::optional<std::uint64_t> controlling = 5;
    std::optional<std::uint64_t> controlled;
    bool use_candidate = false;
    bool priority = true;
    std::vector<std::uint16_t> extra;  // empty attributes of these types
};

std::vector<std::uint8_t> request(const RequestShape& shape) {
    StunMessageBuilder builder(kStunBindingRequest, kTx);
    builder.add_text(kStunAttrUsername, shape.username);
    if (shape.priority) builder.add_u32(kStunAttrPriority, 1845501695);
    if (shape.controlling) builder.add_u64(kStunAttrIceControlling, *shape.controlling);
    if (shape.controlled) builder.add_u64(kStunAttrIceControlled, *shape.controlled);
    if (shape.use_candidate) builder.add(kStunAttrUseCandidate, {});
    for (auto type : shape.extra) builder.add_u32(type, 0);
    return builder.finish(shape.key, true);
}

struct Agent {
    IceAgent ice;
    Instant now = std::chrono::steady_clock::now();
    explicit Agent(std::uint64_t tie_breaker = 1000, IceAgentConfig config = {}) : ice(kOurs, config, tie_breaker) {
        ice.set_remote_credentials(kTheirs);
        ice.add_local_candidate(make_host_candidate(kLocal).value());
    }
    std::vector<Transmit> sent() {
        std::vector<Transmit> out;
        while (auto t = ice.poll_transmit()) out.push_back(*std::move(t));
        return out;
    }
    // Feeds a request as the peer and returns the decoded answers.
    std::vector<StunMessage> ask(const std::vector<std::uint8_t>& datagram) {
        EXPECT_EQ(ice.claims(datagram), datagram.size() > 0);
        ice.handle_stun(now, kLocal, kPeer, datagram);
        std::vector<StunMessage> answers;
        for (const auto& t : sent()) {
            auto m = decode_stun_message(t.data);
            EXPECT_TRUE(m && stun_integrity_valid(t.data, *m, kOurs.pwd) && stun_fingerprint_valid(t.data, *m));
            EXPECT_EQ(t.destination, kPeer);
            answers.push_back(*m);
        }
        return answers;
    }
};

TEST(WebRtcIceRequests, AuthenticatedCheckGetsSuccessWithMappedAddress) {
    Agent agent;
    const auto answers = agent.ask(request({}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, kStunBindingSuccess);
    EXPECT_EQ(answers[0].transaction_id, kTx);
    EXPECT_EQ(answers[0].xor_mapped_address(), kPeer);
    EXPECT_EQ(agent.ice.remote_candidate_count(), 1u);  // learned as peer-reflexive
}

TEST(WebRtcIceRequests, UnauthenticatedChecksGetNothingAndAddNoCandidate) {
    const std::vector<std::pair<std::string, RequestShape>> cases = {
        {"wrong password", {.key = "wrongpasswordwrongpassw"}},
        {"their password", {.key = kTheirs.pwd}},
        {"other ufrag", {.username = "xurs:them"}},
        {"ufrag prefix only", {.username = "oursx:them"}},
        {"no colon", {.username = "ours"}},
    };
    for (const auto& [name, shape] : cases) {
        Agent agent;
        const auto datagram = request(shape);
        agent.ice.handle_stun(agent.now, kLocal, kPeer, datagram);
        EXPECT_TRUE(agent.sent().empty()) << name;
        EXPECT_EQ(agent.ice.remote_candidate_count(), 0u) << name;
        agent.ice.handle_timeout(agent.now + 1s);
        EXPECT_TRUE(agent.sent().empty()) << name;
    }
}

TEST(WebRtcIceRequests, UnknownAttributes) {
    Agent optional_agent;
    // Chromium's network-info attribute is optional (0x8000 and up): skipped.
    auto answers = optional_agent.ask(request({.extra = {0xC057, 0xC059}}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, kStunBindingSuccess);

    Agent required_agent;
    answers = required_agent.ask(request({.extra = {0x0030}}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, kStunBindingError);
    EXPECT_EQ(answers[0].error_code(), 420u);
    ASSERT_TRUE(answers[0].find(kStunAttrUnknownAttributes));
    EXPECT_EQ(answers[0].find(kStunAttrUnknownAttributes)->value, (std::vector<std::uint8_t>{0x00, 0x30}));

    Agent no_priority;
    answers = no_priority.ask(request({.priority = false}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error_code(), 400u);
}

struct RoleCase {
    std::string name;
    std::uint64_t ours;
    std::optional<std::uint64_t> their_controlling, their_controlled;
    std::optional<unsigned> error;  // 487 or success
    bool controlling_after;
};

TEST(WebRtcIceRoles, ConflictsSettledByTieBreaker) {
    const std::vector<RoleCase> cases = {
        {"controlling peer, no conflict", 1000, 5000, std::nullopt, std::nullopt, false},
        {"both controlled, theirs larger", 1000, std::nullopt, 5000, 487u, false},
        {"both controlled, ours larger", 9000, std::nullopt, 5000, std::nullopt, true},
        {"both controlled, equal", 5000, std::nullopt, 5000, std::nullopt, true},
    };
    for (const auto& c : cases) {
        Agent agent(c.ours);
        const auto answers = agent.ask(request({.controlling = c.their_controlling, .controlled = c.their_controlled}));
        ASSERT_EQ(answers.size(), 1u) << c.name;
        if (c.error) EXPECT_EQ(answers[0].error_code(), *c.error) << c.name;
        else EXPECT_EQ(answers[0].type, kStunBindingSuccess) << c.name;
        EXPECT_EQ(agent.ice.controlling(), c.controlling_after) << c.name;
    }
    // Once controlling, a controlling peer with the smaller tie-breaker gets 487; a larger one
    // makes us controlled again.
    Agent agent(9000);
    agent.ask(request({.controlling = std::nullopt, .controlled = 5000}));
    ASSERT_TRUE(agent.ice.controlling());
    auto answers = agent.ask(request({.controlling = 100}));
    EXPECT_EQ(answers.at(0).error_code(), 487u);
    EXPECT_TRUE(agent.ice.controlling());
    answers = agent.ask(request({.controlling = 99999}));
    EXPECT_EQ(answers.at(0).type, kStunBindingSuccess);
    EXPECT_FALSE(agent.ice.controlling());
}

// A 487 answer to our own check switches our role and repeats the check.
TEST(WebRtcIceRoles, ErrorAnswerToOurCheckSwitchesRole) {
    Agent agent;
    agent.ice.add_remote_candidate(make_host_candidate(kPeer).value(), agent.now);
    agent.ice.handle_timeout(agent.now);
    auto checks = agent.sent();
    ASSERT_EQ(checks.size(), 1u);
    const auto check = decode_stun_message(checks[0].data).value();
    EXPECT_TRUE(check.tie_breaker(kStunAttrIceControlled));
    const auto error = StunMessageBuilder(kStunBindingError, check.transaction_id).add_error_code(487, "Role Conflict").finish(kTheirs.pwd, true);
    agent.ice.handle_stun(agent.now, kLocal, kPeer, error);
    EXPECT_TRUE(agent.ice.controlling());
    agent.now += 50ms;
    agent.ice.handle_timeout(agent.now);
    checks = agent.sent();
    ASSERT_FALSE(checks.empty());
    const auto retry = decode_stun_message(checks.back().data).value();
    EXPECT_TRUE(retry.tie_breaker(kStunAttrIceControlling));
    EXPECT_TRUE(retry.find(kStunAttrUseCandidate));
}

// The peer checks from an address it never signalled, nominating at once (as Chromium does): we
// learn the candidate, send a triggered check there, and select the pair once it succeeds.
TEST(WebRtcIceNomination, PeerReflexiveCheckWithNominationConnects) {
    Agent agent;
    EXPECT_EQ(agent.ask(request({.use_candidate = true})).size(), 1u);
    EXPECT_EQ(agent.ice.state(), IceConnectionState::Checking);
    EXPECT_FALSE(agent.ice.selected_pair());
    agent.ice.handle_timeout(agent.now);
    const auto checks = agent.sent();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].source, kLocal);
    EXPECT_EQ(checks[0].destination, kPeer);
    const auto check = decode_stun_message(checks[0].data).value();
    EXPECT_TRUE(stun_integrity_valid(checks[0].data, check, kTheirs.pwd));
    EXPECT_EQ(check.username(), "them:ours");
    EXPECT_FALSE(check.find(kStunAttrUseCandidate));

    // A response over other addresses than the check took does not count.
    const auto success = StunMessageBuilder(kStunBindingSuccess, check.transaction_id).add_xor_mapped_address(kLocal).finish(kTheirs.pwd, true);
    const auto forged = StunMessageBuilder(kStunBindingSuccess, check.transaction_id).add_xor_mapped_address(kLocal).finish("wrongwrongwrongwrongwrong", true);
    agent.ice.handle_stun(agent.now, kLocal, kPeer, forged);
    EXPECT_FALSE(agent.ice.selected_pair());
    agent.ice.handle_stun(agent.now, kLocal, kPeer, success);
    ASSERT_TRUE(agent.ice.selected_pair());
    EXPECT_EQ(*agent.ice.selected_pair(), std::pair(kLocal, kPeer));
    EXPECT_EQ(agent.ice.state(), IceConnectionState::Connected);
}

// A later nomination (aiortc's way): checks without USE-CANDIDATE first, then one with it on a
// pair that already succeeded.
TEST(WebRtcIceNomination, LaterNominationOfSucceededPair) {
    Agent agent;
    agent.ask(request({}));
    agent.ice.handle_timeout(agent.now);
    const auto check = decode_stun_message(agent.sent().at(0).data).value();
    agent.ice.handle_stun(agent.now, kLocal, kPeer,
                          StunMessageBuilder(kStunBindingSuccess, check.transaction_id).add_xor_mapped_address(kLocal).finish(kTheirs.pwd, true));
    EXPECT_FALSE(agent.ice.selected_pair());
    agent.ask(request({.use_candidate = true}));
    EXPECT_TRUE(agent.ice.selected_pair());
}

TEST(WebRtcIceConsent, SilenceDisconnectsWithinTimeout) {
    IceAgentConfig config;
    config.consent_timeout = 3s;
    Agent agent(1000, config);
    agent.ask(request({.use_candidate = true}));
    agent.ice.handle_timeout(agent.now);
    const auto check = decode_stun_message(agent.sent().at(0).data).value();
    agent.ice.handle_stun(agent.now, kLocal, kPeer,
                          StunMessageBuilder(kStunBindingSuccess, check.transaction_id).add_xor_mapped_address(kLocal).finish(kTheirs.pwd, true));
    ASSERT_EQ(agent.ice.state(), IceConnectionState::Connected);
    const auto connected_at = agent.now;
    // Answered consent checks keep the pair for longer than the timeout.
    while (agent.now < connected_at + 7s) {
        agent.now = *agent.ice.next_timeout();
        agent.ice.handle_timeout(agent.now);
        for (const auto& t : agent.sent()) {
            const auto m = decode_stun_message(t.data).value();
            agent.ice.handle_stun(agent.now, kLocal, kPeer,
                                  StunMessageBuilder(kStunBindingSuccess, m.transaction_id).add_xor_mapped_address(kLocal).finish(kTheirs.pwd, true));
        }
    }
    EXPECT_EQ(agent.ice.state(), IceConnectionState::Connected);
    // Then silence: disconnected after the timeout, not before.
    const auto silent_from = agent.now;
    while (agent.ice.state() == IceConnectionState::Connected) {
        ASSERT_LT(agent.now, silent_from + 5s) << "waited for the consent loss";
        agent.now = *agent.ice.next_timeout();
        agent.ice.handle_timeout(agent.now);
        agent.sent();
    }
    EXPECT_EQ(agent.ice.state(), IceConnectionState::Disconnected);
    EXPECT_GE(agent.now - silent_from, 2s);
    EXPECT_LE(agent.now - silent_from, 3s + 50ms);
    EXPECT_FALSE(agent.ice.selected_pair());
}

TEST(WebRtcIceCandidates, RemoteCandidatesCapped) {
    Agent agent;
    for (int i = 0; i < 100; ++i)
        agent.ice.add_remote_candidate(make_host_candidate(Endpoint(make_address("127.0.0.1"), static_cast<std::uint16_t>(10000 + i))).value(), agent.now);
    EXPECT_EQ(agent.ice.remote_candidate_count(), 64u);
    // A check from a 65th address is answered but learns nothing.
    const auto datagram = request({});
    agent.ice.handle_stun(agent.now, kLocal, Endpoint(make_address("127.0.0.1"), 30000), datagram);
    EXPECT_EQ(agent.sent().size(), 1u);
    EXPECT_EQ(agent.ice.remote_candidate_count(), 64u);
}

}  // namespace
}  // namespace quorvi::webrtc
