// The pace of one session's offers and what its bridges share, on instants the test picks.

#include "core/session/webrtc/SessionOffers.hpp"

#include <gtest/gtest.h>

namespace quorvi::session {
namespace {

using namespace std::chrono_literals;
using Verdict = SessionOffers::Verdict;

// Four offers in any second; the first refusal after a reported one a second later is reported
// again, those between are quiet; a second after the fourth, a fifth is admitted.
TEST(SessionOffersPace, FourOffersASecondRefusalsReportedOnceASecond) {
    SessionOffers offers(boost::asio::ip::make_address("127.0.0.1"));
    const auto t = SessionOffers::Clock::now();
    const std::vector<std::pair<std::chrono::milliseconds, Verdict>> steps = {
        {0ms, Verdict::Admitted},          {100ms, Verdict::Admitted},        {200ms, Verdict::Admitted},
        {300ms, Verdict::Admitted},        {400ms, Verdict::Refused},         {500ms, Verdict::RefusedQuietly},
        {999ms, Verdict::RefusedQuietly},  {1000ms, Verdict::Admitted},       {1050ms, Verdict::RefusedQuietly},
        {1100ms, Verdict::Admitted},       {1399ms, Verdict::Admitted},       {1400ms, Verdict::Admitted},
        {1401ms, Verdict::Refused},        {1402ms, Verdict::RefusedQuietly}, {3000ms, Verdict::Admitted},
    };
    for (const auto& [at, verdict] : steps) EXPECT_EQ(offers.admit(t + at), verdict) << at.count() << " ms";
}

// One certificate for every bridge of the session, one check budget, the peer's address.
TEST(SessionOffersShared, OneCertificateForTheSession) {
    SessionOffers offers(boost::asio::ip::make_address("192.168.1.20"));
    const auto first = offers.certificate();
    const auto second = offers.certificate();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->fingerprint(), second->fingerprint());
    EXPECT_EQ(first->certificate(), second->certificate());
    EXPECT_NE(SessionOffers(offers.peer()).certificate()->fingerprint(), first->fingerprint());
    EXPECT_EQ(offers.peer(), boost::asio::ip::make_address("192.168.1.20"));
    EXPECT_NE(offers.check_budget(), nullptr);
}

}  // namespace
}  // namespace quorvi::session
