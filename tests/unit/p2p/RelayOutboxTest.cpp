/*
 * Exercises a queue that packs packets for a relay into send frames, under one limit on the bytes
 * queued and another on the size of a frame. Pushes go in by destination, pops hand out whole
 * encoded frames, and decode_sent() turns those back into packets for comparison. Lowering the
 * frame limit rebuilds what is already queued.
 */
#include "core/p2p/RelayOutbox.hpp"
#include "tests/unit/p2p/support/FilledKey.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvi::p2p {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::key_of;

// The destination and packets of a queued send frame, checked by the decoder.
struct Sent {
    RelayKey destination;
    std::vector<Bytes> packets;
};

// Copies the packets out, so the result stays usable after the popped frame is gone. The type is
// checked because the peer field is read as the destination, which holds for send frames.
Sent decode_sent(const Bytes& frame) {
    const auto decoded = decode_relay_frame(frame);
    EXPECT_TRUE(decoded);
    const auto& packets = std::get<RelayPacketsFrame>(*decoded);
    EXPECT_EQ(packets.type, RelayFrameType::send);
    Sent out{packets.peer, {}};
    for (const auto p : relay_packets(packets)) out.packets.emplace_back(p.begin(), p.end());
    return out;
}

TEST(RelayOutboxTest, PacketsForOneDestinationShareFramesUpToTheFrameLimit) {
    // Room for exactly two 100-byte packets per frame.
    RelayOutbox outbox(1 << 20, kRelayPacketsHeaderLen + 2 * (kRelayPacketPrefixLen + 100));
    // Each packet is filled with its index, so the comparisons below catch reordering as well as
    // wrong grouping: five packets at two per frame give 2, 2 and 1.
    for (std::uint8_t i = 0; i < 5; ++i) ASSERT_TRUE(outbox.push(key_of(1), Bytes(100, i)));
    std::vector<Sent> frames;
    while (auto frame = outbox.pop()) frames.push_back(decode_sent(*frame));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].packets, (std::vector<Bytes>{Bytes(100, 0), Bytes(100, 1)}));
    EXPECT_EQ(frames[1].packets, (std::vector<Bytes>{Bytes(100, 2), Bytes(100, 3)}));
    EXPECT_EQ(frames[2].packets, (std::vector<Bytes>{Bytes(100, 4)}));
    EXPECT_EQ(outbox.queued_bytes(), 0u);
    EXPECT_TRUE(outbox.empty());
}

TEST(RelayOutboxTest, OrderAcrossDestinationsIsKept) {
    RelayOutbox outbox(1 << 20, 65536);
    ASSERT_TRUE(outbox.push(key_of(1), Bytes{1}));
    ASSERT_TRUE(outbox.push(key_of(2), Bytes{2}));
    // This packet would fit in the first frame, which has the same destination, but joining it
    // would overtake the packet for key 2. It has to open a third frame.
    ASSERT_TRUE(outbox.push(key_of(1), Bytes{3}));
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> expected = {{1, 1}, {2, 2}, {1, 3}};
    for (const auto& [dest, byte] : expected) {
        const auto frame = outbox.pop();
        ASSERT_TRUE(frame);
        const auto sent = decode_sent(*frame);
        EXPECT_EQ(sent.destination, key_of(dest));
        EXPECT_EQ(sent.packets, std::vector<Bytes>{Bytes{byte}});
    }
    EXPECT_FALSE(outbox.pop());
}

TEST(RelayOutboxTest, ByteBoundDropsWhatDoesNotFitAndFreesRoomOnPop) {
    // One frame of 33 + 2 + 1000 bytes, then packets of 1002 bytes each: three fit in 4000.
    RelayOutbox outbox(4000, 65536);
    int queued = 0;
    for (int i = 0; i < 10; ++i) queued += outbox.push(key_of(1), Bytes(1000, 7)) ? 1 : 0;
    // The total grows 1035, 2037, 3039; a fourth packet would make it 4041, over the limit of
    // 4000.
    EXPECT_EQ(queued, 3);
    EXPECT_LE(outbox.queued_bytes(), 4000u);
    // A smaller packet to another destination needs a frame header too.
    EXPECT_FALSE(outbox.push(key_of(2), Bytes(960, 1)));
    // One pop takes the frame with all three packets and frees its 3039 bytes. The 960-byte packet
    // needs 33 + 2 + 960 = 995, so it was refused at 4034 and fits now.
    ASSERT_TRUE(outbox.pop());
    EXPECT_EQ(outbox.queued_bytes(), 0u);
    EXPECT_TRUE(outbox.push(key_of(2), Bytes(960, 1)));
}

TEST(RelayOutboxTest, RefusesEmptyAndOversizedPackets) {
    RelayOutbox outbox(1 << 20, 65536);
    EXPECT_EQ(outbox.max_packet(), 65536u - kRelayPacketsHeaderLen - kRelayPacketPrefixLen);
    EXPECT_FALSE(outbox.push(key_of(1), Bytes{}));
    EXPECT_FALSE(outbox.push(key_of(1), Bytes(outbox.max_packet() + 1, 1)));
    // A packet of exactly max_packet() is accepted and fills the frame to its last byte, as the
    // size check below shows.
    ASSERT_TRUE(outbox.push(key_of(1), Bytes(outbox.max_packet(), 1)));
    // The frame is full: the next packet starts its own.
    ASSERT_TRUE(outbox.push(key_of(1), Bytes{2}));
    const auto first = outbox.pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 65536u);
    EXPECT_EQ(decode_sent(*first).packets.size(), 1u);
    EXPECT_EQ(decode_sent(*outbox.pop()).packets, std::vector<Bytes>{Bytes{2}});
}

TEST(RelayOutboxTest, SmallerFrameLimitFramesTheQueueAnewAndDropsWhatNoLongerFits) {
    // A relay that reads at most 16 KiB: the queued 64 KiB frames are split, in order.
    RelayOutbox outbox(1 << 20, 65536);
    std::vector<Bytes> to_one;
    for (std::uint8_t i = 0; i < 40; ++i) {
        to_one.push_back(Bytes(1200, i));
        ASSERT_TRUE(outbox.push(key_of(1), to_one.back()));
    }
    ASSERT_TRUE(outbox.push(key_of(2), Bytes(20000, 9)));  // larger than a 16 KiB frame holds
    ASSERT_TRUE(outbox.push(key_of(2), Bytes(5, 8)));
    // Returns the number of packets dropped: the 20000-byte one alone. The 5-byte packet queued
    // behind it must survive. A 1200-byte packet takes 1202 with its prefix, so a 16384-byte frame
    // holds at most 13 (33 + 13 * 1202 = 15659).
    EXPECT_EQ(outbox.set_max_frame(16384), 1u);
    EXPECT_EQ(outbox.max_frame(), 16384u);
    std::vector<Bytes> got_one;
    std::vector<Bytes> got_two;
    while (auto frame = outbox.pop()) {
        EXPECT_LE(frame->size(), 16384u);
        const auto sent = decode_sent(*frame);
        // Sorting by destination lets the test compare the order within each one without fixing
        // how many frames the split yields.
        auto& into = sent.destination == key_of(1) ? got_one : got_two;
        into.insert(into.end(), sent.packets.begin(), sent.packets.end());
    }
    EXPECT_EQ(got_one, to_one);
    EXPECT_EQ(got_two, std::vector<Bytes>{Bytes(5, 8)});
    EXPECT_EQ(outbox.queued_bytes(), 0u);
    // New packets keep to the limit too.
    EXPECT_FALSE(outbox.push(key_of(1), Bytes(outbox.max_packet() + 1, 1)));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(outbox.push(key_of(1), Bytes(1200, 1)));
    while (auto frame = outbox.pop()) EXPECT_LE(frame->size(), 16384u);
}

TEST(RelayOutboxTest, ClearEmptiesTheQueue) {
    RelayOutbox outbox(1 << 20, 65536);
    ASSERT_TRUE(outbox.push(key_of(1), Bytes(10, 1)));
    // Clearing must reset the byte count along with the frames, or later pushes would be refused
    // for room that is really free.
    outbox.clear();
    EXPECT_TRUE(outbox.empty());
    EXPECT_EQ(outbox.queued_bytes(), 0u);
    EXPECT_FALSE(outbox.pop());
}

}  // namespace
}  // namespace quorvi::p2p
