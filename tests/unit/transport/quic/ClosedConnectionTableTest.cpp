// The endpoint's memory of connections it closed: which packets are answered with the close,
// and for how long.

#include "core/transport/quic/ClosedConnectionTable.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvi::quic::detail {
namespace {

constexpr ngtcp2_tstamp kSecond = 1'000'000'000ULL;

using Cid = std::vector<std::uint8_t>;

// Connection ID number `n`.
Cid cid(std::size_t n) {
    Cid id(16, 0);
    id[0] = static_cast<std::uint8_t>(n);
    id[1] = static_cast<std::uint8_t>(n >> 8);
    return id;
}

// What the table answers a packet to `id` at `now` with, as text: "unknown", "quiet" or the
// close packet's bytes.
std::string answer_text(ClosedConnectionTable& table, const Cid& id, ngtcp2_tstamp now) {
    const auto answer = table.answer(id.data(), id.size(), now);
    if (!answer) return "unknown";
    if (answer->empty()) return "quiet";
    return std::string(answer->begin(), answer->end());
}

TEST(ClosedConnectionTableTest, EveryIdOfAClosedConnectionIsAnsweredWithItsCloseAtThinningIntervals) {
    ClosedConnectionTable table;
    const Cid ids[] = {cid(1), cid(2)};
    const std::string close = "close-1";
    table.remember(ids, std::vector<std::uint8_t>(close.begin(), close.end()), 10 * kSecond, 0);

    // Packets 1, 2, 4 and 8 are answered, whichever of the connection's IDs they are sent to.
    const std::vector<std::string> expected{close,   close,   "quiet", close,
                                            "quiet", "quiet", "quiet", close};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(answer_text(table, ids[i % 2], kSecond), expected[i]) << "packet " << i + 1;
    }
    EXPECT_EQ(answer_text(table, cid(3), kSecond), "unknown");
}

TEST(ClosedConnectionTableTest, AConnectionIsForgottenWhenItsTimeEndsOrTheTableIsFull) {
    ClosedConnectionTable table;
    const std::vector<std::uint8_t> close{0xc1};
    const Cid first[] = {cid(1)};
    table.remember(first, close, 5 * kSecond, 0);
    EXPECT_EQ(answer_text(table, cid(1), 5 * kSecond - 1), "\xc1");
    EXPECT_EQ(answer_text(table, cid(1), 5 * kSecond), "unknown");

    // Nothing is remembered that has no time left, no ID or no close packet.
    const Cid none[] = {cid(2)};
    table.remember(none, close, kSecond, kSecond);
    table.remember({}, close, 9 * kSecond, kSecond);
    table.remember(none, {}, 9 * kSecond, kSecond);
    EXPECT_EQ(answer_text(table, cid(2), kSecond), "unknown");

    // Beyond kMaxRecords the oldest connection makes room for the newest.
    for (std::size_t n = 10; n <= 10 + ClosedConnectionTable::kMaxRecords; ++n) {
        const Cid ids[] = {cid(n)};
        table.remember(ids, close, 9 * kSecond, kSecond);
    }
    EXPECT_EQ(answer_text(table, cid(10), 2 * kSecond), "unknown");
    EXPECT_EQ(answer_text(table, cid(11), 2 * kSecond), "\xc1");
    EXPECT_EQ(answer_text(table, cid(10 + ClosedConnectionTable::kMaxRecords), 2 * kSecond), "\xc1");
}

}  // namespace
}  // namespace quorvi::quic::detail
