// What a peer can make the ICE agent send to addresses that never answer: candidates naming a
// third party, checks from spoofed sources, loopback addresses, and offers made again and again.
// Time is the test's: the agents run on instants it passes in.

#include "core/webrtc/IceAgent.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::webrtc::ice_bounds_test {
namespace {

using boost::asio::ip::make_address;
using namespace wan;
using namespace std::chrono_literals;

const IceCredentials kOurs{"oursours", "ourpasswordourpassword"};
const IceCredentials kTheirs{"them", "theirpasswordtheirpassw"};

Endpoint at(const char* ip, std::uint16_t port) { return Endpoint(make_address(ip), port); }

// An authenticated check as Chromium sends it (USERNAME, network info, role, nomination,
// PRIORITY, integrity, fingerprint): 104 bytes.
std::vector<std::uint8_t> chromium_check(std::uint8_t id) {
    StunTransactionId tx{};
    tx[0] = id;
    return StunMessageBuilder(kStunBindingRequest, tx)
        .add_text(kStunAttrUsername, kOurs.ufrag + ":" + kTheirs.ufrag)
        .add_u32(0xC057, 0x00010000)
        .add_u64(kStunAttrIceControlling, 77)
        .add(kStunAttrUseCandidate, {})
        .add_u32(kStunAttrPriority, 1845501695)
        .finish(kOurs.pwd, true);
}

// One agent as the host's answerer, on the given local addresses.
struct Host {
    IceAgent ice;
    Instant now;
    std::map<Endpoint, std::size_t> datagrams;  // sent, per destination
    std::map<Endpoint, std::size_t> bytes;

    Host(std::vector<Endpoint> locals, IceAgentConfig config = {}, Instant start = std::chrono::steady_clock::now())
        : ice(kOurs, config, 1000), now(start) {
        ice.set_remote_credentials(kTheirs);
        for (const auto& local : locals) ice.add_local_candidate(make_host_candidate(local).value());
    }
    void collect() {
        while (auto t = ice.poll_transmit()) {
            ++datagrams[t->destination];
            bytes[t->destination] += t->data.size();
        }
    }
    // Runs the agent's timers for `span`, answering nothing.
    void run_for(std::chrono::milliseconds span) {
        const auto end = now + span;
        collect();
        while (now < end) {
            const auto next = ice.next_timeout();
            now = next ? std::max(now + 1ms, std::min(*next, end)) : end;
            ice.handle_timeout(now);
            collect();
        }
    }
};

// Candidates naming a third party that never answers: what goes to it stays within twice the
// text the peer sent for it, retransmissions included.
TEST(WebRtcIceBounds, SilentCandidatesGetAtMostTwiceTheirText) {
    Host host({at("10.0.0.1", 40001), at("192.168.7.1", 40002)});
    std::size_t signalled = 0;
    std::vector<Endpoint> third_party;
    for (std::uint16_t i = 0; i < 64; ++i) {
        const auto candidate = make_host_candidate(at(i % 2 ? "10.0.0.9" : "192.168.7.9", 20000 + i)).value();
        ASSERT_TRUE(host.ice.add_remote_candidate(candidate, host.now));
        signalled += format_ice_candidate(candidate).size();
        third_party.push_back(candidate.address);
    }
    host.run_for(30s);
    std::size_t sent = 0;
    for (const auto& target : third_party) sent += host.bytes[target];
    EXPECT_GT(sent, 0u) << "each candidate is checked once";
    EXPECT_LE(sent, 2 * signalled) << "text signalled: " << signalled << " bytes";
}

// One budget for all the agents of a peer, as each new offer makes a new one: at most 300
// checks a minute in all, and room again once the minute has passed.
TEST(WebRtcIceBounds, AgentsOfOnePeerShareOneCheckBudget) {
    IceAgentConfig config;
    config.check_budget = std::make_shared<IceCheckBudget>();
    const auto start = std::chrono::steady_clock::now();
    std::size_t checks = 0;
    auto offer = [&](Instant at_time, std::chrono::milliseconds span) {
        Host host({at("10.0.0.1", 40001)}, config, at_time);
        for (std::uint16_t i = 0; i < 64; ++i)
            host.ice.add_remote_candidate(make_host_candidate(at("10.0.0.9", 20000 + i)).value(), host.now);
        host.run_for(span);
        std::size_t n = 0;
        for (const auto& [target, count] : host.datagrams) n += count;
        return n;
    };
    for (int i = 0; i < 6; ++i) checks += offer(start + i * 2s, 2s);
    EXPECT_EQ(checks, IceCheckBudget::kChecksPerWindow) << "six offers of 64 candidates within 12 s";
    // The minute since the first checks is over: the next offer checks again.
    EXPECT_GT(offer(start + 61s, 2s), 0u);
}

// Authenticated checks from 64 sources that never answer (anyone can put any source on a
// datagram): each gets its answer and one triggered check, never retransmitted by the timer. A
// second check from a source sends that triggered check once more; nothing else goes there.
TEST(WebRtcIceBounds, SpoofedSourcesGetOneAnswerAndOneTriggeredCheck) {
    const auto local = at("10.0.0.1", 40001);
    Host host({local});
    std::vector<Endpoint> sources;
    for (std::uint16_t i = 0; i < 64; ++i) {
        sources.push_back(at("10.0.0.9", 30000 + i));
        host.ice.handle_stun(host.now, local, sources.back(), chromium_check(static_cast<std::uint8_t>(i)));
    }
    host.run_for(20s);
    for (const auto& source : sources) EXPECT_EQ(host.datagrams[source], 2u) << source;

    // A second check from the first source, after its triggered check timed out: answered, and
    // no new triggered check.
    host.ice.handle_stun(host.now, local, sources[0], chromium_check(200));
    host.run_for(20s);
    EXPECT_EQ(host.datagrams[sources[0]], 3u);

    // Checked twice while its triggered check is out: that check goes once more.
    Host again({local});
    const auto source = sources[1];
    again.ice.handle_stun(again.now, local, source, chromium_check(201));
    again.run_for(50ms);
    ASSERT_EQ(again.datagrams[source], 2u);
    again.ice.handle_stun(again.now, local, source, chromium_check(202));
    again.run_for(20s);
    EXPECT_EQ(again.datagrams[source], 4u);
}

struct LoopbackCase {
    std::string name;
    std::optional<std::string> peer;  // the address the signalling came from
    std::string candidate;
    bool taken;
};

// A loopback candidate is taken only when the peer itself is on loopback, and only at its own
// address; the same holds for the sources of checks, which otherwise get no answer at all.
TEST(WebRtcIceBounds, LoopbackAddressesOnlyThePeersOwn) {
    const std::vector<LoopbackCase> cases = {
        {"the peer's own loopback address", "127.0.0.1", "127.0.0.1", true},
        {"another loopback address", "127.0.0.1", "127.0.0.2", false},
        {"another loopback address, mapped", "127.0.0.1", "::ffff:127.0.0.2", false},
        {"IPv6 loopback, peer on IPv4 loopback", "127.0.0.1", "::1", false},
        {"a private address, peer on loopback", "127.0.0.1", "10.0.0.9", true},
        {"loopback, peer on the LAN", "192.168.1.20", "127.0.0.1", false},
        {"the peer's LAN address", "192.168.1.20", "192.168.1.20", true},
        {"no signalling peer given", std::nullopt, "127.0.0.2", true},
    };
    for (const auto& c : cases) {
        IceAgentConfig config;
        if (c.peer) config.signalling_peer = make_address(*c.peer);
        const auto local = at(make_address(c.candidate).is_v6() ? "::1" : "127.0.0.1", 40001);
        Host host({local}, config);
        const auto remote = at(c.candidate.c_str(), 50000);
        const auto candidate = make_host_candidate(remote);
        if (candidate) {
            EXPECT_EQ(host.ice.add_remote_candidate(*candidate, host.now), c.taken) << c.name;
        }

        Host asked({local}, config);
        asked.ice.handle_stun(asked.now, local, remote, chromium_check(1));
        asked.collect();
        EXPECT_EQ(asked.datagrams[remote], c.taken ? 1u : 0u) << c.name;
    }
}

}  // namespace
}  // namespace quorvi::webrtc::ice_bounds_test
