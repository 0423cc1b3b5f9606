#include "core/protocol/ChunkReassembler.hpp"
#include "core/protocol/DcChunk.hpp"
#include "core/protocol/SharedBytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <vector>

namespace quorvi::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = ChunkReassembler::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point t0{};

Bytes counting_bytes(std::size_t n, std::uint8_t salt = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + i / 256 + salt);
    return b;
}

// A hand-made piece: header fields as given, then `payload_len` bytes.
Bytes piece(std::uint8_t kind, std::uint32_t id, std::uint16_t index, std::uint16_t count,
            std::size_t payload_len = 1, std::uint8_t fill = 0x42) {
    Bytes p = {kind,
               static_cast<std::uint8_t>(id >> 24),
               static_cast<std::uint8_t>(id >> 16),
               static_cast<std::uint8_t>(id >> 8),
               static_cast<std::uint8_t>(id),
               static_cast<std::uint8_t>(index >> 8),
               static_cast<std::uint8_t>(index),
               static_cast<std::uint8_t>(count >> 8),
               static_cast<std::uint8_t>(count)};
    p.resize(9 + payload_len, fill);
    return p;
}

ChunkReassembler::Message message(std::uint8_t kind, Bytes data) { return {kind, std::move(data)}; }

TEST(ChunkReassemblerTest, EmptyMessageComesBackAtOnce) {
    ChunkReassembler r;
    const auto pieces = chunk_dc_message(0, 5, {});
    EXPECT_EQ(r.push(pieces[0], t0), message(0, {}));
    EXPECT_EQ(r.partial_count(), 0u);
}

// Every order of the pieces, and every order with one piece repeated anywhere, yields the message
// exactly once: on the push that brings its last missing piece.
TEST(ChunkReassemblerTest, EveryOrderWithAndWithoutRepeats) {
    for (std::size_t n : {2u, 3u, 4u}) {
        const Bytes data = counting_bytes(15000 * (n - 1) + 777);
        const auto pieces = chunk_dc_message(1, 99, data);
        ASSERT_EQ(pieces.size(), n);

        std::vector<std::vector<std::size_t>> orders;
        std::vector<std::size_t> perm(n);
        std::iota(perm.begin(), perm.end(), 0);
        do {
            orders.push_back(perm);
            // The same order with one piece repeated at every later position.
            for (std::size_t dup = 0; dup < n; ++dup) {
                const auto first = std::find(perm.begin(), perm.end(), dup) - perm.begin();
                for (std::size_t at = first + 1; at < n; ++at) {
                    auto with_dup = perm;
                    with_dup.insert(with_dup.begin() + static_cast<std::ptrdiff_t>(at), dup);
                    orders.push_back(with_dup);
                }
            }
        } while (std::next_permutation(perm.begin(), perm.end()));

        for (const auto& order : orders) {
            ChunkReassembler r;
            std::vector<bool> seen(n, false);
            std::size_t seen_count = 0;
            int yields = 0;
            for (std::size_t step = 0; step < order.size(); ++step) {
                if (!seen[order[step]]) {
                    seen[order[step]] = true;
                    ++seen_count;
                }
                const auto out = r.push(pieces[order[step]], t0 + milliseconds(step));
                if (out) {
                    ++yields;
                    EXPECT_EQ(seen_count, n) << "completed early, n=" << n << " step " << step;
                    EXPECT_EQ(*out, message(1, data));
                } else {
                    EXPECT_LT(seen_count, n) << "did not complete, n=" << n << " step " << step;
                }
                if (yields) break;
            }
            EXPECT_EQ(yields, 1) << "n=" << n;
            EXPECT_EQ(r.partial_count(), 0u);
            EXPECT_EQ(r.buffered_bytes(), 0u);
        }
    }
}

TEST(ChunkReassemblerTest, RepeatKeepsTheFirstCopy) {
    ChunkReassembler r;
    EXPECT_FALSE(r.push(piece(0, 1, 0, 2, 3, 0xAA), t0));
    EXPECT_FALSE(r.push(piece(0, 1, 0, 2, 5, 0xBB), t0));
    EXPECT_EQ(r.buffered_bytes(), 3u);
    EXPECT_EQ(r.push(piece(0, 1, 1, 2, 1, 0xCC), t0), message(0, {0xAA, 0xAA, 0xAA, 0xCC}));
}

TEST(ChunkReassemblerTest, KindAndIdSeparateMessages) {
    ChunkReassembler r;
    EXPECT_FALSE(r.push(piece(0, 1, 0, 2, 1, 0x10), t0));
    EXPECT_FALSE(r.push(piece(1, 1, 0, 2, 1, 0x20), t0));
    EXPECT_FALSE(r.push(piece(0, 2, 0, 2, 1, 0x30), t0));
    EXPECT_EQ(r.partial_count(), 3u);
    EXPECT_EQ(r.push(piece(1, 1, 1, 2, 1, 0x21), t0), message(1, {0x20, 0x21}));
    EXPECT_EQ(r.push(piece(0, 2, 1, 2, 1, 0x31), t0), message(0, {0x30, 0x31}));
    EXPECT_EQ(r.push(piece(0, 1, 1, 2, 1, 0x11), t0), message(0, {0x10, 0x11}));
}

TEST(ChunkReassemblerTest, CountMismatchDiscardsTheMessage) {
    ChunkReassembler r;
    EXPECT_FALSE(r.push(piece(1, 4, 0, 3), t0));
    EXPECT_FALSE(r.push(piece(1, 4, 1, 3), t0));
    EXPECT_FALSE(r.push(piece(1, 4, 1, 4), t0));  // disagrees: everything stored is gone
    EXPECT_EQ(r.partial_count(), 0u);
    EXPECT_EQ(r.buffered_bytes(), 0u);
    // The rest of the first series starts afresh and does not complete.
    EXPECT_FALSE(r.push(piece(1, 4, 2, 3), t0));
    EXPECT_FALSE(r.push(piece(1, 4, 0, 3), t0));
    EXPECT_EQ(r.partial_count(), 1u);
}

TEST(ChunkReassemblerTest, MalformedPiecesChangeNothing) {
    ChunkReassembler r;
    ASSERT_FALSE(r.push(piece(0, 1, 0, 2, 4), t0));
    const std::vector<Bytes> bad = {
        {},
        Bytes(8, 0),
        piece(0, 1, 0, 0),     // count 0
        piece(0, 1, 2, 2),     // index == count
        piece(0, 1, 9, 2),     // index > count
        piece(0, 1, 1, 1120),  // count beyond what 16 MiB can need
        piece(2, 1, 1, 19),    // count beyond what 256 KiB can need
        piece(7, 1, 1, 19),
    };
    for (const auto& p : bad) {
        EXPECT_FALSE(r.push(p, t0));
        EXPECT_EQ(r.partial_count(), 1u);
        EXPECT_EQ(r.buffered_bytes(), 4u);
    }
    EXPECT_EQ(r.push(piece(0, 1, 1, 2, 0), t0), message(0, Bytes(4, 0x42)));
}

TEST(ChunkReassemblerTest, LargestCountTheLimitAllowsIsAccepted) {
    ChunkReassembler r;
    EXPECT_FALSE(r.push(piece(1, 1, 1118, 1119), t0));
    EXPECT_FALSE(r.push(piece(2, 1, 17, 18), t0));
    EXPECT_EQ(r.partial_count(), 2u);
}

TEST(ChunkReassemblerTest, SizeLimitPerKind) {
    const Bytes over_audio = counting_bytes(262145);
    const Bytes at_audio = counting_bytes(262144);
    const auto audio_over = chunk_dc_message(2, 1, over_audio);
    ASSERT_EQ(audio_over.size(), 18u);
    {
        ChunkReassembler r;
        std::optional<ChunkReassembler::Message> out;
        for (const auto& p : audio_over) out = r.push(p, t0);
        EXPECT_FALSE(out.has_value());
        // The message is gone; only the piece after the overflow started a new partial (none here
        // since the overflow was the last piece).
        EXPECT_EQ(r.partial_count(), 0u);
    }
    {
        ChunkReassembler r;
        std::optional<ChunkReassembler::Message> out;
        for (const auto& p : chunk_dc_message(2, 1, at_audio)) out = r.push(p, t0);
        EXPECT_EQ(out, message(2, at_audio));
    }
    {
        ChunkReassembler r;
        std::optional<ChunkReassembler::Message> out;
        for (const auto& p : chunk_dc_message(1, 1, over_audio)) out = r.push(p, t0);
        EXPECT_EQ(out, message(1, over_audio));
    }
    {
        // Oversized pieces: a video message past 16 MiB disappears.
        ChunkReassembler r;
        EXPECT_FALSE(r.push(piece(1, 3, 0, 2, 16 * 1024 * 1024), t0));
        EXPECT_FALSE(r.push(piece(1, 3, 1, 2, 1), t0));
        EXPECT_EQ(r.partial_count(), 0u);
        EXPECT_EQ(r.buffered_bytes(), 0u);
    }
}

TEST(ChunkReassemblerTest, OnePieceMessageOfAnySize) {
    ChunkReassembler r;
    const auto out = r.push(piece(2, 1, 0, 1, 300000, 0x33), t0);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->kind, 2);
    EXPECT_EQ(out->data, Bytes(300000, 0x33));
}

// With more than 64 partials held, a multi-piece piece first removes every partial 8 s old or
// older; the others stay.
TEST(ChunkReassemblerTest, SixtyFiveHeldAndTheStaleAreSwept) {
    ChunkReassembler r;
    for (std::uint32_t id = 1; id <= 30; ++id) ASSERT_FALSE(r.push(piece(0, id, 0, 2), t0));
    for (std::uint32_t id = 31; id <= 65; ++id) ASSERT_FALSE(r.push(piece(0, id, 0, 2), t0 + seconds(5)));
    ASSERT_EQ(r.partial_count(), 65u);
    EXPECT_FALSE(r.push(piece(0, 100, 0, 2), t0 + seconds(8)));
    EXPECT_EQ(r.partial_count(), 36u);
    // A message aged 7.999 s stays and completes.
    EXPECT_EQ(r.push(piece(0, 31, 1, 2, 1, 0x01), t0 + seconds(5) + milliseconds(7999)),
              message(0, {0x42, 0x01}));
    EXPECT_FALSE(r.push(piece(0, 1, 1, 2), t0 + seconds(8)));  // id 1 was swept: starts afresh
}

// With 64 or fewer partials held nothing is swept, however old: a slow message still completes,
// whether two pieces 9 s apart or twenty pieces at one a second, next to 63 old partials.
TEST(ChunkReassemblerTest, SlowMessagesCompleteWhileFewArePending) {
    {
        ChunkReassembler r;
        ASSERT_FALSE(r.push(piece(0, 1, 0, 2, 1, 0x01), t0));
        EXPECT_EQ(r.push(piece(0, 1, 1, 2, 1, 0x02), t0 + seconds(9)), message(0, {0x01, 0x02}));
    }
    {
        ChunkReassembler r;
        for (std::uint32_t id = 100; id < 163; ++id) ASSERT_FALSE(r.push(piece(1, id, 0, 2), t0));
        Bytes expected;
        std::optional<ChunkReassembler::Message> out;
        for (std::uint16_t i = 0; i < 20; ++i) {
            ASSERT_FALSE(out.has_value()) << "completed early at piece " << i;
            out = r.push(piece(0, 7, i, 20, 1, static_cast<std::uint8_t>(i)), t0 + seconds(1 + i));
            expected.push_back(static_cast<std::uint8_t>(i));
            ASSERT_LE(r.partial_count(), 64u);
        }
        EXPECT_EQ(out, message(0, expected));
        EXPECT_EQ(r.partial_count(), 63u);  // the old partials are still held
        EXPECT_EQ(r.push(piece(1, 100, 1, 2, 1, 0x01), t0 + seconds(60)), message(1, {0x42, 0x01}));
    }
}

TEST(ChunkReassemblerTest, AtMost256PartialsOldestGoesFirst) {
    ChunkReassembler r;
    for (std::uint32_t id = 1; id <= 257; ++id) {
        ASSERT_FALSE(r.push(piece(1, id, 0, 2, 1, static_cast<std::uint8_t>(id)), t0 + milliseconds(id)));
        ASSERT_LE(r.partial_count(), 256u);
    }
    EXPECT_EQ(r.partial_count(), 256u);
    EXPECT_EQ(r.buffered_bytes(), 256u);
    const auto later = t0 + seconds(1);
    EXPECT_FALSE(r.push(piece(1, 1, 1, 2), later));  // the oldest was dropped (and now evicts id 2)
    EXPECT_EQ(r.partial_count(), 256u);
    EXPECT_FALSE(r.push(piece(1, 2, 1, 2), later));
    EXPECT_EQ(r.push(piece(1, 257, 1, 2, 1, 0), later), message(1, {1, 0}));  // 257 wraps to 1
    EXPECT_EQ(r.push(piece(1, 4, 1, 2, 1, 0), later), message(1, {4, 0}));
}

TEST(ChunkReassemblerTest, BufferedBytesCappedAt64MiBOldestGoesFirst) {
    constexpr std::size_t kMiB = 1024 * 1024;
    ChunkReassembler r;
    for (std::uint32_t id = 1; id <= 4; ++id) {
        ASSERT_FALSE(r.push(piece(1, id, 0, 2, 16 * kMiB, static_cast<std::uint8_t>(id)), t0));
    }
    EXPECT_EQ(r.buffered_bytes(), 64 * kMiB);
    EXPECT_EQ(r.partial_count(), 4u);

    ASSERT_FALSE(r.push(piece(1, 5, 0, 2, 1), t0));  // over the cap: id 1 goes
    EXPECT_EQ(r.partial_count(), 4u);
    EXPECT_EQ(r.buffered_bytes(), 48 * kMiB + 1);

    EXPECT_FALSE(r.push(piece(1, 1, 1, 2, 0), t0));  // id 1 starts afresh, incomplete
    EXPECT_EQ(r.push(piece(1, 2, 1, 2, 0), t0), message(1, Bytes(16 * kMiB, 2)));
}

// A piece that needs room evicts the oldest other partial, never the message it belongs to.
TEST(ChunkReassemblerTest, RoomIsMadeFromOtherMessages) {
    constexpr std::size_t kMiB = 1024 * 1024;
    ChunkReassembler r;
    ASSERT_FALSE(r.push(piece(1, 1, 0, 2, 16 * kMiB - 2, 1), t0));
    for (std::uint32_t id = 2; id <= 4; ++id) ASSERT_FALSE(r.push(piece(1, id, 0, 2, 16 * kMiB), t0));
    ASSERT_FALSE(r.push(piece(1, 5, 0, 2, 1), t0));
    ASSERT_EQ(r.buffered_bytes(), 64 * kMiB - 1);
    ASSERT_EQ(r.partial_count(), 5u);

    Bytes expected(16 * kMiB - 2, 1);
    expected.resize(expected.size() + 2, 9);
    EXPECT_EQ(r.push(piece(1, 1, 1, 2, 2, 9), t0), message(1, expected));
    EXPECT_EQ(r.partial_count(), 3u);  // id 2 made room; id 1 completed
    EXPECT_FALSE(r.push(piece(1, 2, 1, 2, 0), t0));
    EXPECT_EQ(r.push(piece(1, 3, 1, 2, 0), t0), message(1, Bytes(16 * kMiB, 0x42)));
}

}  // namespace
}  // namespace quorvi::protocol

namespace quorvi::protocol {
namespace {

// Under tighter bounds the same rules hold, and a message that alone exceeds the buffered-bytes
// bound is dropped rather than kept past it.
TEST(ChunkReassemblerTest, TighterBounds) {
    ChunkReassembler r(ChunkReassembler::Bounds{
        .stale_after = seconds(2), .sweep_above = 0, .max_partials = 2, .max_buffered_bytes = 10});
    ASSERT_FALSE(r.push(piece(0, 1, 0, 2, 6), t0));
    ASSERT_FALSE(r.push(piece(0, 2, 0, 2, 3), t0));
    ASSERT_FALSE(r.push(piece(0, 3, 0, 2, 1, 0x07), t0));  // a third partial: id 1 goes
    EXPECT_EQ(r.partial_count(), 2u);
    EXPECT_EQ(r.buffered_bytes(), 4u);

    // Seven more bytes for id 3 need room: id 2 goes, id 3 completes.
    Bytes expected = {0x07};
    expected.resize(8, 0x42);
    EXPECT_EQ(r.push(piece(0, 3, 1, 2, 7), t0), message(0, expected));
    EXPECT_EQ(r.partial_count(), 0u);

    EXPECT_FALSE(r.push(piece(0, 4, 0, 2, 11), t0));  // alone over the bound
    EXPECT_EQ(r.partial_count(), 0u);
    EXPECT_EQ(r.buffered_bytes(), 0u);

    ASSERT_FALSE(r.push(piece(0, 5, 0, 2), t0));
    EXPECT_FALSE(r.push(piece(0, 6, 0, 2), t0 + seconds(2)));  // id 5 is stale after 2 s
    EXPECT_FALSE(r.push(piece(0, 5, 1, 2), t0 + seconds(2)));
}

}  // namespace
}  // namespace quorvi::protocol
