/*
 * Drives an MdnsBrowser by hand, without sockets or waiting. Responses go in through on_response,
 * the current time is passed as an argument, and tick returns the queries to send and carries out
 * expiry. Results come out as ResolvedService and ServiceRemoved events on the BrowseStream given
 * to add_browse. Tests empty that stream between steps, so that a check sees only the events of
 * the step before it.
 */
#include "core/discovery/MdnsBrowser.hpp"
#include "tests/unit/discovery/MdnsTestMessages.hpp"

#include <gtest/gtest.h>

namespace quorvi::discovery {
namespace {

using namespace std::chrono_literals;
using testing::Announce;
using testing::name;

// The sender of the test's responses.
const boost::asio::ip::address kNeighbour = boost::asio::ip::make_address("10.0.0.2");

class MdnsBrowserTest : public ::testing::Test {
protected:
    // The type has to be registered before a response arrives, since records of types nobody
    // browses are not cached.
    void SetUp() override { browser.add_browse(name("_quorvi._udp.local."), stream, t0); }

    // Takes what is queued at this moment, in order, and leaves the stream empty. The zero timeout
    // keeps it from blocking when there is nothing.
    std::vector<BrowseEvent> drain() {
        std::vector<BrowseEvent> out;
        while (auto e = stream->next_for(0ms)) out.push_back(*e);
        return out;
    }

    // Only a starting point: the tests add offsets to it and never sleep, so 75 minutes pass in an
    // instant.
    MdnsBrowser::Clock::time_point t0 = MdnsBrowser::Clock::now();
    std::shared_ptr<BrowseStream> stream = std::make_shared<BrowseStream>();
    MdnsBrowser browser;
};

TEST_F(MdnsBrowserTest, FirstTickAsksForTheTypeAndAnAnnouncementResolves) {
    const auto q = browser.tick(t0);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->questions.size(), 1u);
    EXPECT_EQ(q->questions[0].name, name("_quorvi._udp.local."));
    EXPECT_EQ(q->questions[0].type, dns::type::PTR);

    Announce a;
    browser.on_response(a.message(), t0, kNeighbour);
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    const auto& s = std::get<ResolvedService>(events[0]);
    EXPECT_EQ(s.full_name, "quorvi-1a2b3c4d._quorvi._udp.local.");
    EXPECT_EQ(s.port, 9000);
    EXPECT_EQ(s.addresses, std::vector{boost::asio::ip::make_address("10.0.0.2")});
    // Asked for in upper case on purpose: TXT keys match without regard to case.
    EXPECT_EQ(s.txt_value("ID"), "1a2b3c4d-1111");
    // The same announcement again changes nothing; a new address is reported.
    browser.on_response(a.message(), t0 + 1s, kNeighbour);
    EXPECT_TRUE(drain().empty());
    a.v4 = {{10, 0, 0, 2}, {10, 0, 0, 9}};
    browser.on_response(a.message(), t0 + 1500ms, kNeighbour);
    ASSERT_EQ(drain().size(), 1u);
}

TEST_F(MdnsBrowserTest, PtrGoodbyeRemovesAtOnce) {
    Announce a;
    browser.on_response(a.message(), t0, kNeighbour);
    drain();
    // A lifetime of zero is the mDNS goodbye. The removal comes out of on_response itself, with no
    // tick in between.
    a.ptr_ttl = 0;
    browser.on_response(a.message(), t0 + 2s, kNeighbour);
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ServiceRemoved>(events[0]).full_name, "quorvi-1a2b3c4d._quorvi._udp.local.");
    EXPECT_EQ(browser.instance_count(), 0u);
}

TEST_F(MdnsBrowserTest, AddressesThatExpireWithoutRefreshRemoveTheEntry) {
    // The PTR lives 75 minutes, the address 10 s: the entry goes when the address does.
    Announce a;
    a.addr_ttl = 10;
    browser.on_response(a.message(), t0, kNeighbour);
    drain();
    // Refresh queries ask for the address from 80 % of its lifetime on.
    bool asked = false;
    // Steps of 250 ms that end before the address expires at 10 s. The refresh window opens at 8
    // s, so several ticks fall inside it.
    for (auto t = t0 + 1s; t < t0 + 10s; t += 250ms) {
        if (auto q = browser.tick(t)) {
            for (const auto& question : q->questions) asked |= question.type == dns::type::A;
        }
    }
    EXPECT_TRUE(asked);
    EXPECT_TRUE(drain().empty());
    // One millisecond past the lifetime. Expiry is noticed in tick, so without this call no
    // removal would be reported.
    browser.tick(t0 + 10s + 1ms);
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ServiceRemoved>(events[0]));
    // A fresh announcement brings it back.
    browser.on_response(Announce{}.message(), t0 + 11s, kNeighbour);
    ASSERT_EQ(drain().size(), 1u);
}

TEST_F(MdnsBrowserTest, AddressGoodbyeAndCacheFlushFollowAnAddressChange) {
    Announce a;
    a.v4 = {{10, 0, 0, 2}, {10, 0, 0, 3}};
    browser.on_response(a.message(), t0, kNeighbour);
    drain();
    // Goodbye for one address: reported at once without it.
    Announce bye = a;
    bye.v4 = {{10, 0, 0, 3}};
    bye.addr_ttl = 0;
    auto m = bye.message();
    m.answers.clear();
    // With the answers and the first two additionals gone, only the address goodbye should remain.
    // This depends on the order in which message() adds its records.
    m.additionals.erase(m.additionals.begin(), m.additionals.begin() + 2);
    browser.on_response(m, t0 + 5s, kNeighbour);
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ResolvedService>(events[0]).addresses, std::vector{boost::asio::ip::make_address("10.0.0.2")});
    // A cache-flush announcement of a new address set replaces the old one a second later.
    Announce moved = a;
    moved.v4 = {{10, 0, 0, 7}};
    browser.on_response(moved.message(), t0 + 10s, kNeighbour);
    // Discards whatever the new address caused at once, so that the next check sees only the event
    // of the old addresses running out.
    drain();
    browser.tick(t0 + 11s + 1ms);
    events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ResolvedService>(events[0]).addresses, std::vector{boost::asio::ip::make_address("10.0.0.7")});
}

TEST_F(MdnsBrowserTest, FloodOfNamesStaysBounded) {
    BrowseLimits limits;
    // A small bound, so that the 10,000 names overrun it many times.
    limits.max_instances = 64;
    MdnsBrowser small(limits);
    auto s = std::make_shared<BrowseStream>();
    small.add_browse(name("_quorvi._udp.local."), s, t0);
    // 10,000 distinct names, half with only a PTR and half fully resolvable.
    for (int i = 0; i < 10000; ++i) {
        Announce a;
        a.instance = "flood-" + std::to_string(i);
        a.host = a.instance + ".local.";
        a.txt = {"id=" + std::to_string(i)};
        auto m = a.message();
        // A PTR alone leaves the instance unresolved, so the bound is tested with both unresolved
        // and resolved entries in the cache.
        if (i % 2 == 0) m.additionals.clear();
        small.on_response(m, t0 + std::chrono::milliseconds(i), kNeighbour);
        ASSERT_LE(small.instance_count(), 64u);
        ASSERT_LE(small.host_count(), 64u);
    }
    while (s->next_for(0ms)) {
    }
    EXPECT_EQ(small.instance_count(), 64u);
}

// A fake service of a flood: resolvable, every record with the largest lifetime.
dns::Message fake_service(int i) {
    Announce a;
    a.instance = "fake-" + std::to_string(i);
    a.host = a.instance + ".local.";
    a.txt = {"id=fake-" + std::to_string(i)};
    // About 136 years in seconds, so within a test these records never run out by their own
    // lifetime.
    a.ptr_ttl = a.srv_ttl = a.txt_ttl = a.addr_ttl = 0xFFFFFFFFu;
    return a.message();
}

TEST_F(MdnsBrowserTest, LifetimesBeyondSeventyFiveMinutesAreCut) {
    browser.on_response(fake_service(0), t0, kNeighbour);
    ASSERT_EQ(drain().size(), 1u);
    // Still present one second before the cap of 4500 s, and gone just after it, which shows that
    // the cap and not the announced lifetime decides.
    browser.tick(t0 + 75min - 1s);
    EXPECT_TRUE(drain().empty());
    browser.tick(t0 + 75min + 1ms);
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ServiceRemoved>(events[0]));
    EXPECT_EQ(browser.instance_count(), 0u);
}

// 600 resolvable fake services fill the cache, from one sender or spread over six; a new device
// from another address is still resolved, and the cache stays within its bounds.
TEST_F(MdnsBrowserTest, AFloodOfResolvedServicesLeavesRoomForANewDevice) {
    for (const int senders : {1, 6}) {
        // A new browser for each number of senders, so that the second round does not start with a
        // full cache.
        MdnsBrowser flooded;
        auto events = std::make_shared<BrowseStream>();
        flooded.add_browse(name("_quorvi._udp.local."), events, t0);
        for (int i = 0; i < 600; ++i) {
            const auto sender = boost::asio::ip::make_address("10.0.9." + std::to_string(1 + i % senders));
            flooded.on_response(fake_service(i), t0 + std::chrono::milliseconds(i), sender);
            ASSERT_LE(flooded.instance_count(), BrowseLimits{}.max_instances);
        }
        // One sender can fill no more than its own share; several together are held by the overall
        // limit. The smaller of the two bounds is what the cache holds.
        EXPECT_EQ(flooded.instance_count(),
                  std::min<std::size_t>(BrowseLimits{}.max_instances, senders * BrowseLimits{}.max_per_source))
            << senders << " senders";
        std::size_t resolved = 0;
        std::size_t removed = 0;
        while (auto e = events->next_for(0ms)) {
            resolved += std::holds_alternative<ResolvedService>(*e);
            removed += std::holds_alternative<ServiceRemoved>(*e);
        }
        // What had to go for a newer fake was reported removed.
        EXPECT_EQ(resolved - removed, flooded.instance_count()) << senders << " senders";

        // kNeighbour is none of the flooding addresses, so its own share is still unused even when
        // the cache as a whole is full.
        flooded.on_response(Announce{}.message(), t0 + 1s, kNeighbour);
        bool listed = false;
        while (auto e = events->next_for(0ms)) {
            if (const auto* s = std::get_if<ResolvedService>(&*e)) listed |= s->txt_value("id") == "1a2b3c4d-1111";
        }
        EXPECT_TRUE(listed) << senders << " senders";
    }
}

TEST_F(MdnsBrowserTest, MissingRecordsAreAskedForAFewTimesOnly) {
    auto m = Announce{}.message();
    m.additionals.clear();  // a PTR alone
    browser.on_response(m, t0, kNeighbour);
    int asked = 0;
    // 120 ticks over 30 seconds, yet the SRV record is asked for in only four of them. An instance
    // that never answers does not cause endless queries.
    for (auto t = t0; t < t0 + 30s; t += 250ms) {
        if (auto q = browser.tick(t)) {
            for (const auto& question : q->questions) asked += question.type == dns::type::SRV;
        }
    }
    EXPECT_EQ(asked, 4);
    // The answer to one of them resolves the instance.
    browser.on_response(Announce{}.message(), t0 + 30s, kNeighbour);
    // Exactly one event also shows that the lone PTR had reported nothing earlier.
    EXPECT_EQ(drain().size(), 1u);
}

TEST_F(MdnsBrowserTest, OversizedTxtIsIgnored) {
    Announce a;
    // Each string fits the 255-byte limit, so it is the total size that gets the record ignored.
    a.txt.assign(100, "x=" + std::string(200, 'y'));  // 20,000 bytes of TXT
    browser.on_response(a.message(), t0, kNeighbour);
    EXPECT_TRUE(drain().empty());
    // The same instance with a normal TXT resolves, so the ignored record does not block a later
    // good one.
    a.txt = {"id=ok"};
    browser.on_response(a.message(), t0 + 1s, kNeighbour);
    EXPECT_EQ(drain().size(), 1u);
}

TEST_F(MdnsBrowserTest, OtherTypesAndQueriesAreNotCached) {
    Announce a;
    auto m = a.message();
    // Only the answer's name changes; the additionals still describe a complete service, but
    // without a PTR of the browsed type nothing is kept.
    m.answers[0].name = name("_other._tcp.local.");
    browser.on_response(m, t0, kNeighbour);
    EXPECT_EQ(browser.instance_count(), 0u);
    auto q = Announce{}.message();
    // Clears the response flag, which turns the same records into a query.
    q.flags = 0;
    browser.on_response(q, t0, kNeighbour);
    EXPECT_EQ(browser.instance_count(), 0u);
}

}  // namespace
}  // namespace quorvi::discovery
