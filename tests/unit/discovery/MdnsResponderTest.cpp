/*
 * Checks which questions the responder answers, with which records and lifetimes, and which
 * service descriptions are refused before they reach it. Each responder test registers the same
 * service, builds a one-question message and inspects the reply, which is empty when there is
 * nothing to say. No socket or clock takes part: the addresses are passed to every call, and a
 * record's age is expressed through its ttl.
 */
#include "core/discovery/MdnsResponder.hpp"
#include "tests/unit/discovery/MdnsTestMessages.hpp"

#include <gtest/gtest.h>

namespace quorvi::discovery {
namespace {

using testing::name;
namespace ip = boost::asio::ip;

ServiceInfo service() {
    // The result of make is dereferenced unchecked, so these arguments must stay within the limits
    // that ServiceInfoTest probes.
    return *ServiceInfo::make("_quorvi._udp.local.", "quorvi-1a2b3c4d", "quorvi-1a2b3c4d.local.", 9000,
                              {{"v", "1"}, {"id", "1a2b3c4d-1"}});
}

// One IPv4 and one IPv6 address, so a reply with addresses holds exactly one A and one AAAA
// record.
const InterfaceAddresses kAddrs{{ip::make_address("10.0.0.5"), ip::make_address("fd00::5")}};

dns::Message query(const char* n, std::uint16_t t) {
    dns::Message q;
    q.questions.push_back({name(n), t, dns::kClassIn, false});
    return q;
}

std::size_t count(const std::vector<dns::Record>& rs, std::uint16_t t) {
    return static_cast<std::size_t>(std::count_if(rs.begin(), rs.end(), [&](const auto& r) { return r.type == t; }));
}

TEST(MdnsResponderTest, AnswersTheBrowseWithEverythingNeededToResolve) {
    MdnsResponder r;
    r.add(service());
    const auto a = r.answer(query("_quorvi._udp.local.", dns::type::PTR), kAddrs);
    // Fatal, because the lines below dereference the reply and index its first answer.
    ASSERT_TRUE(a);
    ASSERT_EQ(a->answers.size(), 1u);
    EXPECT_EQ(a->answers[0].ttl, kOtherRecordTtl);
    // Several hosts may own a PTR under the same type name. A cache-flush bit here would make
    // listeners drop the other hosts' entries.
    EXPECT_FALSE(a->answers[0].cache_flush);
    EXPECT_EQ(count(a->additionals, dns::type::SRV), 1u);
    EXPECT_EQ(count(a->additionals, dns::type::TXT), 1u);
    EXPECT_EQ(count(a->additionals, dns::type::A), 1u);
    EXPECT_EQ(count(a->additionals, dns::type::AAAA), 1u);
    for (const auto& rec : a->additionals) {
        EXPECT_TRUE(rec.cache_flush);
        // Only TXT has the longer lifetime among the additionals; SRV, A and AAAA depend on the
        // host and share kHostRecordTtl.
        EXPECT_EQ(rec.ttl, rec.type == dns::type::TXT ? kOtherRecordTtl : kHostRecordTtl);
    }
    const auto& txt = std::get<dns::TxtData>(std::find_if(a->additionals.begin(), a->additionals.end(), [](const auto& x) {
                                                 return x.type == dns::type::TXT;
                                             })->data);
    EXPECT_EQ(txt.strings, (std::vector<std::string>{"v=1", "id=1a2b3c4d-1"}));
}

TEST(MdnsResponderTest, AnswersNamesCaseInsensitivelyAndIgnoresOthers) {
    MdnsResponder r;
    r.add(service());
    EXPECT_TRUE(r.answer(query("QUORVI-1a2b3c4d._quorvi._UDP.local.", dns::type::SRV), kAddrs));
    EXPECT_TRUE(r.answer(query("quorvi-1a2b3c4d.local.", dns::type::A), kAddrs));
    // The DNS-SD meta-query, which asks for service types instead of instances.
    EXPECT_TRUE(r.answer(query("_services._dns-sd._udp.local.", dns::type::PTR), kAddrs));
    EXPECT_FALSE(r.answer(query("_other._udp.local.", dns::type::PTR), kAddrs));
    // The host name is known but owns no TXT record, so a matching name alone is not enough.
    EXPECT_FALSE(r.answer(query("quorvi-1a2b3c4d.local.", dns::type::TXT), kAddrs));
}

TEST(MdnsResponderTest, KnownAnswerWithHalfItsLifetimeLeftIsNotRepeated) {
    MdnsResponder r;
    r.add(service());
    auto q = query("_quorvi._udp.local.", dns::type::PTR);
    // The querier lists the PTR it already holds. Exactly half the lifetime still suppresses the
    // reply, and one second less brings it back.
    q.answers.push_back({name("_quorvi._udp.local."), dns::type::PTR, dns::kClassIn, false, kOtherRecordTtl / 2,
                         dns::PtrData{service().full_name()}});
    EXPECT_FALSE(r.answer(q, kAddrs));
    q.answers[0].ttl = kOtherRecordTtl / 2 - 1;
    EXPECT_TRUE(r.answer(q, kAddrs));
}

TEST(MdnsResponderTest, GoodbyeCarriesLifetimeZero) {
    MdnsResponder r;
    r.add(service());
    // The goodbye is built from the registered service, so it has to be requested before remove;
    // afterwards the same call yields nothing.
    const auto bye = r.goodbye(service().full_name(), kAddrs);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->answers.size(), 5u);  // PTR, SRV, TXT, A, AAAA
    for (const auto& rec : bye->answers) EXPECT_EQ(rec.ttl, 0u);
    EXPECT_TRUE(r.remove(service().full_name()));
    EXPECT_FALSE(r.goodbye(service().full_name(), kAddrs));
    EXPECT_FALSE(r.answer(query("_quorvi._udp.local.", dns::type::PTR), kAddrs));
}

TEST(ServiceInfoTest, RefusesWhatCannotBeAdvertised) {
    // A DNS label holds at most 63 bytes, so 64 is the first length refused.
    EXPECT_FALSE(ServiceInfo::make("_quorvi._udp.local.", std::string(64, 'x'), "h.local.", 1, {}));
    EXPECT_FALSE(ServiceInfo::make("_quorvi._udp.local.", "", "h.local.", 1, {}));
    // A TXT string holds at most 255 bytes, key and equals sign included: "name=" takes 5, so 251
    // more make 256 and fail, while 250 just fit.
    EXPECT_FALSE(ServiceInfo::make("_quorvi._udp.local.", "i", "h.local.", 1, {{"name", std::string(251, 'n')}}));
    EXPECT_TRUE(ServiceInfo::make("_quorvi._udp.local.", "i", "h.local.", 1, {{"name", std::string(250, 'n')}}));
    // The first equals sign ends the key, so a key containing one could not be read back.
    EXPECT_FALSE(ServiceInfo::make("_quorvi._udp.local.", "i", "h.local.", 1, {{"a=b", "c"}}));
    EXPECT_FALSE(ServiceInfo::make("bad", "i", "h.local.", 1, {}));
}

}  // namespace
}  // namespace quorvi::discovery
