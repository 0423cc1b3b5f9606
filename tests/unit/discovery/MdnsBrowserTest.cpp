#include "core/discovery/MdnsBrowser.hpp"
#include "tests/unit/discovery/MdnsTestMessages.hpp"

#include <gtest/gtest.h>

namespace quorvi::discovery {
namespace {

using namespace std::chrono_literals;
using testing::Announce;
using testing::name;

class MdnsBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { browser.add_browse(name("_quorvi._udp.local."), stream, t0); }

    std::vector<BrowseEvent> drain() {
        std::vector<BrowseEvent> out;
        while (auto e = stream->next_for(0ms)) out.push_back(*e);
        return out;
    }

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
    browser.on_response(a.message(), t0);
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    const auto& s = std::get<ResolvedService>(events[0]);
    EXPECT_EQ(s.full_name, "quorvi-1a2b3c4d._quorvi._udp.local.");
    EXPECT_EQ(s.port, 9000);
    EXPECT_EQ(s.addresses, std::vector{boost::asio::ip::make_address("10.0.0.2")});
    EXPECT_EQ(s.txt_value("ID"), "1a2b3c4d-1111");
    // The same announcement again changes nothing; a new address is reported.
    browser.on_response(a.message(), t0 + 1s);
    EXPECT_TRUE(drain().empty());
    a.v4 = {{10, 0, 0, 2}, {10, 0, 0, 9}};
    browser.on_response(a.message(), t0 + 1500ms);
    ASSERT_EQ(drain().size(), 1u);
}

TEST_F(MdnsBrowserTest, PtrGoodbyeRemovesAtOnce) {
    Announce a;
    browser.on_response(a.message(), t0);
    drain();
    a.ptr_ttl = 0;
    browser.on_response(a.message(), t0 + 2s);
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ServiceRemoved>(events[0]).full_name, "quorvi-1a2b3c4d._quorvi._udp.local.");
    EXPECT_EQ(browser.instance_count(), 0u);
}

TEST_F(MdnsBrowserTest, AddressesThatExpireWithoutRefreshRemoveTheEntry) {
    // The PTR lives 75 minutes, the address 10 s: the entry goes when the address does.
    Announce a;
    a.addr_ttl = 10;
    browser.on_response(a.message(), t0);
    drain();
    // Refresh queries ask for the address from 80 % of its lifetime on.
    bool asked = false;
    for (auto t = t0 + 1s; t < t0 + 10s; t += 250ms) {
        if (auto q = browser.tick(t)) {
            for (const auto& question : q->questions) asked |= question.type == dns::type::A;
        }
    }
    EXPECT_TRUE(asked);
    EXPECT_TRUE(drain().empty());
    browser.tick(t0 + 10s + 1ms);
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ServiceRemoved>(events[0]));
    // A fresh announcement brings it back.
    browser.on_response(Announce{}.message(), t0 + 11s);
    ASSERT_EQ(drain().size(), 1u);
}

TEST_F(MdnsBrowserTest, AddressGoodbyeAndCacheFlushFollowAnAddressChange) {
    Announce a;
    a.v4 = {{10, 0, 0, 2}, {10, 0, 0, 3}};
    browser.on_response(a.message(), t0);
    drain();
    // Goodbye for one address: reported at once without it.
    Announce bye = a;
    bye.v4 = {{10, 0, 0, 3}};
    bye.addr_ttl = 0;
    auto m = bye.message();
    m.answers.clear();
    m.additionals.erase(m.additionals.begin(), m.additionals.begin() + 2);
    browser.on_response(m, t0 + 5s);
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ResolvedService>(events[0]).addresses, std::vector{boost::asio::ip::make_address("10.0.0.2")});
    // A cache-flush announcement of a new address set replaces the old one a second later.
    Announce moved = a;
    moved.v4 = {{10, 0, 0, 7}};
    browser.on_response(moved.message(), t0 + 10s);
    drain();
    browser.tick(t0 + 11s + 1ms);
    events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ResolvedService>(events[0]).addresses, std::vector{boost::asio::ip::make_address("10.0.0.7")});
}

TEST_F(MdnsBrowserTest, FloodOfNamesStaysBounded) {
    BrowseLimits limits;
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
        if (i % 2 == 0) m.additionals.clear();
        small.on_response(m, t0 + std::chrono::milliseconds(i));
        ASSERT_LE(small.instance_count(), 64u);
        ASSERT_LE(small.host_count(), 64u);
    }
    while (s->next_for(0ms)) {
    }
    EXPECT_EQ(small.instance_count(), 64u);
}

TEST_F(MdnsBrowserTest, MissingRecordsAreAskedForAFewTimesOnly) {
    auto m = Announce{}.message();
    m.additionals.clear();  // a PTR alone
    browser.on_response(m, t0);
    int asked = 0;
    for (auto t = t0; t < t0 + 30s; t += 250ms) {
        if (auto q = browser.tick(t)) {
            for (const auto& question : q->questions) asked += question.type == dns::type::SRV;
        }
    }
    EXPECT_EQ(asked, 4);
    // The answer to one of them resolves the instance.
    browser.on_response(Announce{}.message(), t0 + 30s);
    EXPECT_EQ(drain().size(), 1u);
}

TEST_F(MdnsBrowserTest, OversizedTxtIsIgnored) {
    Announce a;
    a.txt.assign(100, "x=" + std::string(200, 'y'));  // 20,000 bytes of TXT
    browser.on_response(a.message(), t0);
    EXPECT_TRUE(drain().empty());
    a.txt = {"id=ok"};
    browser.on_response(a.message(), t0 + 1s);
    EXPECT_EQ(drain().size(), 1u);
}

TEST_F(MdnsBrowserTest, OtherTypesAndQueriesAreNotCached) {
    Announce a;
    auto m = a.message();
    m.answers[0].name = name("_other._tcp.local.");
    browser.on_response(m, t0);
    EXPECT_EQ(browser.instance_count(), 0u);
    auto q = Announce{}.message();
    q.flags = 0;
    browser.on_response(q, t0);
    EXPECT_EQ(browser.instance_count(), 0u);
}

}  // namespace
}  // namespace quorvi::discovery
