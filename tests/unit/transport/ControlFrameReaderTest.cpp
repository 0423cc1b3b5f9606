/*
 * Feeds hand-built byte streams over a real loopback connection to read_control_frame, which reads
 * a four-byte big-endian length and then an envelope of that many bytes. The client half writes
 * the bytes through stream_with and the host half reads them back as frames or errors. The cases
 * cover the length limits, streams cut short, a body that does not decode, and how much memory is
 * taken before the body arrives.
 */
#include "core/transport/ControlFrameReader.hpp"

#include "core/protocol/ControlEnvelope.hpp"
#include "tests/unit/transport/AllocationProbe.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace quorvi::transport {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

// Builds the length prefix, highest byte first: be32(10) is 00 00 00 0a and 16 MiB + 1 is 01 00 00
// 01.
Bytes be32(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Holds references to both arguments across the wait, so the stream and the promise must outlive
// the read. The test that spawns it waits for the result before either goes out of scope.
asio::awaitable<void> read_into(BackendRecvStream& recv, std::promise<Result<protocol::ControlEnvelope>>& done) {
    done.set_value(co_await read_control_frame(recv));
}

class ControlFrameReaderTest : public ::testing::Test {
protected:
    // Writes `bytes` on a new unidirectional stream from the client (finished when asked) and
    // returns both halves; the send half must stay alive while the stream is to stay open.
    std::pair<BackendSendStream, BackendRecvStream> stream_with(const Bytes& bytes, bool finish) {
        auto send = expect_ok(rt.run(pair.client.open_uni()), "open_uni");
        // A peer learns of a QUIC stream from its first bytes, so the write has to come before
        // accept_uni. It also has to finish with nobody reading yet, even for the 16 MiB frame.
        if (auto w = rt.run(send.write_all(bytes)); !w) throw std::runtime_error(w.error().to_string());
        if (finish) send.finish();
        auto recv = expect_ok(rt.run(pair.host.accept_uni()), "accept_uni");
        return {std::move(send), std::move(recv)};
    }

    Result<protocol::ControlEnvelope> read_frame(BackendRecvStream& recv) { return rt.run(read_control_frame(recv)); }

    // Order matters: pair is connected using rt and host_identity, and it is destroyed before
    // them.
    nettest::TestRuntime rt;
    identity::DeviceIdentity host_identity = make_identity();
    LanPair pair = connect_pair(rt, host_identity);
};

TEST_F(ControlFrameReaderTest, ReadsFramesBackToBack) {
    protocol::ControlEnvelope ping{7, protocol::Ping{}};
    auto frame = protocol::encode_control(ping);
    ASSERT_TRUE(frame);
    const Bytes one(frame->begin(), frame->end());
    auto [send, recv] = stream_with(concat(concat(one, be32(0)), one), true);

    auto first = read_frame(recv);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, ping);
    // A zero length is an envelope with seq 0 and no payload.
    auto empty = read_frame(recv);
    ASSERT_TRUE(empty) << empty.error().to_string();
    EXPECT_EQ(*empty, protocol::ControlEnvelope{});
    auto third = read_frame(recv);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, ping);
}

TEST_F(ControlFrameReaderTest, LengthAtTheLimitIsReadInFull) {
    // A clipboard image sized so that the envelope is exactly 16 MiB.
    protocol::ControlEnvelope big{3, protocol::ClipboardSync{}};
    auto& clip = std::get<protocol::ClipboardSync>(big.payload);
    std::size_t image = 16 * 1024 * 1024 - 32;
    for (;;) {
        clip.image_data.assign(image, 0xab);
        const auto len = protocol::encoded_len(big);
        if (len == 16 * 1024 * 1024) break;
        ASSERT_LT(len, 16u * 1024 * 1024) << "overshot the limit";
        // Adds the exact shortfall: an envelope 20 bytes under the limit gets 20 more image bytes
        // and is measured again. The check above also keeps this unsigned subtraction from
        // wrapping.
        image += 16 * 1024 * 1024 - len;
    }
    auto frame = protocol::encode_control(big);
    ASSERT_TRUE(frame) << frame.error().to_string();
    auto [send, recv] = stream_with(Bytes(frame->begin(), frame->end()), true);
    auto read = read_frame(recv);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, big);
}

TEST_F(ControlFrameReaderTest, LengthAboveTheLimitFailsWithoutReadingTheBody) {
    auto [send, recv] = stream_with(concat(be32(16 * 1024 * 1024 + 1), {'a', 'b', 'c'}), true);
    auto read = read_frame(recv);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), QuorviError::Kind::Protocol);
    EXPECT_EQ(read.error().to_string(), "protocol error: incoming control frame exceeds limit: 16777217");
    // The body is still unread.
    std::array<std::uint8_t, 16> rest{};
    auto n = rt.run(recv.read_chunk(rest));
    ASSERT_TRUE(n);
    // All three body bytes are left, so the reader took just the four prefix bytes.
    ASSERT_EQ(*n, 3u);
    EXPECT_EQ(rest[0], 'a');
}

TEST_F(ControlFrameReaderTest, CallersLimitHoldsAtItsBoundAndStopsLargerFramesAtThePrefix) {
    constexpr std::uint32_t kLimit = 64 * 1024;
    protocol::ControlEnvelope at_limit{1, protocol::ClipboardSync{}};
    auto& clip = std::get<protocol::ClipboardSync>(at_limit.payload);
    std::size_t image = kLimit - 16;
    for (;;) {
        clip.image_data.assign(image, 0x5a);
        const auto len = protocol::encoded_len(at_limit);
        if (len == kLimit) break;
        ASSERT_LT(len, kLimit) << "overshot the limit";
        image += kLimit - len;
    }
    auto frame = protocol::encode_control(at_limit);
    ASSERT_TRUE(frame);
    {
        auto [send, recv] = stream_with(Bytes(frame->begin(), frame->end()), true);
        auto read = rt.run(read_control_frame(recv, kLimit));
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(*read, at_limit);
    }
    // One byte more, or a 16 MiB announcement with no body behind it (the stream stays open):
    // refused at the prefix, without waiting for a body.
    for (const std::uint32_t announced : {kLimit + 1, 16u * 1024 * 1024}) {
        // The default limit accepts 16 MiB, as LengthAtTheLimitIsReadInFull shows, so the second
        // value is refused only because of kLimit.
        auto [send, recv] = stream_with(be32(announced), false);
        auto read = rt.run(read_control_frame(recv, kLimit));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().to_string(),
                  "protocol error: incoming control frame exceeds limit: " + std::to_string(announced));
    }
}

TEST_F(ControlFrameReaderTest, StreamEndingInsideTheFrameFailsWithTheReadError) {
    // The first cut leaves two of the four prefix bytes, the second three of ten body bytes. Both
    // count as failed reads; ending inside the prefix is not a clean end of stream.
    const Bytes cut_prefix = {0x00, 0x00};
    const Bytes cut_body = concat(be32(10), {1, 2, 3});
    for (const auto& bytes : {cut_prefix, cut_body}) {
        auto [send, recv] = stream_with(bytes, true);
        auto read = read_frame(recv);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), QuorviError::Kind::QuicRead) << read.error().to_string();
    }
}

TEST_F(ControlFrameReaderTest, UndecodableBodyFailsWithTheDecoderError) {
    // Both announced bytes arrive, so reading succeeds and the failure can only come from
    // decoding.
    auto [send, recv] = stream_with(concat(be32(2), {0x0a, 0xff}), true);
    auto read = read_frame(recv);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), QuorviError::Kind::ProtobufDecode);
}

TEST(ControlBodySizeTest, GrowsByDoublingUpToTheBody) {
    // A body smaller than the first piece is sized in one step, as with 10 bytes. Larger ones
    // double: from 8 MiB the next step would be 16 MiB, but a 10 MiB body caps it.
    EXPECT_EQ(next_control_body_size(0, 10), 10u);
    EXPECT_EQ(next_control_body_size(0, 16 * 1024 * 1024), kControlFrameFirstPiece);
    EXPECT_EQ(next_control_body_size(kControlFrameFirstPiece, 16 * 1024 * 1024), 2 * kControlFrameFirstPiece);
    EXPECT_EQ(next_control_body_size(8 * 1024 * 1024, 10 * 1024 * 1024), 10u * 1024 * 1024);
}

TEST_F(ControlFrameReaderTest, AnnouncedLengthIsNotAllocatedBeforeTheBytesArrive) {
    // 16 MiB announced, 100 KiB sent, the stream left open: the reader waits for the rest.
    auto [send, recv] = stream_with(concat(be32(16 * 1024 * 1024), Bytes(100 * 1024, 0x55)), false);
    // Started after stream_with so that building and writing the 100 KiB is not measured.
    start_allocation_probe();
    std::promise<Result<protocol::ControlEnvelope>> done;
    auto result = done.get_future();
    rt.spawn(read_into(recv, done));
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    const std::size_t largest = stop_allocation_probe();
    EXPECT_LT(largest, 1024u * 1024) << "the reader committed memory for bytes that never came";

    // The read is still waiting for the remaining body. Closing the connection ends it, and
    // get_within must see it end before done and recv are destroyed.
    pair.client.close(0, "session closed");
    auto read = testsupport::get_within(result, "the read to end with the connection");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), QuorviError::Kind::QuicRead);
}

}  // namespace
}  // namespace quorvi::transport
