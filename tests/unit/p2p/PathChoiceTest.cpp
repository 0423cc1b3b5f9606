// The choice of a peer's direct path: usable paths only, LAN before others, then the lower round
// trip, and a selected path kept unless another is clearly better.

#include "core/p2p/PathChoice.hpp"

#include <gtest/gtest.h>

namespace quorvi::p2p {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using std::chrono::microseconds;

// The port is the same for every candidate, so the rows differ only in address, usability and
// round trip. The round trip is given in microseconds: 30000 is 30 ms.
DirectCandidate c(const char* ip, bool usable, long rtt_us) {
    return {udp::endpoint(make_address(ip), 4000), usable, microseconds(rtt_us)};
}

struct Case {
    const char* name;
    std::vector<DirectCandidate> candidates;
    // Both this and the expected result are positions in the candidates list, not addresses. In
    // the result, nullopt means the relay; here it means no direct path is selected yet. The last
    // row passes 5 for a list of one and still expects 0, so an index past the end counts as no
    // selection.
    std::optional<std::size_t> current;
    std::optional<std::size_t> expected;
};

// The margin needs more than a relative gain. From 30 ms, a rival at 26 ms (4 ms better) leaves
// the selection alone and one at 20 ms (10 ms better) takes it, yet 2 ms against 1 ms stays put
// although the round trip halves. The margin does not protect a public path from a LAN one: 5 ms
// on the LAN replaces a selected 1 ms.
TEST(PathChoiceTest, ChoosesByUsabilityRankAndRttWithHysteresis) {
    const std::vector<Case> cases = {
        {"nothing known: relay", {}, std::nullopt, std::nullopt},
        {"no usable path: relay", {c("100.64.0.1", false, 1000)}, std::nullopt, std::nullopt},
        {"selected path no longer usable: relay", {c("100.64.0.1", false, 1000)}, 0, std::nullopt},
        {"the usable one", {c("100.64.0.1", false, 1000), c("100.64.0.2", true, 9000)}, std::nullopt, 1},
        {"LAN beats a faster public path", {c("100.64.0.1", true, 1000), c("192.168.1.20", true, 5000)}, std::nullopt, 1},
        {"LAN replaces a selected public path", {c("100.64.0.1", true, 1000), c("192.168.1.20", true, 5000)}, 0, 1},
        {"lower RTT among equals", {c("100.64.0.1", true, 30000), c("100.64.0.2", true, 20000)}, std::nullopt, 1},
        {"a known RTT beats an unknown one", {c("100.64.0.1", true, 0), c("100.64.0.2", true, 20000)}, std::nullopt, 1},
        {"slightly better is not enough to switch",
         {c("100.64.0.1", true, 30000), c("100.64.0.2", true, 26000)}, 0, 0},
        {"clearly better switches", {c("100.64.0.1", true, 30000), c("100.64.0.2", true, 20000)}, 0, 1},
        {"20 percent of a tiny RTT is within the margin", {c("10.0.0.1", true, 2000), c("10.0.0.2", true, 1000)}, 0, 0},
        {"a stale index is ignored", {c("100.64.0.1", true, 30000)}, 5, 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(choose_direct_path(k.candidates, k.current), k.expected) << k.name;
    }
}

}  // namespace
}  // namespace quorvi::p2p
