#include "core/ffi/BacklogRules.hpp"
#include "core/ffi/SendBacklog.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvi::ffi {
namespace {

using namespace protocol;

// A session queue under the test's control: `room` places free for try_send, and at most one
// waiting send, completed when the test calls release().
template <typename Item>
class ScriptedSink : public BacklogSink<Item> {
public:
    bool try_send(Item& item) override {
        if (room == 0) return false;
        --room;
        delivered.push_back(std::move(item));
        return true;
    }
    void send(Item item, std::function<void(bool)> done) override {
        EXPECT_FALSE(pending.has_value()) << "two hand-overs at once";
        pending.emplace(std::move(item), std::move(done));
    }
    // Lets the waiting send through (or fails it, as a closed session does).
    bool release(bool queued = true) {
        if (!pending) return false;
        auto [item, done] = std::move(*pending);
        pending.reset();
        if (queued) delivered.push_back(std::move(item));
        done(queued);
        return true;
    }
    void release_all() {
        while (release()) {
        }
    }

    std::size_t room = 0;
    std::vector<Item> delivered;
    std::optional<std::pair<Item, std::function<void(bool)>>> pending;
};

using ControlSink = ScriptedSink<ControlEnvelope>;

struct ControlLine {
    std::shared_ptr<ControlSink> sink = std::make_shared<ControlSink>();
    std::shared_ptr<SendBacklog<ControlEnvelope>> backlog =
        std::make_shared<SendBacklog<ControlEnvelope>>(sink, kControlBacklogCapacity, control_backlog_rule);
    std::uint64_t seq = 10;

    BacklogResult submit(Payload payload) { return backlog->submit(ControlEnvelope{seq++, std::move(payload)}); }
};

MouseEvent move(float x, std::uint32_t window = 1) { return MouseEvent{.window_id = window, .x = x}; }
KeyEvent key(std::uint32_t code) { return KeyEvent{.window_id = 1, .key_code = code, .is_down = true}; }

std::vector<std::uint64_t> seqs(const std::vector<ControlEnvelope>& envelopes) {
    std::vector<std::uint64_t> out;
    for (const auto& e : envelopes) out.push_back(e.seq);
    return out;
}

TEST(SendBacklogTest, SendsAtOnceWhileTheQueueHasRoom) {
    ControlLine line;
    line.sink->room = 2;
    EXPECT_EQ(line.submit(key(1)), BacklogResult::Sent);
    EXPECT_EQ(line.submit(key(2)), BacklogResult::Sent);
    EXPECT_EQ(seqs(line.sink->delivered), (std::vector<std::uint64_t>{10, 11}));
    EXPECT_FALSE(line.sink->pending);
}

// Once one message waits, later ones queue behind it even when the session has room again.
TEST(SendBacklogTest, LaterMessagesNeverOvertakeAWaitingOne) {
    ControlLine line;
    EXPECT_EQ(line.submit(key(1)), BacklogResult::Waiting);
    line.sink->room = 10;
    EXPECT_EQ(line.submit(key(2)), BacklogResult::Waiting);
    EXPECT_EQ(line.submit(key(3)), BacklogResult::Waiting);
    EXPECT_TRUE(line.sink->delivered.empty());
    line.sink->release_all();
    EXPECT_EQ(seqs(line.sink->delivered), (std::vector<std::uint64_t>{10, 11, 12}));
    // The line is empty again: the next message goes straight to the session.
    EXPECT_EQ(line.submit(key(4)), BacklogResult::Sent);
}

// A flood of moves with keys among them, the peer stalled: the line never holds more than its
// capacity, nothing is refused, every key arrives in order, and the moves after the last key end
// at the last position.
TEST(SendBacklogTest, MoveFloodStaysBoundedAndKeysKeepTheirOrder) {
    ControlLine line;
    constexpr int kMoves = 100'000;
    constexpr int kKeys = 50;
    std::size_t most = 0;
    for (int i = 0; i < kMoves; ++i) {
        if (i % (kMoves / kKeys) == kMoves / kKeys - 1) {
            ASSERT_NE(line.submit(key(static_cast<std::uint32_t>(i / (kMoves / kKeys)))), BacklogResult::Refused);
        }
        ASSERT_NE(line.submit(move(static_cast<float>(i))), BacklogResult::Refused);
        most = std::max(most, line.backlog->waiting());
    }
    EXPECT_LE(most, kControlBacklogCapacity);
    line.sink->release_all();

    std::vector<std::uint32_t> keys;
    std::optional<float> last_x;
    std::uint64_t last_seq = 0;
    for (const auto& e : line.sink->delivered) {
        EXPECT_GT(e.seq, last_seq) << "merged moves keep the order of the line";
        last_seq = e.seq;
        if (const auto* k = std::get_if<KeyEvent>(&e.payload)) keys.push_back(k->key_code);
        if (const auto* m = std::get_if<MouseEvent>(&e.payload)) last_x = m->x;
    }
    std::vector<std::uint32_t> expected(kKeys);
    for (int k = 0; k < kKeys; ++k) expected[k] = static_cast<std::uint32_t>(k);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(last_x, static_cast<float>(kMoves - 1));
    EXPECT_LT(line.sink->delivered.size(), static_cast<std::size_t>(kMoves));
}

TEST(SendBacklogTest, MergeRules) {
    struct Case {
        const char* name;
        std::vector<Payload> after_fill;  // submitted once half the capacity waits
        std::vector<Payload> expected_tail;
    };
    const ScrollEvent scroll_a{.window_id = 1, .x = 1, .delta_x = 1, .delta_y = -2};
    const ScrollEvent scroll_b{.window_id = 1, .x = 5, .delta_x = 0.5f, .delta_y = -1};
    const ScrollEvent summed{.window_id = 1, .x = 5, .delta_x = 1.5f, .delta_y = -3};
    const MouseEvent drag{.window_id = 1, .x = 9, .type = MouseEventType::Drag};
    const MouseEvent click{.window_id = 1, .x = 3, .type = MouseEventType::Down};
    const std::vector<Case> cases = {
        {"move replaces the newest move of its window", {move(1), move(2)}, {move(2)}},
        {"moves of two windows stay apart", {move(1, 1), move(2, 2), move(3, 1)}, {move(3, 1), move(2, 2)}},
        {"scroll deltas add up", {scroll_a, scroll_b}, {summed}},
        {"a drag does not replace a move", {move(1), drag}, {move(1), drag}},
        {"no merge across a key", {move(1), key(7), move(2)}, {move(1), key(7), move(2)}},
        {"no merge across a click", {move(1), click, move(2)}, {move(1), click, move(2)}},
        {"clicks are never merged", {click, click}, {click, click}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlLine line;
        for (std::size_t i = 0; i <= kControlBacklogCapacity / 2; ++i) line.submit(key(1000));
        for (const auto& p : c.after_fill) ASSERT_EQ(line.submit(p), BacklogResult::Waiting);
        line.sink->release_all();
        const auto& all = line.sink->delivered;
        ASSERT_GE(all.size(), c.expected_tail.size());
        std::vector<Payload> tail;
        for (auto it = all.end() - static_cast<std::ptrdiff_t>(c.expected_tail.size()); it != all.end(); ++it) {
            tail.push_back(it->payload);
        }
        EXPECT_EQ(tail, c.expected_tail);
    }
}

// Below half the capacity every move is kept: the peer sees the whole path while it keeps up.
TEST(SendBacklogTest, MovesAreKeptWhileTheLineIsShort) {
    ControlLine line;
    for (int i = 0; i < 10; ++i) line.submit(move(static_cast<float>(i)));
    line.sink->release_all();
    EXPECT_EQ(line.sink->delivered.size(), 10u);
}

// A full line refuses what it cannot merge; the caller ends the session, and the line drops
// everything from then on.
TEST(SendBacklogTest, FullLineRefusesAKeyAndEnds) {
    ControlLine line;
    ASSERT_EQ(line.submit(key(0)), BacklogResult::Waiting);  // handed over
    for (std::size_t i = 0; i < kControlBacklogCapacity; ++i) ASSERT_EQ(line.submit(key(1)), BacklogResult::Waiting);
    EXPECT_EQ(line.backlog->waiting(), kControlBacklogCapacity);
    EXPECT_EQ(line.submit(key(2)), BacklogResult::Refused);
    EXPECT_EQ(line.backlog->waiting(), 0u);
    line.sink->room = 5;
    EXPECT_EQ(line.submit(key(3)), BacklogResult::Waiting);
    EXPECT_TRUE(line.sink->delivered.empty());
    line.sink->release_all();
    EXPECT_EQ(line.sink->delivered.size(), 1u);  // only the one already handed over
}

// A session that ended while messages waited: they are dropped, and so is everything later.
TEST(SendBacklogTest, EndedSessionDropsWhatWaits) {
    ControlLine line;
    line.submit(key(1));
    line.submit(key(2));
    ASSERT_TRUE(line.sink->release(false));
    EXPECT_EQ(line.backlog->waiting(), 0u);
    EXPECT_FALSE(line.sink->pending);
    line.sink->room = 1;
    EXPECT_EQ(line.submit(key(3)), BacklogResult::Waiting);
    EXPECT_TRUE(line.sink->delivered.empty());
}

TEST(SendBacklogTest, FullAudioLineDropsItsOldestFrame) {
    auto sink = std::make_shared<ScriptedSink<AudioFrame>>();
    auto backlog = std::make_shared<SendBacklog<AudioFrame>>(sink, kAudioBacklogCapacity, audio_backlog_rule);
    const std::size_t frames = kAudioBacklogCapacity + 10;
    for (std::size_t i = 0; i <= frames; ++i) {
        EXPECT_EQ(backlog->submit(AudioFrame{.codec = 1, .timestamp_us = i}), BacklogResult::Waiting);
        EXPECT_LE(backlog->waiting(), kAudioBacklogCapacity);
    }
    sink->release_all();
    ASSERT_EQ(sink->delivered.size(), kAudioBacklogCapacity + 1);
    EXPECT_EQ(sink->delivered[0].timestamp_us, 0u);  // already handed over
    EXPECT_EQ(sink->delivered[1].timestamp_us, frames - kAudioBacklogCapacity + 1);
    EXPECT_EQ(sink->delivered.back().timestamp_us, frames);
}

}  // namespace
}  // namespace quorvi::ffi
