/*
 * Checks how a host session reads media streams, with the client's side written byte by byte. A
 * test opens a stream, sends the kind byte, 1 for video or 2 for audio, and then encoded or
 * damaged frames. What the host accepts comes out of its incoming queues, and what it refuses
 * shows as a warning in the captured log. Tests that look for a warning create the LogCapture
 * before sending anything.
 */
#include "tests/unit/session/MediaTestSupport.hpp"
#include "tests/unit/transport/AllocationProbe.hpp"

#include <gtest/gtest.h>

namespace quorvi::session::testing {
namespace {

// A host session whose peer writes media streams by hand.
class MediaStreamReadersTest : public SessionFixture {
public:
    MediaStreamReadersTest() {
        host = spawn_host();
        client = spawn_client();
    }

    // The caller goes on with a frame header directly behind the kind byte, and decides whether to
    // finish the stream.
    transport::BackendSendStream open_kind(std::uint8_t kind) {
        auto stream = open_raw_uni(rt, pair.client);
        const std::array<std::uint8_t, 1> k{kind};
        write_raw(rt, stream, k);
        return stream;
    }

    ~MediaStreamReadersTest() override {
        host.session->close();
        client.session->close();
    }

    SessionLoops host;
    SessionLoops client;
};

TEST_F(MediaStreamReadersTest, VideoFramesArriveInOrderWithTheirHeaders) {
    auto stream = open_kind(1);
    std::vector<protocol::VideoFrame> sent;
    for (std::uint64_t i = 0; i < 3; ++i) {
        // Payloads of 1000, 2000 and 3000 bytes: a wrongly read length would shift the start of
        // the next header.
        sent.push_back(video_frame(5, i == 0, 1000 + i, 1000 * (i + 1)));
        write_raw(rt, stream, sent.back().encode_frame().span());
    }
    stream.finish();
    for (const auto& frame : sent) {
        auto got = next_item(rt, host.incoming.video);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, frame);
    }
}

TEST_F(MediaStreamReadersTest, ACorruptVideoHeaderEndsTheStreamAfterTheEarlierFrames) {
    LogCapture log;
    auto stream = open_kind(1);
    const auto good = video_frame(5, true, 1, 100);
    write_raw(rt, stream, good.encode_frame().span());
    auto bad = video_frame(5, false, 2, 100);
    // The encoder lets this codec through, so the refusal comes from the host's reader.
    bad.codec = 3;
    write_raw(rt, stream, bad.encode_frame().span());
    EXPECT_EQ(next_item(rt, host.incoming.video), good);
    EXPECT_TRUE(eventually([&] { return log.text().find("warning corrupt video frame header") != std::string::npos; }));
    EXPECT_FALSE(next_item(rt, host.incoming.video, 200ms));
}

TEST_F(MediaStreamReadersTest, AudioFramesArriveAndCorruptHeadersEndTheStream) {
    LogCapture log;
    auto stream = open_kind(2);
    const auto empty = audio_frame(1, false, 0);
    // With the empty frame above, this covers both ends of the range: 65535 is the most that 16
    // bits can count.
    const auto full = audio_frame(2, true, 65535);
    write_raw(rt, stream, expect_ok(empty.encode_frame(), "encode").span());
    write_raw(rt, stream, expect_ok(full.encode_frame(), "encode").span());
    auto bad = expect_ok(audio_frame(3, false).encode_frame(), "encode");
    // A copy, so that the header can be changed after encoding; the first byte is enough to make
    // it invalid.
    std::vector<std::uint8_t> corrupt(bad.begin(), bad.end());
    corrupt[0] = 4;
    write_raw(rt, stream, corrupt);
    EXPECT_EQ(next_item(rt, host.incoming.audio), empty);
    EXPECT_EQ(next_item(rt, host.incoming.audio), full);
    EXPECT_TRUE(eventually([&] { return log.text().find("warning corrupt audio frame header") != std::string::npos; }));
}

TEST_F(MediaStreamReadersTest, AnAnnouncedLengthIsNotAllocatedBeforeItsBytesArrive) {
    // Eight streams each announce the largest frame and send one byte of it.
    auto header = video_frame(9, true, 1, 0).encode_frame();
    std::vector<std::uint8_t> announcing(header.begin(), header.end());
    const std::uint32_t len = protocol::kMaxVideoFramePayload;
    // Bytes 19 to 22 of the header hold the payload length, highest byte first. The limit of
    // 16,777,216 is written as 1, 0, 0, 0.
    announcing[19] = len >> 24, announcing[20] = (len >> 16) & 0xFF, announcing[21] = (len >> 8) & 0xFF,
    announcing[22] = len & 0xFF;
    announcing.push_back(0);

    transport::testing::start_allocation_probe();
    // Keeps the streams open while the marker is read; the rest of their payload is not sent.
    std::vector<transport::BackendSendStream> streams;
    for (int i = 0; i < 8; ++i) {
        streams.push_back(open_kind(1));
        write_raw(rt, streams.back(), announcing);
    }
    // A frame on a stream opened after them arrives once the streams before it were taken up.
    auto marker = open_kind(1);
    write_raw(rt, marker, video_frame(10, true, 2, 10).encode_frame().span());
    auto got = next_item(rt, host.incoming.video);
    const auto largest = transport::testing::stop_allocation_probe();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->window_id, 10u);
    // Below 1 MiB, although each of the eight streams announced 16 MiB.
    EXPECT_LT(largest, 1u << 20);
}

TEST_F(MediaStreamReadersTest, TheLargestFrameIsReadAndOneByteMoreIsRefused) {
    LogCapture log;
    auto stream = open_kind(1);
    const auto largest = video_frame(3, true, 1, protocol::kMaxVideoFramePayload);
    // Frame, header and kind byte together exceed the 16 MiB a stream can hold unread, so the
    // write cannot end before the host reads, and it is spawned beside the read. The stream is
    // passed by reference and has to outlive the write; the bytes are kept by the coroutine.
    rt.spawn([](transport::BackendSendStream& s, protocol::SharedBytes bytes) -> asio::awaitable<void> {
        co_await s.write_all(bytes.span());
    }(stream, largest.encode_frame()));
    auto got = next_item(rt, host.incoming.video, 20s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, largest);

    auto header = video_frame(3, true, 2, 0).encode_frame();
    std::vector<std::uint8_t> too_long(header.begin(), header.end());
    too_long[19] = 0x01, too_long[20] = 0, too_long[21] = 0, too_long[22] = 1;  // 16,777,217
    auto other = open_kind(1);
    // The header alone is enough for the refusal; no payload is sent.
    write_raw(rt, other, too_long);
    EXPECT_TRUE(eventually([&] { return log.text().find("warning corrupt video frame header") != std::string::npos; }));
}

TEST_F(MediaStreamReadersTest, AnUnknownStreamKindIsStoppedAndTheSessionGoesOn) {
    LogCapture log;
    auto raw = expect_ok(rt.run(pair.client.connection().open_uni()), "open_uni");
    const std::array<std::uint8_t, 2> kind{4, 0};
    ASSERT_TRUE(rt.run(raw.write_all(kind)));
    auto stopped = run_within(rt, raw.stopped());
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(*stopped);
    EXPECT_EQ(**stopped, 0u);
    EXPECT_TRUE(eventually([&] {
        return log.text().find("warning protocol error: unknown stream type: 4") != std::string::npos;
    }));

    // A stream that ends before its kind byte produces nothing at all.
    auto empty = open_raw_uni(rt, pair.client);
    empty.finish();

    auto video = open_kind(1);
    const auto frame = video_frame(1, true, 1, 50);
    write_raw(rt, video, frame.encode_frame().span());
    EXPECT_EQ(next_item(rt, host.incoming.video), frame);
    // The search goes on behind the first match, so the warning is checked to appear once, for the
    // one stream of kind 4.
    EXPECT_EQ(log.text().find("unknown stream type: 4", log.text().find("unknown stream type: 4") + 1), std::string::npos);
}

}  // namespace
}  // namespace quorvi::session::testing
