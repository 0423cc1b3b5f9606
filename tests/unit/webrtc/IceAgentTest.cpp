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

std::vector<std::uint8_t> success_for(const StunMessage& check) {
    return StunMessageBuilder(kStunBindingSuccess, check.transaction_id).add_xor_mapped_address(kLocal).finish(kTheirs.pwd, true);
}

// Connects the agent on (kLocal, kPeer) as Chromium does: a nominating check, then our triggered
// check answered at once.
void connect(Agent& agent) {
    agent.ask(request({.use_candidate = true}));
    agent.ice.handle_timeout(agent.now);
    const auto check = decode_stun_message(agent.sent().at(0).data).value();
    agent.ice.handle_stun(agent.now, kLocal, kPeer, success_for(check));
    ASSERT_EQ(agent.ice.state(), IceConnectionState::Connected);
}

// During a transfer the answers to our consent checks queue behind channel data on both sides,
// for up to a second when the machine is loaded. An answer that comes late but within the
// consent timeout still proves consent; only answers later than that do not.
TEST(WebRtcIceConsent, LateAnswersKeepConsentWithinTheTimeout) {
    struct Case {
        std::chrono::milliseconds delay;
        bool stays_connected;
    };
    // Consent checks start an interval (0.8 to 1.2 s) apart, so answers up to 1.8 s late keep a 3 s
    // timeout; answers later than the timeout never count.
    const std::vector<Case> cases = {{0ms, true}, {150ms, true}, {900ms, true}, {1700ms, true}, {3500ms, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("answers " + std::to_string(c.delay.count()) + " ms late");
        IceAgentConfig config;
        config.consent_timeout = 3s;
        Agent agent(1000, config);
        connect(agent);
        if (HasFatalFailure()) return;
        const auto connected_at = agent.now;
        std::vector<std::pair<Instant, std::vector<std::uint8_t>>> answers;  // due, datagram
        while (agent.now < connected_at + 10s && agent.ice.state() == IceConnectionState::Connected) {
            auto next = agent.ice.next_timeout().value();
            for (const auto& [due, datagram] : answers) next = std::min(next, due);
            agent.now = next;
            agent.ice.handle_timeout(agent.now);
            for (auto it = answers.begin(); it != answers.end();) {
                if (it->first > agent.now) {
                    ++it;
                    continue;
                }
                if (agent.ice.claims(it->second)) agent.ice.handle_stun(agent.now, kLocal, kPeer, it->second);
                it = answers.erase(it);
            }
            for (const auto& t : agent.sent()) {
                const auto m = decode_stun_message(t.data).value();
                if (m.type == kStunBindingRequest) answers.emplace_back(agent.now + c.delay, success_for(m));
            }
        }
        EXPECT_EQ(agent.ice.state() == IceConnectionState::Connected, c.stays_connected)
            << "state " << ice_state_name(agent.ice.state()) << " after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(agent.now - connected_at).count() << " ms";
    }
}

// Without consent the agent still answers the peer's checks (so that the peer does not lose its
// own consent on our account) and keeps checking; an answered consent check restores the pair.
TEST(WebRtcIceConsent, DisconnectedAgentAnswersChecksAndResumes) {
    IceAgentConfig config;
    config.consent_timeout = 3s;
    Agent agent(1000, config);
    connect(agent);
    if (HasFatalFailure()) return;
    const auto silent_from = agent.now;
    while (agent.ice.state() != IceConnectionState::Disconnected) {
        ASSERT_LT(agent.now, silent_from + 5s) << "waited for the consent loss";
        agent.now = *agent.ice.next_timeout();
        agent.ice.handle_timeout(agent.now);
        agent.sent();
    }
    ASSERT_FALSE(agent.ice.selected_pair());

    // The peer's check is answered, but neither restores the pair nor learns a new address.
    const auto answers = agent.ask(request({.use_candidate = true}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, kStunBindingSuccess);
    EXPECT_EQ(agent.ice.state(), IceConnectionState::Disconnected);
    const Endpoint other(make_address("127.0.0.1"), 40003);
    agent.ice.handle_stun(agent.now, kLocal, other, request({.use_candidate = true}));
    EXPECT_EQ(agent.sent().size(), 1u);
    EXPECT_FALSE(agent.ice.is_known_remote(other));

    // Our consent checks go on; the first one answered brings the pair back.
    std::optional<StunMessage> check;
    while (!check) {
        ASSERT_LT(agent.now, silent_from + 8s) << "waited for a consent check while disconnected";
        agent.now = agent.ice.next_timeout().value();
        agent.ice.handle_timeout(agent.now);
        for (const auto& t : agent.sent()) {
            EXPECT_EQ(t.destination, kPeer);
            if (auto m = decode_stun_message(t.data); m && m->type == kStunBindingRequest) check = *m;
        }
    }
    EXPECT_TRUE(check->username() == "them:ours");
    agent.ice.handle_stun(agent.now, kLocal, kPeer, success_for(*check));
    EXPECT_EQ(agent.ice.state(), IceConnectionState::Connected);
    EXPECT_EQ(agent.ice.selected_pair(), std::pair(kLocal, kPeer));
    std::vector<IceConnectionState> changes;
    while (auto change = agent.ice.poll_state_change()) changes.push_back(*change);
    EXPECT_EQ(changes, (std::vector{IceConnectionState::Checking, IceConnectionState::Connected,
                                    IceConnectionState::Disconnected, IceConnectionState::Connected}));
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
