/*
 * Checks how raw link measurements turn into summary figures: RTT samples into whole milliseconds,
 * packet and probe counts into loss percentages, and a path plus a NAT word into a yes or no about
 * public IPv4. Transport loss and probe loss are computed separately and may exceed 100 on the
 * transport side; loss_figure then merges the two, caps and rounds. The tests call plain functions
 * and share no state.
 */
#include "core/diagnosis/LinkSummary.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvi::diagnosis {
namespace {

TEST(LinkSummaryTest, RttFigures) {
    struct Case {
        const char* name;
        std::vector<double> samples;
        // In the order minimum, average, maximum, jitter.
        RttFigures expected;
    };
    // Jitter is the mean absolute change between neighbouring samples: 10, 14, 11 changes by 4 and
    // 3, so 3.5, which rounds to 4. Rounding comes after the averaging. The floor of 1 ms applies
    // to minimum, average and maximum but not to jitter, which stays 0 for 0.4 and 0.6.
    const Case cases[] = {
        {"no samples", {}, {0, 0, 0, 0}},
        {"mean 11.67 rounds to 12, jitter 3.5 rounds up", {10, 14, 11}, {10, 12, 14, 4}},
        {"one sample: no jitter, min = avg = max", {23.4}, {23, 23, 23, 0}},
        {"a sub-millisecond sample is raised to 1", {0.3}, {1, 1, 1, 0}},
        {"halves round away from zero", {1.5, 2.5}, {2, 2, 3, 1}},
        {"mean of a half", {0.4, 0.6}, {1, 1, 1, 0}},
        {"a flat link has no jitter", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, {3, 3, 3, 0}},
        {"ten fast answers: jitter is the mean of nine changes",
         {1.2, 2.9, 1.1, 2.0, 1.0, 2.8, 1.3, 1.4, 2.2, 1.1}, {1, 2, 3, 1}},
        {"telemetry extremes", {9999, 1}, {1, 5000, 9999, 9998}},
    };
    for (const auto& c : cases) EXPECT_EQ(rtt_figures(c.samples), c.expected) << c.name;
}

TEST(LinkSummaryTest, TransportLoss) {
    struct Case {
        const char* name;
        PacketCounters before, after;
        float expected;
    };
    // Counters are {sent, lost}. The first case sends 200 and loses 4 during the run, giving 2 %.
    // With fewer than 15 packets in the run, the totals in after are used instead: 10 of 1000 is 1
    // %.
    const Case cases[] = {
        {"over the run", {100, 5}, {300, 9}, 2.0f},
        {"run of exactly 15 packets", {0, 0}, {15, 3}, 20.0f},
        {"short run falls back to the connection's life", {990, 10}, {1000, 10}, 1.0f},
        {"fewer than 15 packets in all", {0, 0}, {14, 7}, 0.0f},
        {"lost counter went backwards", {100, 9}, {300, 3}, 0.0f},
        {"sent counter went backwards: whole life", {500, 0}, {100, 50}, 50.0f},
        {"counting switched off reports no loss", {100, 0}, {400, 0}, 0.0f},
        {"more lost than sent is not capped here", {0, 0}, {20, 40}, 200.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(transport_loss_percent(c.before, c.after), c.expected) << c.name;
}

TEST(LinkSummaryTest, ProbeLoss) {
    EXPECT_FLOAT_EQ(probe_loss_percent(true, 10, 0), 0.0f);
    EXPECT_FLOAT_EQ(probe_loss_percent(true, 10, 2), 20.0f);
    EXPECT_FLOAT_EQ(probe_loss_percent(true, 10, 3), 30.0f);
    EXPECT_FLOAT_EQ(probe_loss_percent(false, 10, 0), 0.0f) << "a host without probes counts no probe loss";
    // No probes sent gives 0, not the NaN of a division of zero by zero.
    EXPECT_FLOAT_EQ(probe_loss_percent(true, 0, 0), 0.0f);
}

// The report's loss is exact to one decimal, so these compare with ==.
TEST(LinkSummaryTest, LossFigure) {
    struct Case {
        float transport, probe, expected;
    };
    // The larger of the two losses wins, is capped at 100 and rounded to one decimal. 12.25, 0.25
    // and 0.75 are exact in binary, so they are true halves and show that a half goes up.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},      {1.0f, 20.0f, 20.0f},   {30.0f, 20.0f, 30.0f},  {100.0f / 3, 0.0f, 33.3f},
        {12.25f, 0.0f, 12.3f},   {0.25f, 0.0f, 0.3f},    {0.75f, 0.0f, 0.8f},    {0.04f, 0.0f, 0.0f},
        {200.0f, 0.0f, 100.0f},  {99.96f, 0.0f, 100.0f}, {2.94f, 0.0f, 2.9f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loss_figure(c.transport, c.probe), c.expected) << c.transport << " / " << c.probe;
}

// Either sign is enough: a direct path over IPv4, or a NAT word of "cone" or "symmetric", even
// when the path is relayed or runs over IPv6.
TEST(LinkSummaryTest, RemoteHasPublicIpv4) {
    EXPECT_TRUE(remote_has_public_ipv4(true, false, "unknown")) << "direct over IPv4";
    EXPECT_FALSE(remote_has_public_ipv4(true, true, "unknown")) << "direct over IPv6 says nothing";
    EXPECT_TRUE(remote_has_public_ipv4(true, true, "cone"));
    EXPECT_TRUE(remote_has_public_ipv4(false, false, "cone")) << "relayed, but the host has a mapping";
    EXPECT_TRUE(remote_has_public_ipv4(false, false, "symmetric"));
    EXPECT_FALSE(remote_has_public_ipv4(false, false, "udp_blocked"));
    EXPECT_FALSE(remote_has_public_ipv4(false, false, "Cone")) << "the NAT word is compared exactly";
    EXPECT_FALSE(remote_has_public_ipv4(false, false, ""));
}

}  // namespace
}  // namespace quorvi::diagnosis
